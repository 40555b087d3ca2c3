// The words of the output settings section in Settings ▸ General. Pure; any thread.
#pragma once

#include <string_view>

namespace kestrova::app {

// Titles of the group box, the label above the radios and the three radios, listed in the order of
// OutputMode.
inline constexpr std::string_view kOutputSectionTitle = "Output";
inline constexpr std::string_view kSaveConvertedFilesLabel = "Save converted files:";
inline constexpr std::string_view kSameFolderModeTitle = "Same folder as the original";
inline constexpr std::string_view kCustomFolderModeTitle = "Custom folder…";
inline constexpr std::string_view kAskEachTimeModeTitle = "Ask each time";
inline constexpr std::string_view kChooseFolderButtonTitle = "Choose Folder…";
inline constexpr std::string_view kChooseComputerButtonTitle = "Choose Computer…";
// Tool tip of the Choose Computer button when it is disabled.
inline constexpr std::string_view kChooseComputerUnavailableText =
    "Saving to another computer needs the system’s network services, which this build doesn’t reach.";
// Passed to the folder panel as its message.
inline constexpr std::string_view kChooseOutputFolderMessage = "Choose a folder for converted videos";
// Error label text when no bookmark could be made or the folder could not be stored.
inline constexpr std::string_view kBookmarkFailedMessage =
    "Couldn’t save that folder choice — the previous folder is still in use.";

// Status line texts: while the folder is checked, and when it is missing.
inline constexpr std::string_view kCheckingFolderText = "Checking…";
inline constexpr std::string_view kFolderNotAvailableText =
    "Not available right now — conversions to it will fail until it’s back.";
// Shown in place of the path when none is stored.
inline constexpr std::string_view kNoFolderText = "No folder chosen — pick one, or conversions will fail.";
// Help text under the section, shown in every mode.
inline constexpr std::string_view kOutputHelpText =
    "Files from subfolders are saved together in the chosen folder (the folder structure is flattened; "
    "same-named files get a “-2” suffix). Quick Actions and kestrova:// links follow this setting; "
    "“Ask each time” applies to window drops only.";

} // namespace kestrova::app
