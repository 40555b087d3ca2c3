/*
 * Builds the registrar's real collaborators and hands it pointers to them: a file-based action
 * registry in the session's data folder, and the file manager hosts, which also serve as the
 * activation store. m_registrar is declared last, so it is destroyed before the registry and hosts
 * it points into.
 */
#include "Kestrova/finder/core/quick_action_services.h"

#include "converter_engine/tools.h"

namespace kestrova::app {

QuickActionServices::QuickActionServices(std::filesystem::path root, HostEnvironment environment,
                                         presets::Preferences& preferences,
                                         std::function<engine::EncoderCapabilityPolicy()> policy, ToolRunner tools)
    : m_root(root),
      m_registry(FileActionRegistry::folderIn(environment.dataHome)),
      m_hosts(environment, root, std::move(tools))
{
    RegistrarDependencies deps;
    deps.root = std::move(root);
    deps.registry = &m_registry;
    deps.store = &m_hosts;
    deps.preferences = &preferences;
    deps.policy = std::move(policy);
    // Relaunching quits the primary file manager and discards the result.
    deps.relaunchFileManager = [this] { (void)m_hosts.quitPrimary(); };
    m_registrar = std::make_unique<QuickActionRegistrar>(std::move(deps));
}

std::unique_ptr<QuickActionServices>
QuickActionServices::forRunningApp(presets::Preferences& preferences,
                                   std::function<engine::EncoderCapabilityPolicy()> policy)
{
    return std::make_unique<QuickActionServices>(engine::Tools::runningBundleRoot(), HostEnvironment::fromProcess(),
                                                 preferences, std::move(policy));
}

} // namespace kestrova::app
