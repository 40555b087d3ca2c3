// What the recording benchmarks share: a command's output, and the display connection that
// outlives each phase.
#pragma once

#include "Kestrova/recording/capture/x11_connection.h"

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

} // namespace kestrova::bench
