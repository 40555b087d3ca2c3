// The registrar wired to the real stores: the registry file, the file managers' descriptors
// and the process runner for their programs.
#pragma once

#include "Kestrova/finder/core/action_registry.h"
#include "Kestrova/finder/core/file_manager_hosts.h"
#include "Kestrova/finder/core/quick_action_registrar.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace kestrova::app {

// Owns what the registrar points at. Built once on the GUI thread; the registrar is then
// used from worker threads.
class QuickActionServices {
public:
    QuickActionServices(std::filesystem::path root, HostEnvironment environment, presets::Preferences& preferences,
                        std::function<engine::EncoderCapabilityPolicy()> policy,
                        ToolRunner tools = processToolRunner());

    // This program's install tree (<root> of /proc/self/exe) and the session's folders.
    static std::unique_ptr<QuickActionServices> forRunningApp(presets::Preferences& preferences,
                                                              std::function<engine::EncoderCapabilityPolicy()> policy);

    QuickActionRegistrar& registrar() { return *m_registrar; }
    const std::filesystem::path& root() const { return m_root; }
    FileManagerHosts& hosts() { return m_hosts; }
    FileActionRegistry& registry() { return m_registry; }

private:
    std::filesystem::path m_root;
    FileActionRegistry m_registry;
    FileManagerHosts m_hosts;
    std::unique_ptr<QuickActionRegistrar> m_registrar;
};

} // namespace kestrova::app
