// Scripted stand-ins for the resolver, the mount driver, the browser and the mounter.
#pragma once

#include "Kestrova/queue/remote/mount_driver.h"
#include "Kestrova/queue/remote/remote_services.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::app::test {

// Answers with `host`; with `holdUntilReleased` it waits for release() first.
class FakeResolver final : public HostResolving {
public:
    // Test doubles for the remote-computer interfaces. FakeResolver, FakeDriver and FakeMounter
    // each guard their state with one mutex and one condition variable. The condition variable
    // wakes both the blocked call under test and a test waiting for that call, with test-side
    // waits capped at ten seconds. FakeBrowser keeps only counters and the two callbacks that
    // start received, so a test can invoke them itself. host is the resolver's answer on every
    // call.
    std::optional<std::string> host = "studio.local";
    bool holdUntilReleased = false;

    std::optional<std::string> resolveHost(const DiscoveredComputer&) override
    {
        std::unique_lock lock(m_mutex);
        ++m_calls;
        // Notifies before waiting, so waitForCall sees this call even while it is held.
        m_changed.notify_all();
        // Without holdUntilReleased this returns at once. m_released is never cleared, so after
        // one release no call blocks again.
        m_changed.wait(lock, [&] { return !holdUntilReleased || m_released; });
        return host;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    bool waitForCall()
    {
        std::unique_lock lock(m_mutex);
        // Returns false if no call arrives within ten seconds, so the test fails instead of
        // hanging.
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_calls > 0; });
    }
    int calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_calls = 0;
    bool m_released = false;
};

// Records every start and cancel; completes only when told to (or at once with `immediate`).
class FakeDriver final : public MountDriver {
public:
    std::optional<int> refuseStart; // an errno startMount returns
    // When set, startMount runs the completion with this status and path before it returns, and
    // gives request id 1. Otherwise it keeps the completion and returns 7.
    std::optional<std::pair<int, std::optional<std::string>>> immediate;

    std::expected<std::uint64_t, int> startMount(const std::string& url, Completion completion) override
    {
        if (refuseStart)
            return std::unexpected(*refuseStart);
        if (immediate) {
            // Runs before the lock is taken, so a completion that reads the fake's lists doesn't
            // deadlock on m_mutex.
            completion(immediate->first, immediate->second);
            std::lock_guard lock(m_mutex);
            urls.push_back(url);
            return 1;
        }
        std::lock_guard lock(m_mutex);
        urls.push_back(url);
        // Only the latest completion is kept, so a second start replaces the first.
        m_completion = std::move(completion);
        m_changed.notify_all();
        return 7;
    }
    void cancelMount(std::uint64_t request) override
    {
        std::lock_guard lock(m_mutex);
        cancelled.push_back(request);
    }
    bool waitForStart()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_completion != nullptr; });
    }
    void complete(int status, std::optional<std::string> path)
    {
        // The completion is taken out under the lock and called after it is released.
        Completion completion;
        {
            std::lock_guard lock(m_mutex);
            completion = std::move(m_completion);
        }
        completion(status, std::move(path));
    }
    std::vector<std::string> startedURLs()
    {
        std::lock_guard lock(m_mutex);
        return urls;
    }
    std::vector<std::uint64_t> cancelledRequests()
    {
        std::lock_guard lock(m_mutex);
        return cancelled;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Completion m_completion;
    std::vector<std::string> urls;
    std::vector<std::uint64_t> cancelled;
};

class FakeBrowser final : public SMBBrowsing {
public:
    Results results;
    Failure failure;
    int starts = 0;
    int stops = 0;
    void start(Results r, Failure f) override
    {
        ++starts;
        results = std::move(r);
        failure = std::move(f);
    }
    void stop() override { ++stops; }
};

// A mounter whose outcome the test sets; mount blocks until then or a cancel.
class FakeMounter final : public ShareMounting {
public:
    std::expected<std::filesystem::path, RemoteComputerError> mount(const DiscoveredComputer& computer) override
    {
        std::unique_lock lock(m_mutex);
        picked.push_back(computer);
        m_changed.notify_all();
        // Blocks until finish supplies an outcome or cancel is called. An outcome already set wins
        // over a cancel.
        m_changed.wait(lock, [&] { return m_outcome.has_value() || m_cancelled; });
        if (m_cancelled && !m_outcome)
            return std::unexpected(RemoteComputerError::mountFailed(ECANCELED));
        auto outcome = *m_outcome;
        // Each outcome is used once, so the next mount blocks until finish is called again.
        m_outcome.reset();
        return outcome;
    }
    void cancel() override
    {
        std::lock_guard lock(m_mutex);
        // Never cleared, so after one cancel each later mount with no outcome set returns
        // ECANCELED at once.
        m_cancelled = true;
        ++cancels;
        m_changed.notify_all();
    }
    void finish(std::expected<std::filesystem::path, RemoteComputerError> outcome)
    {
        std::lock_guard lock(m_mutex);
        m_outcome = std::move(outcome);
        m_changed.notify_all();
    }
    bool waitForPick(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return picked.size() >= count; });
    }
    std::vector<DiscoveredComputer> picked;
    int cancels = 0;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<std::expected<std::filesystem::path, RemoteComputerError>> m_outcome;
    bool m_cancelled = false;
};

} // namespace kestrova::app::test
