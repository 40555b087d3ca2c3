// Preferences in a private folder, as every shell test uses them.
#pragma once

#include "Kestrova/presets/live_preferences.h"
#include "tests/Kestrova/fakes/fake_desktop_services.h"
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

// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
