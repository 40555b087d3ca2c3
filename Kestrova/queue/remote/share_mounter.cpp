/*
 * Runs one blocking mount: resolve the computer to a host, build its smb URL, start the driver's
 * mount, then wait on a semaphore until the driver's completion or a cancel releases it. mount and
 * cancel meet in State under one mutex. A cancel sets cancelRequested, cancels any registered
 * driver request and releases the waiting semaphore itself, so the mounting thread wakes even if
 * the driver never calls back. mount checks for a cancel at each step.
 */
#include "Kestrova/queue/remote/share_mounter.h"

#include "Kestrova/queue/remote/smb_mount_url.h"

#include <errno.h>

#include <utility>

namespace kestrova::app {

ShareMounter::ShareMounter(std::shared_ptr<HostResolving> resolver, std::shared_ptr<MountDriver> driver,
                           std::shared_ptr<MountPrompts> prompts)
    : m_resolver(std::move(resolver)), m_driver(std::move(driver)), m_prompts(std::move(prompts))
{
}

bool ShareMounter::State::takeCancelLocked()
{
    // A set flag is cleared on taking, so one cancel ends one check with true.
    if (!cancelRequested)
        return false;
    cancelRequested = false;
    activeRequest.reset();
    activeSemaphore.reset();
    return true;
}

std::expected<std::filesystem::path, RemoteComputerError> ShareMounter::mount(const DiscoveredComputer& computer)
{
    State& state = *m_state;
    const auto cancelled = std::unexpected(RemoteComputerError::mountFailed(ECANCELED));
    {
        std::lock_guard lock(state.lock);
        if (state.takeCancelLocked())
            return cancelled;
    }
    // Resolving blocks outside the lock; a cancel arriving meanwhile is seen at the next check.
    std::optional<std::string> host = m_resolver->resolveHost(computer);
    if (!host)
        return std::unexpected(RemoteComputerError::resolveFailed());
    std::optional<std::string> url = smbMountURL(*host);
    if (!url)
        return std::unexpected(RemoteComputerError::resolveFailed());
    {
        std::lock_guard lock(state.lock);
        if (state.takeCancelLocked())
            return cancelled;
        // Questions of this mount wait for answers; a cancel from here on answers them.
        if (m_prompts)
            m_prompts->reopen();
    }

    auto cells = std::make_shared<Cells>();
    // The completion holds State and Cells by shared_ptr, so it may run after mount returned; it
    // clears the active fields only while they still point at its own cells, leaving a newer
    // mount's registration alone.
    auto started = m_driver->startMount(*url, [shared = m_state, cells](int status, std::optional<std::string> path) {
        cells->status = status;
        cells->path = std::move(path);
        {
            std::lock_guard lock(shared->lock);
            cells->completed = true;
            if (shared->activeSemaphore == cells) {
                shared->activeRequest.reset();
                shared->activeSemaphore.reset();
            }
        }
        cells->semaphore.release();
    });
    if (!started)
        return std::unexpected(RemoteComputerError::mountFailed(started.error()));

    bool cancelSet = false;
    bool registered = false;
    {
        std::lock_guard lock(state.lock);
        // If the completion already ran, nothing is registered; its semaphore is already released,
        // so the acquire below returns at once.
        if (!cells->completed) {
            state.activeRequest = *started;
            state.activeSemaphore = cells;
            registered = true;
        }
        cancelSet = state.cancelRequested;
    }
    // Returning here skips the semaphore wait entirely.
    if (cancelSet) {
        // A cancel that came before the request was registered found nothing to stop.
        if (registered)
            m_driver->cancelMount(*started);
        std::lock_guard lock(state.lock);
        state.activeRequest.reset();
        state.activeSemaphore.reset();
        return cancelled;
    }

    // Released either by the completion or by cancel, whichever comes first.
    cells->semaphore.acquire();

    std::lock_guard lock(state.lock);
    // A set flag means cancel woke us or raced the completion; either way the result is cancelled.
    const bool wasCancelled = state.cancelRequested;
    state.activeRequest.reset();
    state.activeSemaphore.reset();
    if (wasCancelled)
        return cancelled;
    // The completion wrote the cells before it released the semaphore we just took.
    if (cells->status != 0)
        return std::unexpected(RemoteComputerError::mountFailed(cells->status));
    // A success status without a path counts as a failure with status 0.
    if (!cells->path || cells->path->empty())
        return std::unexpected(RemoteComputerError::mountFailed(0));
    return std::filesystem::path(*cells->path);
}

void ShareMounter::cancel()
{
    State& state = *m_state;
    std::optional<std::uint64_t> request;
    std::shared_ptr<Cells> waiting;
    {
        std::lock_guard lock(state.lock);
        state.cancelRequested = true;
        // The active fields are taken under the lock, but the driver and the semaphore are called
        // only after it is released.
        request = std::exchange(state.activeRequest, std::nullopt);
        waiting = std::exchange(state.activeSemaphore, nullptr);
        if (m_prompts)
            m_prompts->cancelAll();
    }
    if (request)
        m_driver->cancelMount(*request);
    if (waiting)
        waiting->semaphore.release();
}

bool ShareMounter::hasActiveRequest() const
{
    State& state = *m_state;
    std::lock_guard lock(state.lock);
    // Every return after registration empties both fields, so this is false between mounts.
    return state.activeRequest.has_value() || state.activeSemaphore != nullptr;
}

} // namespace kestrova::app
