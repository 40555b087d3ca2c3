// Preferences in a private folder, as every shell test uses them.
#pragma once

#include "Kestrova/kit/live_preferences.h"
#include "tests/Kestrova/fakes/fake_desktop_services.h"
#include "tests/Kestrova/kit/qstring_printer.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QString>

#include <ostream>

namespace kestrova::test {

class ShellTest : public ::testing::Test {
protected:
    TempDir dir;
    presets::Preferences store{dir / "preferences.json"};
    app::LivePreferences preferences{store};
    FakeScreenInfo screen;
};

} // namespace kestrova::test
