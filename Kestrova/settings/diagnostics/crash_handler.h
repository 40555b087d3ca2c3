// The process's crash recorder: on SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT it writes one
// JSON record (signal, address, frames as module + offset) into a folder opened beforehand,
// then lets the signal take its usual course. It also samples another thread's stack for the
// hang watchdog.
#pragma once

#include "kestrova_base/log/sys_error.h"

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::app {

inline constexpr std::size_t kMaximumStackFrames = 64;

// A stack as return addresses, innermost first.
struct StackSample {
    std::vector<std::uintptr_t> frames;
};

// Process-wide; install and uninstall on one thread (the GUI thread), sample from another.
// Everything the handler touches (folder descriptor, file name, module map, alternate stack,
// output buffer) is prepared by install, so the handler itself allocates nothing, takes no
// lock and calls only async-signal-safe functions.
class CrashHandler {
public:
    // Creates `pendingFolder` (0700) when missing and refuses one that is a link, not ours
    // or open to others; maps the loaded modules; sets the handlers (SA_ONSTACK, on an
    // alternate stack for the calling thread). `runTag` names this run's records and
    // `appVersion` goes into each. Installing again only refreshes the module map.
    [[nodiscard]] static std::expected<void, base::SysError> install(const std::filesystem::path& pendingFolder,
                                                           const std::string& runTag,
                                                           const std::string& appVersion);
    // Puts back the handlers that were there before install and closes the folder.
    static void uninstall();
    static bool installed();

    // The stack of `thread` as its SIGUSR2 handler sees it; nothing when it did not answer
    // within `timeout` or nothing is installed.
    static std::optional<StackSample> sampleThread(pthread_t thread, std::chrono::milliseconds timeout);

    // Writes "run-<tag>-hang-<n>.json" into the pending folder: the stalled time and the frames.
    static bool writeHangRecord(const StackSample& sample, std::chrono::milliseconds stalled);

    // The crash record's file name for a tag: "run-<tag>-crash.json".
    static std::string crashRecordName(const std::string& runTag);
};

} // namespace kestrova::app
