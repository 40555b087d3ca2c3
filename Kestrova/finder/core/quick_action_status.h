// The status of one Quick Action as the registry and the file manager report it, and the
// summary the main window's banner shows.
#pragma once

#include "Kestrova/finder/core/quick_actions_texts.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::presets {
class Preferences;
}

namespace kestrova::app {

// What the action registry says of one action. Never renumber.
enum class QuickActionElection { enabled, ignored, debugger, superseded, registeredDefault, notDiscovered, unknown };

// The file manager's switch for one action.
enum class FinderActiveState { active, disabled, absent };

std::string_view logLabel(QuickActionElection election);
std::string_view logLabel(FinderActiveState state);

// Which copy of the application the registered entry belongs to.
struct QuickActionOwnership {
    enum class Kind { ours, elsewhere, unknown };
    Kind kind = Kind::unknown;
    std::string path; // the other copy's resolved location, for `elsewhere` only

    static QuickActionOwnership ours() { return {Kind::ours, {}}; }
    static QuickActionOwnership unknown() { return {Kind::unknown, {}}; }
    static QuickActionOwnership elsewhere(std::string path) { return {Kind::elsewhere, std::move(path)}; }
    bool operator==(const QuickActionOwnership&) const = default;
};

// One row of the settings pane; `id` identifies it.
struct QuickActionStatus {
    std::string id;
    std::string displayName;
    QuickActionElection election = QuickActionElection::notDiscovered;
    FinderActiveState finderActive = FinderActiveState::absent;
    QuickActionOwnership ownership;
    bool operator==(const QuickActionStatus&) const = default;
};

// An action found in the install tree: its descriptor file and the tree it belongs to.
struct DiscoveredAction {
    std::string id;
    std::string name;
    std::string actionKind;  // "convert" or "transcribe" as the descriptor says
    std::string presetID;    // empty for a transcription
    std::filesystem::path url;  // the descriptor file
    std::filesystem::path root; // the install tree, what the registry records
    bool operator==(const DiscoveredAction&) const = default;
};

// "APPEXTENSION-" + the identifier: the key of an action's switch.
std::string grantKey(std::string_view id);
inline constexpr std::string_view kGrantKeyPrefix = "APPEXTENSION-";

// Identifiers ending ".action.h265", ".action.h265-half" or ".action.h265-vt".
bool isHEVCActionID(std::string_view id);

// The short name of an identifier: what follows its last ".action." ("gif", "h264-half").
std::string actionShortName(std::string_view id);

struct QuickActionHealth {
    std::vector<std::string> needsAttention; // display names, in status order
    long total = 0;
    // No file manager that shows Quick Actions is installed: nothing the user switches helps.
    bool noFileManager = false;
    bool operator==(const QuickActionHealth&) const = default;

    // "1 of 8 Kestrova Quick Actions isn't active in File Manager, so it's missing …", or
    // kNoFileManagerText.
    std::string bannerText() const;
};

// Whether the no-file-manager notice was shown once; it is not repeated at later launches.
inline constexpr std::string_view kNoFileManagerNoticeShownKey = "quickActionsNoFileManagerNoticeShown";

// The launch's result when no supported file manager is installed: the notice the first
// time, nothing after that (remembered in `preferences`).
QuickActionHealth noFileManagerLaunchResult(presets::Preferences& preferences);

// An action another copy owns, one the registry superseded or never listed, and one elected
// for use without any switch, need attention; a switched-off action does not.
QuickActionHealth computeHealth(const std::vector<QuickActionStatus>& statuses);

// What Enable All confirmed.
struct EnableAllOutcome {
    bool allActive = false;
    std::vector<std::string> mismatches; // identifiers not confirmed, in discovery order
    bool operator==(const EnableAllOutcome&) const = default;
};

} // namespace kestrova::app
