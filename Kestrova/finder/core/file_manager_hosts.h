// The file managers that show Quick Actions (Nautilus scripts, Nemo actions, Dolphin service
// menus) and the switch each one keeps per action. Stands where the system's per-extension
// grant store would be: keys are grant keys, values whether the action is on.
#pragma once

#include "Kestrova/finder/core/quick_action_status.h"
#include "Kestrova/finder/core/tool_runner.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::app {

// The switches of all actions, keyed by grant key. Any thread; every call reads afresh.
class ActivationStore {
public:
    virtual ~ActivationStore() = default;
    // Keys of the actions the store knows a switch for; empty on any failure.
    virtual std::map<std::string, bool> read() = 0;
    // Sets each key's switch; true only when every one was written.
    virtual bool write(const std::map<std::string, bool>& grants) = 0;
    // The confirmation read after a write; empty on any failure.
    virtual std::map<std::string, bool> readBack() = 0;
};

enum class FileManagerHost { nautilus, nemo, dolphin };

// Where the hosts keep their files; injected so tests never touch the user's.
struct HostEnvironment {
    std::filesystem::path dataHome;   // $XDG_DATA_HOME, else ~/.local/share
    std::filesystem::path configHome; // $XDG_CONFIG_HOME, else ~/.config
    std::string currentDesktop;       // $XDG_CURRENT_DESKTOP
    std::vector<std::filesystem::path> searchPath; // $PATH

    static HostEnvironment fromProcess();
};

// A host counts as installed when its program is on the search path.
std::vector<FileManagerHost> installedHosts(const HostEnvironment& environment);
// The desktop's own host when installed (GNOME, X-Cinnamon, KDE), else the first installed.
std::optional<FileManagerHost> primaryHost(const HostEnvironment& environment);

// The folder "Open Actions Folder…" opens, and the words for where the host lists actions.
std::filesystem::path hostActionsFolder(const HostEnvironment& environment, FileManagerHost host);
std::string_view hostPlaceText(std::optional<FileManagerHost> host);

// "'" + text with every ' written as '\'' + "'": one word for /bin/sh, whatever it holds.
std::string shellSingleQuoted(std::string_view text);

// The real store: writes go atomically to every installed host, reads come from the primary
// one. A false switch keeps an existing descriptor but turns it off; a descriptor that is
// missing stays missing (the user deleting one is their way of turning it off).
class FileManagerHosts final : public ActivationStore {
public:
    FileManagerHosts(HostEnvironment environment, std::filesystem::path root, ToolRunner tools);

    std::map<std::string, bool> read() override;
    bool write(const std::map<std::string, bool>& grants) override;
    std::map<std::string, bool> readBack() override { return read(); }

    // One host's state of one action.
    FinderActiveState state(FileManagerHost host, const DiscoveredAction& action);
    // Ends the primary host's process (nautilus --quit, nemo --quit) so it starts again with
    // fresh menus; false when there is nothing to end or it failed. Blocks up to the time-out.
    bool quitPrimary();

    const HostEnvironment& environment() const { return m_environment; }

private:
    using DisabledList = std::optional<std::vector<std::string>>;
    FinderActiveState stateWith(FileManagerHost host, const DiscoveredAction& action, const DisabledList& nemoDisabled);
    bool writeOne(FileManagerHost host, const DiscoveredAction& action, bool on);
    bool writeNautilus(const DiscoveredAction& action, bool on);
    bool writeNemo(const DiscoveredAction& action, bool on);
    bool writeDolphin(const DiscoveredAction& action, bool on);
    std::optional<std::vector<std::string>> nemoDisabledActions();

    HostEnvironment m_environment;
    std::filesystem::path m_root;
    ToolRunner m_tools;
};

} // namespace kestrova::app
