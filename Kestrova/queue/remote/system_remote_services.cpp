/*
 * Builds the remote-computer services from system pieces: Avahi on the system bus for browsing and
 * resolving, GVfs mounting through a share mounter, and one prompt bridge on the given executor.
 */
#include "Kestrova/queue/remote/system_remote_services.h"

#include "Kestrova/queue/remote/avahi_host_resolver.h"
#include "Kestrova/queue/remote/avahi_smb_browser.h"
#include "Kestrova/queue/remote/gio_mount_driver.h"
#include "Kestrova/queue/remote/share_mounter.h"

namespace kestrova::app {

RemoteComputerViewModel::Services systemRemoteServices(std::shared_ptr<MainExecutor> executor,
                                                       std::shared_ptr<base::OwnedThreads> threads)
{
    // One bridge is shared by the mount driver, the mounter and the returned prompts, so GVfs's
    // questions reach what the sheet answers.
    auto prompts = std::make_shared<MountPromptBridge>(executor);
    auto mounter = std::make_shared<ShareMounter>(std::make_shared<AvahiHostResolver>(QDBusConnection::systemBus()),
                                                  std::make_shared<GioMountDriver>(prompts), prompts);
    // Designated initializers run in order, so the browser copies the executor before the executor
    // field moves it.
    return {.browser = std::make_shared<AvahiSMBBrowser>(QDBusConnection::systemBus(), executor),
            .mounter = std::move(mounter),
            .prompts = std::move(prompts),
            .executor = std::move(executor),
            .threads = std::move(threads)};
}

} // namespace kestrova::app
