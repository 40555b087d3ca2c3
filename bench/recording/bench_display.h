// What the recording benchmarks share: a command's output, the display connection that
// outlives each phase, and the end of the children they start.
#pragma once

#include "Kestrova/recording/capture/x11_connection.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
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

// A mapped window over the whole screen that no window manager moves, for a painter to draw in.
inline xcb_window_t fullScreenWindow(app::X11Connection& connection)
{
    xcb_connection_t* c = connection.get();
    xcb_screen_t* screen = connection.screen();
    const std::uint32_t overrideRedirect = 1;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
    xcb_map_window(c, window);
    return window;
}

// Ends a child the benchmark started (the painter, the CPU hogs) and reaps it; 0 is no child.
inline void endChild(pid_t child)
{
    if (child <= 0) return;
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
}

} // namespace kestrova::bench
