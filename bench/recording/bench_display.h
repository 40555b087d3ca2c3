// What the recording benchmarks share: a command's output, the display connection that
// outlives each phase, and the end of the children they start.
#pragma once

#include "Kestrova/recording/capture/x11_connection.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace kestrova::bench {

// Standard output of a shell command the benchmark composes itself; empty if it could not run.
inline std::string capture(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    return out;
}

// Xvfb resets when its last client leaves and refuses connections meanwhile: every phase opens
// through this, and main keeps one connection open throughout so no phase meets a reset.
inline std::unique_ptr<app::X11Connection> openDisplay()
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto connection = app::X11Connection::open();
        if (connection) return std::move(*connection);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::printf("no display\n");
    std::exit(1);
}

// Ends a child the benchmark started (the painter, the CPU hogs) and reaps it; 0 is no child.
inline void endChild(pid_t child)
{
    if (child <= 0) return;
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
}

} // namespace kestrova::bench
