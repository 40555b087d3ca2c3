// The built kestrova-app as a user starts it: its window gets mapped, and SIGTERM ends it
// cleanly with exit status 0.
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/processes/sys_process.h"
#include "kestrova_base/processes/process_runner.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrova::app {
namespace {

struct Ending {
    int code = -1;   // CLD_EXITED, CLD_KILLED …
    int status = -1; // exit status or signal
};

// Waits up to `milliseconds` for the process to end and reaps it; nullopt when it still runs.
std::optional<Ending> awaitEnd(int pidfd, int milliseconds)
{
    pollfd entry{pidfd, POLLIN, 0};
    if (::poll(&entry, 1, milliseconds) != 1)
        return std::nullopt;
    siginfo_t info{};
    if (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED) != 0)
        return std::nullopt;
    return Ending{info.si_code, info.si_status};
}

TEST(AppLaunch, WindowIsMappedAndSigtermQuitsWithStatusZero)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "no X server (test.sh runs the tests inside Xvfb)";
    test::TempDir home;
    std::filesystem::create_directories(home / "config");
    const auto null = base::openAt(AT_FDCWD, "/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_TRUE(null);
    const auto environment = base::mergedEnvironment({{"HOME", home.path().string()},
                                                          {"XDG_CONFIG_HOME", (home / "config").string()},
                                                          {"XDG_CACHE_HOME", (home / "cache").string()},
                                                          {"XDG_DATA_HOME", (home / "data").string()},
                                                          {"QT_QPA_PLATFORM", "xcb"}});
    base::SpawnRequest launch;
    launch.executable = KESTROVA_APP_PATH;
    launch.environment = environment;
    launch.stdoutFd = null->get();
    launch.stderrFd = null->get();
    const auto pid = base::spawnProcess(launch);
    ASSERT_TRUE(pid) << pid.error().message();
    auto pidfd = base::pidfdOpen(*pid);
    ASSERT_TRUE(pidfd);

    // Only viewable (mapped) windows count; the app's own window title, matched whole.
    // xdotool gives up when a window of another test vanishes while it looks at it, so it
    // is asked again until the deadline.
    bool mapped = false;
    std::string lastError;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!mapped && std::chrono::steady_clock::now() < deadline) {
        base::ProcessRunner xdotool;
        base::ProcessRunner::CaptureOptions options;
        options.captureOutput = true;
        options.timeoutSeconds = 10.0;
        const auto search = xdotool.runCapturing(
            "/usr/bin/xdotool",
            std::vector<std::string>{"search", "--sync", "--all", "--onlyvisible", "--pid", std::to_string(*pid),
                                     "--name", "^Kestrova$"},
            std::move(options));
        if (!search) {
            lastError = search.error().message();
            break;
        }
        mapped = search->exitCode == 0 && !search->timedOut;
        lastError = search->stderrTail;
    }
    ASSERT_TRUE(base::pidfdSendSignal(pidfd->get(), SIGTERM));
    auto ending = awaitEnd(pidfd->get(), 20000);
    if (!ending) {
        (void)base::pidfdSendSignal(pidfd->get(), SIGKILL);
        ending = awaitEnd(pidfd->get(), 20000);
        FAIL() << "kestrova-app did not end after SIGTERM";
    }
    EXPECT_TRUE(mapped) << "no mapped window named Kestrova: " << lastError;
    EXPECT_EQ(ending->code, CLD_EXITED);
    EXPECT_EQ(ending->status, 0);
}

} // namespace
} // namespace kestrova::app
