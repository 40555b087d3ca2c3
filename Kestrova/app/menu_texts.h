// The menu bar's titles and the reasons its disabled items give. Pure; any thread.
#pragma once

#include "Kestrova/shell/update_texts.h"

#include <string>
#include <string_view>

namespace kestrova::app {

inline constexpr std::string_view kFileMenuTitle = "&File";
inline constexpr std::string_view kEditMenuTitle = "&Edit";
inline constexpr std::string_view kHelpMenuTitle = "&Help";
inline constexpr std::string_view kAddVideosMenuTitle = "Add Videos\u2026";
inline constexpr std::string_view kRecordScreenMenuTitle = "Record Screen\u2026";
inline constexpr std::string_view kFileTrimMenuTitle = "File trim\u2026";
inline constexpr std::string_view kQuitMenuTitle = "Quit";
inline constexpr std::string_view kUndoMenuTitle = "Undo";
inline constexpr std::string_view kRedoMenuTitle = "Redo";
inline constexpr std::string_view kSettingsMenuTitle = "Settings\u2026";
inline constexpr std::string_view kRecordingGuideMenuTitle = "Screen Recording Guide";
inline constexpr std::string_view kContactSupportMenuTitle = "Contact Support\u2026";
inline constexpr std::string_view kReportProblemMenuTitle = "Report a Problem\u2026";

inline std::string quickStartMenuTitle(std::string_view product)
{
    return std::string(product) + " Quick Start";
}
inline std::string aboutMenuTitle(std::string_view product)
{
    return "About " + std::string(product);
}
// The subjects of the messages Contact Support and Report a Problem start.
inline std::string supportSubject(std::string_view product)
{
    return std::string(product) + " support";
}
inline std::string problemReportSubject(std::string_view product)
{
    return std::string(product) + " problem report";
}

// Why a menu item is disabled when nothing in this version carries it out.
inline constexpr const char* kNotInThisVersionText = "Not available yet: this part is not in this version";
inline constexpr std::string_view kMenuToolsMissingReason = "Needs ffmpeg and ffprobe, which were not found";

} // namespace kestrova::app
