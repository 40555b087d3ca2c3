// The words of the info popover: its row labels, the words of their values and the texts of
// a failed probe. Pure; any thread.
#pragma once

#include "converter_engine/engine_texts.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::app::MediaDetails {

// Row labels, top to bottom.
inline constexpr std::string_view kFileRowLabel = "File";
inline constexpr std::string_view kSizeRowLabel = "Size";
inline constexpr std::string_view kContainerRowLabel = "Container";
inline constexpr std::string_view kDurationRowLabel = "Duration";
inline constexpr std::string_view kBitrateRowLabel = "Bitrate";
inline constexpr std::string_view kVideoRowLabel = "Video";
inline constexpr std::string_view kPixelFormatRowLabel = "Pixel format";
inline constexpr std::string_view kAudioRowLabel = "Audio";

// Values.
inline constexpr std::string_view kNoAudioText = "none";
inline constexpr std::string_view kUnknownCodecText = "unknown";
inline constexpr std::string_view kMonoText = "mono";
inline constexpr std::string_view kStereoText = "stereo";
inline constexpr std::string_view kDurationUnknownText = "duration unknown";
inline constexpr std::string_view kSizeUnknownText = "size unknown";
inline constexpr std::string_view kSameSizeText = "same size";
inline constexpr std::string_view kSizeChangeUnknownText = "size change unknown";
// The number comes formatted: "6 ch", "48 kHz", "1.2 Mb/s", "800 kb/s", "29.97 fps".
std::string channelCountText(std::string_view count);
std::string kilohertzText(std::string_view kilohertz);
std::string megabitsPerSecondText(std::string_view megabits);
std::string kilobitsPerSecondText(std::string_view kilobits);
std::string framesPerSecondText(std::string_view rate);
// "63% smaller", "150% larger".
std::string percentSmallerText(std::int64_t percent);
std::string percentLargerText(std::int64_t percent);

// A probe that did not give rows.
inline constexpr std::string_view kProbeTimedOutText = engine::kProbeTimedOutText;
inline constexpr std::string_view kProbeUnreadableText = "ffprobe output couldn\u2019t be read";
inline constexpr std::string_view kProbeTooLargeText = "ffprobe reported more metadata than this popover can read";
// "ffprobe failed", or "ffprobe failed: <its error text>" when it wrote one.
std::string probeFailedText(std::string_view stderrText);

} // namespace kestrova::app::MediaDetails

namespace kestrova::app {

// The popover's text when the app has no ffprobe to run.
inline constexpr std::string_view kFFprobeUnavailableText = "ffprobe unavailable";

} // namespace kestrova::app
