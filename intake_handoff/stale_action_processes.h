// Ends this user's action-helper processes that still run code from before an update: those
// started from this install's helpers folder whose executable there has since been replaced
// or deleted. Signalled through a pidfd, never found or killed by name alone.
#pragma once

#include "kestrova_base/log/logger.h"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::handoff {

struct StaleActionProcesses {
    StaleActionProcesses() = delete;

    // Schedules a scan of the running program's helpers folder; nothing when the program
    // is not part of an install. Any thread.
    static void requestScan();

    // Signals the stale processes named `executableName` under `helpersRoot`; returns how
    // many were signalled and logs that count when it is at least 1.
    static std::int64_t scan(const std::filesystem::path& helpersRoot, const std::string& executableName,
                             const base::Logger& logger = base::categoryLogger(base::LogCategory::handoff));

    // This user's processes, from /proc.
    static std::vector<pid_t> userProcessIDs();
    static std::optional<std::string> executablePath(pid_t pid);
    // `prefixes` end in "/"; stale when its file is deleted, replaced, or outside them.
    static bool isStale(pid_t pid, const std::vector<std::string>& prefixes);
};

// Coalesces scan requests: one pending run at a time, runs at least a second apart.
class ScanScheduler {
public:
    using Uptime = std::function<std::uint64_t()>;
    // Runs the work once after the delay, one run at a time, in order.
    using Executor = std::function<void(std::uint64_t delayNanoseconds, std::function<void()> work)>;

    static constexpr std::uint64_t kSpacingNanoseconds = 1'000'000'000ULL;

    ScanScheduler(Uptime uptime, Executor executor);
    // On its own serial thread, with the monotonic clock.
    static ScanScheduler& shared();

    void schedule(std::function<void()> work);

private:
    void run(const std::function<void()>& work);

    Uptime m_uptime;
    Executor m_executor;
    std::mutex m_lock;
    bool m_pending = false;
    std::uint64_t m_lastStart = 0;
};

} // namespace kestrova::handoff
