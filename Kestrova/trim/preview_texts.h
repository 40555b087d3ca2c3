// The texts of the trim preview and of reading the source it shows.
#pragma once

#include "Kestrova/kit/ui_text_formats.h"
#include "Kestrova/trim/video/video_texts.h" // kPictureName

#include <string>
#include <string_view>

namespace kestrova::app {

// The length status under the editor.
inline constexpr std::string_view kReadingVideoLengthText = "Reading video length…";
inline constexpr std::string_view kVideoToolsUnavailableText = "Video tools unavailable.";
// "Video length: 12.5 seconds", "Video length: 1 second"; `seconds` as shown.
inline std::string videoLengthText(std::string_view seconds)
{
    return "Video length: " + countText(seconds, "second", "seconds");
}
inline constexpr std::string_view kLengthUnknownText = "Length unknown. The range will be checked during conversion.";
inline constexpr std::string_view kLengthUnreadableText =
    "Could not read video length. The range will be checked during conversion.";

// Why there is no picture to trim on.
inline constexpr std::string_view kPreviewUnsuitedText = "Preview unavailable for this media. Use the numeric trim fields.";
inline constexpr std::string_view kPreviewUnavailableText = "Preview unavailable. Use the numeric trim fields.";

// The player's controls.
inline constexpr std::string_view kPlayText = "Play";
inline constexpr std::string_view kPauseText = "Pause";
inline constexpr std::string_view kFrameBackText = "Back One Frame";
inline constexpr std::string_view kFrameForwardText = "Forward One Frame";
inline constexpr std::string_view kTrimText = "Trim";
inline constexpr std::string_view kCancelTrimText = "Cancel";
inline constexpr std::string_view kTrimBarName = "Trim range";
inline constexpr std::string_view kTrimStartHandleName = "Trim start";
inline constexpr std::string_view kTrimEndHandleName = "Trim end";
// A handle's value as read: "12.5 seconds", "1 second"; `seconds` as shown.
inline std::string trimHandleValueText(std::string_view seconds)
{
    return countText(seconds, "second", "seconds");
}
inline constexpr std::string_view kTransportDisabledReason = "The preview is not ready.";
inline constexpr std::string_view kPlayWhileTrimmingReason = "Choose Trim or Cancel first.";

} // namespace kestrova::app
