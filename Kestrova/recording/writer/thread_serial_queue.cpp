/*
 * Runs a serial queue on one thread of its own. `post` and `postAfter` add tasks under one lock
 * and wake the loop; the loop moves due delayed tasks to the ready list and runs one task at a
 * time with the lock released. The destructor sets a stop flag and joins, dropping any task still
 * waiting.
 */
#include "Kestrova/recording/writer/thread_serial_queue.h"

#include <future>

namespace kestrova::app {

// The thread starts in the initializer list; it can use the other members because `m_thread` is
// declared last.
ThreadSerialQueue::ThreadSerialQueue() : m_thread([this] { loop(); }) {}

ThreadSerialQueue::~ThreadSerialQueue()
{
    {
        std::lock_guard guard(m_lock);
        // The flag is set under the lock, so the loop sees it either before it waits or when it
        // wakes.
        m_stopping = true;
    }
    m_changed.notify_all();
    // The join waits only for a task already running; tasks still queued are never run.
    m_thread.join();
}

void ThreadSerialQueue::post(Task task)
{
    {
        std::lock_guard guard(m_lock);
        m_ready.push_back(std::move(task));
    }
    m_changed.notify_all();
}

void ThreadSerialQueue::postAfter(double seconds, Task task)
{
    // The due time is fixed at posting on the steady clock. Tasks with equal due times keep their
    // posting order in the multimap.
    const auto due = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    {
        std::lock_guard guard(m_lock);
        m_delayed.emplace(due, std::move(task));
    }
    m_changed.notify_all();
}

void ThreadSerialQueue::sync(const Task& task)
{
    std::promise<void> done;
    // Capturing by reference holds only because the caller waits below. Called from the queue's
    // own thread, the wait would block the task it waits for.
    post([&] {
        task();
        done.set_value();
    });
    done.get_future().wait();
}

void ThreadSerialQueue::loop()
{
    std::unique_lock guard(m_lock);
    for (;;) {
        if (m_stopping)
            return;
        const auto now = Clock::now();
        // Due delayed tasks join the ready ones in time order.
        while (!m_delayed.empty() && m_delayed.begin()->first <= now) {
            m_ready.push_back(std::move(m_delayed.begin()->second));
            m_delayed.erase(m_delayed.begin());
        }
        // One task per pass, so the stop flag and newly due tasks are checked again between tasks.
        if (!m_ready.empty()) {
            Task task = std::move(m_ready.front());
            m_ready.pop_front();
            guard.unlock();
            task();
            task = nullptr; // its captures go before the lock is taken again
            guard.lock();
            continue;
        }
        // With nothing delayed the loop sleeps until notified; otherwise it wakes at the earliest
        // due time at the latest.
        if (m_delayed.empty())
            m_changed.wait(guard);
        else
            m_changed.wait_until(guard, m_delayed.begin()->first);
    }
}

} // namespace kestrova::app
