// The application as a user who chose a text size starts it: the size already stored in a
// private home, the queue window, and no launch sequence.
#pragma once

#include "Kestrova/app/kestrova_app.h"
#include "Kestrova/app/queue_window_content.h"
#include "presets_model/preferences.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <utility>

namespace kestrova::test {

inline app::KestrovaApp::Options appOptionsAtScale(const std::filesystem::path& home, double scale,
                                                   app::QueueWindowParts& parts, std::function<void()> openSettings)
{
    presets::Preferences store(home / "config" / "kestrova" / "preferences.json");
    store.set("uiScale", scale);
    EXPECT_TRUE(store.flush());
    app::KestrovaApp::Options options;
    options.environment = {.xdgConfigHome = (home / "config").string(), .home = home.string()};
    options.workingDirectory = home;
    options.runLaunchSequence = false;
    options.mainWindowContent = app::queueWindowContent(parts, std::move(openSettings));
    return options;
}

} // namespace kestrova::test
