// Mounts a listed computer's share: resolve its host, then mount through the driver, with a
// cancel that frees the waiting thread at once even when the driver never answers.
#pragma once

#include "Kestrova/queue/remote/mount_driver.h"
#include "Kestrova/queue/remote/remote_services.h"

#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>

namespace kestrova::app {

// `mount` on one background thread at a time; `cancel` from any thread.
class ShareMounter final : public ShareMounting {
public:
    // `prompts` may be null (no questions can be answered).
    ShareMounter(std::shared_ptr<HostResolving> resolver, std::shared_ptr<MountDriver> driver,
                 std::shared_ptr<MountPrompts> prompts);

    [[nodiscard]] std::expected<std::filesystem::path, RemoteComputerError> mount(const DiscoveredComputer& computer) override;
    void cancel() override;

    // For tests: whether a request or a waiting mount is registered now.
    bool hasActiveRequest() const;

private:
    // Shared with the driver's completion, which may outlive the mount that made them.
    struct Cells {
        int status = -1;
        std::optional<std::string> path;
        bool completed = false;
        std::counting_semaphore<> semaphore{0};
    };

    // Shared with completions, which may come after the mounter is gone.
    struct State {
        std::mutex lock; // leaf: never held across driver calls or waits
        std::optional<std::uint64_t> activeRequest;
        std::shared_ptr<Cells> activeSemaphore;
        bool cancelRequested = false;

        // Under the lock: a set cancel is taken (cleared) and the active fields emptied.
        bool takeCancelLocked();
    };

    std::shared_ptr<HostResolving> m_resolver;
    std::shared_ptr<MountDriver> m_driver;
    std::shared_ptr<MountPrompts> m_prompts;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace kestrova::app
