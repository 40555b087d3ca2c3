// Starts a program and exits once its first top-level window is mapped, printing the time from
// exec in milliseconds; the program is killed and reaped before the exit. Meant to be timed
// whole by hyperfine (see startup_pairs.sh). Needs an X server without a window manager.
#include "bench/qt/window_pid.h"

#include <X11/Xlib.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>

extern char** environ;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: bench_first_window <program> [arguments…]\n", stderr);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("bench_first_window: no X display\n", stderr);
        return 2;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[1], nullptr, nullptr, argv + 1, environ) != 0) {
        std::perror("posix_spawn");
        return 1;
    }
    const auto deadline = start + std::chrono::seconds(30);
    std::optional<double> mapped;
    while (!mapped && std::chrono::steady_clock::now() < deadline) {
        while (!mapped && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && windowPid(display, event.xmap.window) == pid)
                mapped = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
        if (!mapped) {
            pollfd entry{ConnectionNumber(display), POLLIN, 0};
            ::poll(&entry, 1, 100);
        }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    XCloseDisplay(display);
    if (!mapped) {
        std::fprintf(stderr, "%s: no window mapped within 30 s\n", argv[1]);
        return 1;
    }
    std::printf("%.1f\n", *mapped);
    return 0;
}
