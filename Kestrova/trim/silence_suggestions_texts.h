// The silence suggestions sheet's texts for the user.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrova::app {

inline constexpr std::string_view kSuggestionsTitle = "Suggest cuts from silence";
// Each of these four labels is paired in kFields with the accessible name at the same position
// below.
inline constexpr std::string_view kQuietBelowText = "Quiet below (dB)";
inline constexpr std::string_view kMinimumSilenceText = "Minimum silence (seconds)";
inline constexpr std::string_view kPaddingText = "Padding (seconds)";
inline constexpr std::string_view kMinimumClipText = "Minimum clip (seconds)";
inline constexpr std::string_view kQuietThresholdName = "Quiet threshold in decibels";
inline constexpr std::string_view kMinimumSilenceName = "Minimum silence in seconds";
inline constexpr std::string_view kPaddingName = "Padding in seconds";
inline constexpr std::string_view kMinimumClipName = "Minimum clip length in seconds";
// The one sentence for any field that is empty, unreadable or not finite.
inline constexpr std::string_view kSuggestionsNumberFailure = "Enter a finite number in every field.";
inline constexpr std::string_view kSuggestionsNote =
    "Quiet speech or music can be mistaken for silence. Review every suggestion before Apply. Up to 500 clips "
    "can be suggested.";
// Used both as the busy indicator's accessible name and as the label beside it.
inline constexpr std::string_view kSuggestionsAnalyzingText = "Analyzing the complete audio track\u2026";
inline constexpr std::string_view kSuggestionsCancelAnalysisText = "Cancel analysis";
inline constexpr std::string_view kNoKeepClipsText =
    "No keep clips were found. This source may be silent with these settings.";
inline constexpr std::string_view kSuggestedClipsCaption = "Suggested keep clips. Review the ranges before using them.";
inline constexpr std::string_view kSuggestionsCancelText = "Cancel";
inline constexpr std::string_view kSuggestionsAnalyzeText = "Analyze";
// Shown on the Use button only while there are no suggestions; afterwards the count text replaces
// it.
inline constexpr std::string_view kSuggestionsUseClipsText = "Use clips";
// "Use 1 clip", "Use 0 clips".
inline std::string suggestionsUseCountText(std::size_t count)
{
    // Only a count of exactly 1 is singular, so 2 gives "Use 2 clips".
    return "Use " + std::to_string(count) + (count == 1 ? " clip" : " clips");
}

} // namespace kestrova::app
