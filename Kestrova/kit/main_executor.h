// How work on owned threads comes back to the GUI thread, which owns every model.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace kestrova::app {

class MainExecutor {
public:
    virtual ~MainExecutor() = default;
    // Any thread; fn runs later on the GUI thread, in posting order.
    virtual void post(std::function<void()> fn) = 0;
};

// The application's executor: a queued call on the QCoreApplication's thread.
class QtMainExecutor final : public MainExecutor {
public:
    void post(std::function<void()> fn) override;
};

// Tests drain it by hand, so continuations run exactly when a test says.
class ManualExecutor final : public MainExecutor {
public:
    void post(std::function<void()> fn) override;
    // Runs queued work, including work posted while draining; returns how many ran.
    std::size_t drain();
    std::size_t pending() const;

private:
    mutable std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue;
};

} // namespace kestrova::app
