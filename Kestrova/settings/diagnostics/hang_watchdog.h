// Notices a GUI thread that stops answering: it posts a small beat to that thread and, when
// the beat has not run after the threshold, samples the thread's stack once for that stall.
#pragma once

#include "Kestrova/settings/diagnostics/crash_handler.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kestrova::app {

// Created and destroyed on one thread; the watch runs on a thread of its own that the
// destructor stops and joins.
class HangWatchdog {
public:
    using Post = std::function<void(std::function<void()>)>;
    using OnHang = std::function<void(const StackSample& sample, std::chrono::milliseconds stalled)>;

    struct Options {
        Post postToWatched;  // runs a call on the watched thread's loop
        pthread_t watched{}; // the thread whose stack is sampled
        std::chrono::milliseconds threshold{2000};
        std::chrono::milliseconds interval{250};
        // Empty: CrashHandler::writeHangRecord.
        OnHang onHang;
    };

    explicit HangWatchdog(Options options);
    ~HangWatchdog();
    HangWatchdog(const HangWatchdog&) = delete;
    HangWatchdog& operator=(const HangWatchdog&) = delete;

private:
    // Shared with the posted beats, which may run after the watchdog is gone.
    struct Beat {
        std::mutex mutex;
        std::condition_variable_any wake;
        bool outstanding = false;
        std::chrono::steady_clock::time_point postedAt;
    };

    void watch(std::stop_token stop);

    Options m_options;
    std::shared_ptr<Beat> m_beat = std::make_shared<Beat>();
    std::jthread m_thread;
};

} // namespace kestrova::app
