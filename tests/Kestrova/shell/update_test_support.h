// Shared by the update tests: an executor that a test can wait on, a memory log sink
// installed for the test's lifetime, and a delegate that records its callbacks.
#pragma once

#include "kestrova_base/log/logger.h"

#include "Kestrova/kit/main_executor.h"
#include "Kestrova/shell/update_backend.h"
#include "tests/support/process_log.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kestrova::test {

// Work posted from other threads waits here until the test drains it on its own thread.
class WaitableExecutor final : public app::MainExecutor {
public:
    void post(std::function<void()> fn) override
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(fn));
        m_posted.notify_all();
    }

    // Waits for at least one posted function, then runs everything queued; false on time-out.
    bool waitAndDrain(std::chrono::seconds timeout = std::chrono::seconds(60))
    {
        std::deque<std::function<void()>> work;
        {
            std::unique_lock lock(m_mutex);
            if (!m_posted.wait_for(lock, timeout, [&] { return !m_queue.empty(); }))
                return false;
            work.swap(m_queue);
        }
        for (auto& fn : work)
            fn();
        return true;
    }

    std::size_t pending() const
    {
        std::lock_guard lock(m_mutex);
        return m_queue.size();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_queue;
};

using CapturedLog = ProcessLog;

} // namespace kestrova::test
