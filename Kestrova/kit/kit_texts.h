// The words of the kit: its panels' and alerts' buttons, the Settings tabs and the interface
// scale's choices. Pure; any thread.
#pragma once

#include <string_view>

namespace kestrova::app {

inline constexpr std::string_view kOKTitle = "OK";
// Also how an alert knows its escape button among the titles it was given.
inline constexpr std::string_view kCancelTitle = "Cancel";
inline constexpr std::string_view kChooseFolderTitle = "Choose";
inline constexpr std::string_view kRevealInFileManagerTitle = "Reveal in File Manager";

// When the desktop cannot open a page, a folder or a file's place.
inline constexpr std::string_view kCannotOpenPageTitle = "Couldn\u2019t open the page";
inline constexpr std::string_view kCannotOpenPageText =
    "No web browser answered. Copy the address to open it yourself:";
inline constexpr std::string_view kCannotShowInFileManagerTitle = "Couldn\u2019t show it in the file manager";
inline constexpr std::string_view kCannotShowInFileManagerText =
    "No file manager answered. Copy the path to find it yourself:";
inline constexpr std::string_view kCopyAddressTitle = "Copy Address";
inline constexpr std::string_view kCopyPathTitle = "Copy Path";

// The Settings window's tabs.
inline constexpr std::string_view kGeneralTabTitle = "General";
inline constexpr std::string_view kPresetsTabTitle = "Presets";
inline constexpr std::string_view kQuickActionsTabTitle = "Quick Actions";
inline constexpr std::string_view kRecordingTabTitle = "Recording";
inline constexpr std::string_view kTranscriptionTabTitle = "Transcription";
inline constexpr std::string_view kAboutTabTitle = "About";

// The interface scale's choices.
inline constexpr std::string_view kDefaultScaleTitle = "Default";
inline constexpr std::string_view kMediumScaleTitle = "Medium (125%)";
inline constexpr std::string_view kLargeScaleTitle = "Large (150%)";
inline constexpr std::string_view kExtraLargeScaleTitle = "Extra Large (175%)";
inline constexpr std::string_view kHugeScaleTitle = "Huge (200%)";

} // namespace kestrova::app
