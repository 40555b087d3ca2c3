// Time from exec to the first mapped top-level window, kestrova-app against a minimal Qt
// Widgets program, alternating runs; prints the medians, their ratio and each program's RSS
// once its window is up. Needs an X server without a window manager (xvfb-run).
#include "bench/bench_measure.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/processes/sys_process.h"
#include "kestrova_base/text/number_text.h"

#include "bench/qt/window_pid.h"

#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using kestrova::bench::median;

namespace {

using Clock = std::chrono::steady_clock;
namespace base = kestrova::base;

// One timed start: seconds from spawn to the child's first mapped window, and its resident memory
// in KiB a second after that.
struct Run {
    double seconds = 0;
    long rssKiB = 0;
};

// Reads the kB figure after the VmRSS: prefix in /proc/<pid>/status; returns -1 when the file or
// that line is missing.
long rssKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// Sends SIGTERM and waits up to 10 s for the pidfd to become readable, which happens when the
// child exits. SIGKILL follows if it has not, and the child is reaped in either case.
void endChild(int pidfd)
{
    (void)base::pidfdSendSignal(pidfd, SIGTERM);
    pollfd entry{pidfd, POLLIN, 0};
    if (::poll(&entry, 1, 10000) != 1)
        (void)base::pidfdSendSignal(pidfd, SIGKILL);
    (void)base::reapPidfd(pidfd);
}

std::optional<Run> timeOnce(Display* display, const std::string& program, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment, int nullFd)
{
    XSync(display, True); // drop events of earlier runs
    base::SpawnRequest request;
    request.executable = program;
    request.arguments = arguments;
    request.environment = environment;
    request.stdoutFd = nullFd;
    request.stderrFd = nullFd;
    // The clock starts before the spawn, so creating the process is part of the measured time.
    const auto start = Clock::now();
    const auto pid = base::spawnProcess(request);
    if (!pid) {
        std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), pid.error().message().c_str());
        return std::nullopt;
    }
    auto pidfd = base::pidfdOpen(*pid);
    if (!pidfd)
        return std::nullopt;
    const auto deadline = start + std::chrono::seconds(30);
    std::optional<double> mapped;
    // Drains queued X events, then waits up to 100 ms for the connection to become readable. This
    // repeats until a matching map arrives or the 30 s deadline passes.
    while (!mapped && Clock::now() < deadline) {
        while (!mapped && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            // Only a MapNotify for a window whose windowPid is this child counts, so maps by other
            // programs are ignored.
            if (event.type == MapNotify && windowPid(display, event.xmap.window) == *pid)
                mapped = std::chrono::duration<double>(Clock::now() - start).count();
        }
        if (!mapped) {
            pollfd entry{ConnectionNumber(display), POLLIN, 0};
            ::poll(&entry, 1, 100);
        }
    }
    std::optional<Run> run;
    if (mapped) {
        // Let it settle as a user would find it, idle with an empty queue.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        // RSS is read after the pause rather than at the map, so it reflects the program at rest.
        run = Run{*mapped, rssKiB(*pid)};
    } else {
        std::fprintf(stderr, "%s: no window mapped within 30 s\n", program.c_str());
    }
    // Reached after a timed-out wait as well, so the child is ended whether or not a window
    // appeared.
    endChild(pidfd->get());
    return run;
}

std::string ms(double seconds)
{
    // formatFixed with one decimal, e.g. 0.0123 s gives "12.3 ms".
    return kestrova::base::formatFixed(seconds * 1000, 1) + " ms";
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("bench_app_startup: no X display; run it under xvfb-run\n", stderr);
        return 2;
    }
    // Substructure events on the root window deliver a MapNotify for each top-level window, which
    // timeOnce watches for.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);

    // A private configuration folder, so the user's preferences are never read or written.
    const std::filesystem::path home = std::filesystem::current_path() / "bench-startup-home";
    // Only the config folder is created here; the cache and data paths are just passed on.
    std::filesystem::create_directories(home / "config");
    // The XDG variables point into the private folder, and QT_QPA_PLATFORM selects xcb, so the
    // children use the X display being watched.
    const auto environment = base::mergedEnvironment({{"XDG_CONFIG_HOME", (home / "config").string()},
                                                          {"XDG_CACHE_HOME", (home / "cache").string()},
                                                          {"XDG_DATA_HOME", (home / "data").string()},
                                                          {"QT_QPA_PLATFORM", "xcb"}});
    // Both children write to /dev/null, so their output never mixes with the benchmark's report.
    const auto null = base::openAt(AT_FDCWD, "/dev/null", O_WRONLY | O_CLOEXEC);
    if (!null)
        return 1;

    std::vector<double> app;
    std::vector<double> minimal;
    std::vector<double> withText;
    long appRss = 0;
    long minimalRss = 0;
    long withTextRss = 0;
    // Alternating, so drift of the machine's load falls on all alike; one warm-up each.
    for (int i = -1; i < runs; ++i) {
        const auto a = timeOnce(display, KESTROVA_APP_PATH, {}, environment, null->get());
        const auto m = timeOnce(display, KESTROVA_MINIMAL_WINDOW_PATH, {}, environment, null->get());
        // The same minimal program with --text serves as a second baseline.
        const auto t = timeOnce(display, KESTROVA_MINIMAL_WINDOW_PATH, {"--text"}, environment, null->get());
        // A failed or windowless start of any of the three programs ends the benchmark with status
        // 1, warm-up included.
        if (!a || !m || !t)
            return 1;
        // i = -1 is the warm-up round; it is run and checked but its figures are not kept.
        if (i < 0)
            continue;
        app.push_back(a->seconds);
        minimal.push_back(m->seconds);
        withText.push_back(t->seconds);
        // RSS is reported as the largest value over the recorded runs, not as a median.
        appRss = std::max(appRss, a->rssKiB);
        minimalRss = std::max(minimalRss, m->rssKiB);
        withTextRss = std::max(withTextRss, t->rssKiB);
    }
    const double appMedian = median(app);
    const double minimalMedian = median(minimal);
    const double withTextMedian = median(withText);
    std::printf("runs: %d each (after one warm-up)\n", runs);
    std::printf("kestrova-app (empty queue)  exec to mapped window: median %s  RSS %ld KiB\n", ms(appMedian).c_str(),
                appRss);
    std::printf("minimal Qt, empty window    exec to mapped window: median %s  RSS %ld KiB\n",
                ms(minimalMedian).c_str(), minimalRss);
    std::printf("minimal Qt, menu and text   exec to mapped window: median %s  RSS %ld KiB\n",
                ms(withTextMedian).c_str(), withTextRss);
    // A ratio of medians, e.g. 180 ms against 150 ms gives 1.20.
    std::printf("ratio to the empty window: %s (goal <= 1.5)\n",
                kestrova::base::formatFixed(appMedian / minimalMedian, 2).c_str());
    std::printf("ratio to the window with text: %s\n",
                kestrova::base::formatFixed(appMedian / withTextMedian, 2).c_str());
    XCloseDisplay(display);
    return 0;
}
