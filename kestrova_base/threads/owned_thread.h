// Threads that always have an owner to wait for them. Nothing here detaches: stopping only
// asks, and the owner's end joins, so quitting waits for every piece of work it started.
// No Qt, so the engine, the handoff and the command-line tool use it as well as the widgets.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestrova::base {

// One thread, its finished flag and its stop. The body takes a std::stop_token or nothing.
class OwnedThread {
public:
    OwnedThread() = default;

    template <typename Body>
    explicit OwnedThread(Body body)
        : m_thread([finished = m_finished, body = std::move(body)](std::stop_token stop) mutable {
              // Set even when the body throws, so a reaper never keeps a dead thread forever.
              struct Mark {
                  std::atomic<bool>& flag;
                  ~Mark() { flag.store(true); }
              } mark{*finished};
              if constexpr (std::is_invocable_v<Body&, std::stop_token>)
                  body(stop);
              else
                  body();
          })
    {
    }

    OwnedThread(OwnedThread&&) noexcept = default;
    // A running thread replaced this way is stopped and joined first.
    OwnedThread& operator=(OwnedThread&&) noexcept = default;

    // True once the body has returned, or when no thread was started.
    bool finished() const { return !m_thread.joinable() || m_finished->load(); }
    void requestStop() { m_thread.request_stop(); }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    // Declared before the thread, which reads it when it starts.
    std::shared_ptr<std::atomic<bool>> m_finished = std::make_shared<std::atomic<bool>>(false);
    std::jthread m_thread;
};

// Any number of owned threads started at will; finished ones are joined when the next one
// starts, the rest when the owner goes. Safe to start from any thread.
class OwnedThreads {
public:
    OwnedThreads() = default;
    OwnedThreads(const OwnedThreads&) = delete;
    OwnedThreads& operator=(const OwnedThreads&) = delete;
    ~OwnedThreads();

    template <typename Body>
    void start(Body body)
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_threads, [](const OwnedThread& thread) { return thread.finished(); });
        m_threads.emplace_back(std::move(body));
    }

    // Takes over a thread started elsewhere, e.g. one being retired while it winds down.
    void adopt(OwnedThread thread);
    void requestStop();
    // Joins outside the lock, so a finishing body may still start another thread here.
    void joinAll();
    // Threads started and not yet joined, finished or not.
    std::size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::vector<OwnedThread> m_threads;
};

} // namespace kestrova::base
