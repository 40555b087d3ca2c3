/*
 * Detects a stalled watched thread from its own jthread. Each interval it posts a beat that clears
 * `outstanding` on the watched thread. When a beat stays outstanding past the threshold, it
 * samples that thread once and passes the sample to onHang.
 */
#include "Kestrova/settings/diagnostics/hang_watchdog.h"

namespace kestrova::app {

HangWatchdog::HangWatchdog(Options options) : m_options(std::move(options))
{
    if (!m_options.onHang)
        m_options.onHang = [](const StackSample& sample, std::chrono::milliseconds stalled) {
            (void)CrashHandler::writeHangRecord(sample, stalled);
        };
    // Started last, after onHang has its default, because watch reads m_options from the new
    // thread.
    m_thread = std::jthread([this](std::stop_token stop) { watch(std::move(stop)); });
}

HangWatchdog::~HangWatchdog()
{
    m_thread.request_stop();
    m_beat->wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void HangWatchdog::watch(std::stop_token stop)
{
    using std::chrono::steady_clock;
    bool reported = false;
    std::unique_lock lock(m_beat->mutex);
    while (!stop.stop_requested()) {
        const auto now = steady_clock::now();
        if (!m_beat->outstanding) {
            reported = false;
            m_beat->outstanding = true;
            m_beat->postedAt = now;
            // The mutex is released while posting and sampling, so a beat running on the watched
            // thread can take it to answer.
            lock.unlock();
            m_options.postToWatched([beat = m_beat] {
                const std::lock_guard answered(beat->mutex);
                beat->outstanding = false;
            });
            lock.lock();
        } else if (!reported && now - m_beat->postedAt >= m_options.threshold) {
            // One report per stall; the next one needs the thread to have answered first.
            reported = true;
            const auto stalled = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_beat->postedAt);
            lock.unlock();
            if (auto sample = CrashHandler::sampleThread(m_options.watched, std::chrono::milliseconds(1000)))
                m_options.onHang(*sample, stalled);
            lock.lock();
        }
        // The predicate is always false, so this sleeps the full interval and wakes early only
        // when a stop is requested.
        m_beat->wake.wait_for(lock, stop, m_options.interval, [] { return false; });
    }
}

} // namespace kestrova::app
