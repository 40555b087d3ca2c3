// How long pure computations (rendering, cue building, merging chunk words) learn that their
// run was cancelled: they call the caller's check before each element, and the check throws the
// caller's own error, which leaves the computation unchanged.
#pragma once

#include <functional>

namespace kestrova::transcription {

// Returns normally to go on; throws (for example TranscriptionError::Code::cancelled) to stop.
// An empty check never stops.
using CancellationCheck = std::function<void()>;

inline void runCheck(const CancellationCheck& check)
{
    if (check)
        check();
}

} // namespace kestrova::transcription
