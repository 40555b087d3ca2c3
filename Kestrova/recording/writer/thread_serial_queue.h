// A serial queue on one thread of its own.
#pragma once

#include "Kestrova/recording/writer/serial_queue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace kestrova::app {

// The thread starts with the queue and is joined by its destructor, which drops the tasks
// still waiting (a running task is waited for). Must not be destroyed on its own thread.
class ThreadSerialQueue final : public SerialQueue {
public:
    ThreadSerialQueue();
    ~ThreadSerialQueue() override;
    ThreadSerialQueue(const ThreadSerialQueue&) = delete;
    ThreadSerialQueue& operator=(const ThreadSerialQueue&) = delete;

    void post(Task task) override;
    void postAfter(double seconds, Task task) override;

    // Runs `task` on the queue and waits for it: for callers that read the queue's state.
    void sync(const Task& task);

private:
    using Clock = std::chrono::steady_clock;
    void loop();

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Task> m_ready;
    std::multimap<Clock::time_point, Task> m_delayed;
    bool m_stopping = false;
    std::thread m_thread; // last: started once the rest exists
};

} // namespace kestrova::app
