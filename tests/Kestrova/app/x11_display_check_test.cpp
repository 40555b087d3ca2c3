// Where no X server answers, kestrova-app says it needs one and exits 1 instead of aborting
// inside Qt; where another platform is asked for, or Qt may start on Wayland, the check stays
// out of the way.
#include "Kestrova/app/x11_display_check.h"

#include "Kestrova/app/app_texts.h"
#include "kestrova_base/processes/process_runner.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <mutex>

namespace kestrova::app {
namespace {

// A display number at which no X server is expected to answer.
constexpr const char* kDeadDisplay = ":99999";

TEST(X11DisplayCheck, OnlyAnUnansweredDisplayForTheX11PluginIsRefused)
{
    // plugins stays empty. waylandPlugins holds an empty file named like Qt's Wayland plugin, and
    // that file is enough for the Wayland case to pass.
    test::TempDir plugins;
    test::TempDir waylandPlugins;
    test::writeFile(waylandPlugins / "libqwayland-generic.so", "");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        base::EnvironmentMap environment;
        bool withWaylandPlugin;
        // lacks is the result expected from lacksX11Display for the case.
        bool lacks;
    };
    // Refused in every case except an offscreen platform, asked for by variable or on the command
    // line, and a Wayland session with the plugin present. A -display argument is judged like
    // DISPLAY.
    const Case cases[] = {
        {"nothing asked for, a dead display", {}, {{"DISPLAY", kDeadDisplay}}, false, true},
        {"no display at all", {}, {}, false, true},
        {"the X11 plugin asked for", {}, {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", kDeadDisplay}}, false, true},
        {"offscreen asked for", {}, {{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", kDeadDisplay}}, false, false},
        {"offscreen on the command line", {"-platform", "offscreen"}, {{"DISPLAY", kDeadDisplay}}, false, false},
        {"the command line's display", {"-display", kDeadDisplay}, {}, false, true},
        {"Wayland without Xwayland or Qt's Wayland plugin", {}, {{"WAYLAND_DISPLAY", "wayland-0"}}, false, true},
        {"Wayland where Qt has its Wayland plugin", {}, {{"WAYLAND_DISPLAY", "wayland-0"}}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The plugin directory passed in decides whether the Wayland plugin file is found.
        EXPECT_EQ(lacksX11Display(c.arguments, c.environment, c.withWaylandPlugin ? waylandPlugins.path() : plugins.path()),
                  c.lacks);
    }
    // When the test runs under a live DISPLAY, that display must not be refused.
    if (const char* display = std::getenv("DISPLAY"); display && *display) {
        EXPECT_FALSE(lacksX11Display({}, {{"DISPLAY", display}}, plugins.path())) << "the test's own X server";
    }
}

TEST(X11DisplayCheck, TheAppSaysItNeedsAnX11DisplayAndExitsOne)
{
    // Each case sets the display and platform variables explicitly, with empty values where they
    // must not name a display or platform.
    const std::pair<const char*, base::ProcessRunner::Environment> cases[] = {
        {"a dead display", {{"DISPLAY", kDeadDisplay}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}},
        {"a Wayland session without Xwayland",
         {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", "wayland-kestrova-test"}, {"XDG_SESSION_TYPE", "wayland"},
          {"QT_QPA_PLATFORM", ""}}},
    };
    for (const auto& [name, environment] : cases) {
        SCOPED_TRACE(name);
        test::TempDir home;
        std::mutex mutex;
        std::string out;
        std::string err;
        base::ProcessRunner runner;
        base::ProcessRunner::RunRequest request;
        // KESTROVA_APP_PATH points to the built app, which is run as a separate process.
        request.executable = KESTROVA_APP_PATH;
        request.timeoutSeconds = 60;
        request.environment = environment;
        // Home, config, data and cache point into the temporary directory, and the session bus
        // address is disabled for the launched app.
        request.environment->insert(request.environment->end(),
                                    {{"HOME", home.path().string()},
                                     {"XDG_CONFIG_HOME", (home / "config").string()},
                                     {"XDG_DATA_HOME", (home / "data").string()},
                                     {"XDG_CACHE_HOME", (home / "cache").string()},
                                     {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}});
        // Both output callbacks append under one mutex.
        request.onStdout = [&](std::string_view bytes) {
            std::lock_guard lock(mutex);
            out.append(bytes);
        };
        request.onStderr = [&](std::string_view bytes) {
            std::lock_guard lock(mutex);
            err.append(bytes);
        };
        auto status = runner.run(std::move(request));
        // Both the run result and its status must be present before the dereferences below.
        ASSERT_TRUE(status && *status);
        // An exit by signal, such as an abort inside Qt, fails here.
        EXPECT_FALSE((*status)->killedBySignal) << "signal " << (*status)->exitCode;
        EXPECT_EQ((*status)->exitCode, 1);
        // stderr must be exactly the needs-X11 message plus a newline, and stdout must stay empty.
        EXPECT_EQ(err, std::string(kNeedsX11DisplayMessage) + "\n");
        EXPECT_EQ(out, "");
    }
}

} // namespace
} // namespace kestrova::app
