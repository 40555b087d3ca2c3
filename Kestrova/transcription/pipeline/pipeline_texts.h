// The pipeline's own words in a kept transcript: the notice before text recovered from a run
// that did not finish.
#pragma once

#include <string_view>

namespace kestrova::transcription {

inline constexpr std::string_view kRecoveredTranscriptPrefix = "[Recovered transcript. Text received through ";
inline constexpr std::string_view kRecoveredTranscriptSuffix =
    " seconds of the source. The requested output did not complete; timing or remaining audio may be missing.]";

} // namespace kestrova::transcription
