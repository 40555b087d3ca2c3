// The keyframe panel's texts for the user.
#pragma once

#include <string_view>

namespace kestrova::app {

// User-facing strings for the keyframe panel, kept as string views that the panel turns into
// interface strings through uiString.
inline constexpr std::string_view kKeyframesMenuTitle = "Keyframes";
inline constexpr std::string_view kPreviousKeyframeText = "Previous keyframe";
inline constexpr std::string_view kNextKeyframeText = "Next keyframe";
inline constexpr std::string_view kUseKeyframeAsStartText = "Use viewed keyframe as start";
inline constexpr std::string_view kUseKeyframeAsEndText = "Use viewed keyframe as end";
inline constexpr std::string_view kSnapStartText = "Snap start to previous keyframe";
inline constexpr std::string_view kSnapEndText = "Snap end to next keyframe";
inline constexpr std::string_view kCancelSearchText = "Cancel search";

// The caption shown until a search settles with its own message.
inline constexpr std::string_view kKeyframesFirstMessage =
    "Keyframes are different from ordinary frame steps. Snapping is optional.";
// Shown in place of any other message whenever the panel has no origin.
inline constexpr std::string_view kKeyframeTimingUnavailableText =
    "Keyframe timing is unavailable. Use the numeric trim fields.";
// Shown when a result arrives after the clip's start or end text changed.
inline constexpr std::string_view kKeyframeRangeChangedText = "The range changed. Choose the keyframe action again.";

} // namespace kestrova::app
