// The words of Quick Actions: the Settings pane's states, buttons, notes and alerts, the
// window's banner and where each file manager keeps its actions. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::app {

inline constexpr std::string_view kNoFileManagerText =
    "No supported file manager (Files, Nemo or Dolphin) was found, so Kestrova's Quick Actions can't appear in a "
    "right-click menu.";
inline constexpr std::string_view kNoBundleText = "Quick Actions are available in the built application only.";
// "1 of 8 Kestrova Quick Actions isn't active in the file manager, so it's missing …".
std::string inactiveQuickActionsText(std::int64_t count, std::int64_t total);

// Where the file manager turns its actions on and off, for "Enable them in …".
inline constexpr std::string_view kUnknownHostPlace = "the file manager's actions folder";
inline constexpr std::string_view kFilesHostPlace = "the Scripts menu of Files";
inline constexpr std::string_view kNemoHostPlace = "Nemo ▸ Edit ▸ Plugins";
inline constexpr std::string_view kDolphinHostPlace = "Dolphin ▸ Settings ▸ Configure Dolphin ▸ Context Menu";

// A row's state.
inline constexpr std::string_view kNotRegisteredState = "Not registered";
inline constexpr std::string_view kOwnedElsewhereState = "Another copy of Kestrova owns this";
inline constexpr std::string_view kActiveState = "Active in File Manager";
inline constexpr std::string_view kDisabledState = "Disabled";
inline constexpr std::string_view kElectedInactiveState = "Elected, not active in File Manager";

inline constexpr std::string_view kEnableAllTitle = "Enable All in File Manager";
inline constexpr std::string_view kRefreshTitle = "Refresh";
inline constexpr std::string_view kOpenActionsFolderTitle = "Open Actions Folder…";
std::string quickActionsPlaceNote(std::string_view hostPlace);

inline constexpr std::string_view kRelaunchTitle = "Quick Actions enabled";
inline constexpr std::string_view kRelaunchText =
    "All Quick Actions are active in the file manager. Relaunch the file manager to refresh its menu now.";
inline constexpr std::string_view kRelaunchButtonTitle = "Relaunch File Manager";
inline constexpr std::string_view kNotNowButtonTitle = "Not Now";
inline constexpr std::string_view kMismatchTitle = "Couldn't confirm in File Manager";
std::string quickActionsMismatchText(std::string_view hostPlace);
inline constexpr std::string_view kEnableAllConfirmTitle = "Enable All overrides your choices";
inline constexpr std::string_view kEnableAllConfirmText =
    "Enable All overrides the Quick Actions you've turned off. Continue?";
inline constexpr std::string_view kEnableAllButtonTitle = "Enable All";

} // namespace kestrova::app
