// Words for the end of a stopped or failed ffmpeg, ffprobe or gifsicle run.
#pragma once

#include "kestrova_base/threads/cancellation_outcome.h"

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::engine {

using base::CancellationOutcome;

// "cancelled (SIGTERM)" and the like; the detail (usually the error tail) follows on
// its own line when it is not empty.
std::string describeCancellation(std::optional<CancellationOutcome::Escalation> escalation,
                                 std::string_view detail);

// A sentence for the decoder failures a user can act on (HEVC or AV1 sources), found
// in any letter case of the tool's standard error; nullopt for anything else.
std::optional<std::string> friendlyDecoderError(std::string_view stderrText);

// The failure text of a tool that exited non-zero: the friendly sentence, a blank
// line and the error tail, or the tail alone.
std::string describeToolFailure(std::string_view stderrTail);

// The tool met a full drive: ffmpeg names ENOSPC in C's words ("No space left on device"),
// and may say so even when it exits 0 (a trailer it could not write).
bool toolRanOutOfSpace(std::string_view stderrText);
// The tool met a drive that had become read-only (EROFS in C's words).
bool toolMetReadOnlyDrive(std::string_view stderrText);

// What ffprobe's refusal of a source means to a user: "This file isn't a video Kestrova can
// read.", a blank line and the tool's text. A source that could not be opened at all (missing,
// not permitted) keeps the tool's own words, which say so.
std::string describeUnreadableMedia(std::string_view ffprobeText);

inline constexpr std::string_view kNotAVideoText = "This file isn't a video Kestrova can read.";
inline constexpr std::string_view kNoVideoTrackText = "This file has no video track.";

} // namespace kestrova::engine
