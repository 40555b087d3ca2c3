// The names of the clip export modes: each mode's name is its identity in stored clip lists
// and in the editor's menu.
#include "Kestrova/trim/clip_export_mode.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace kestrova::app {
namespace {

TEST(ClipExportMode, NamesAreItsIdentity)
{
    struct Case {
        const char* text;
        std::optional<ClipExportMode> mode;
    };
    const Case kCases[] = {
        {"Separate clips", ClipExportMode::separate},
        {"Keep ranges in one video", ClipExportMode::keep},
        {"Remove ranges from video", ClipExportMode::remove},
        {"Separate", std::nullopt},
        {"separate clips", std::nullopt},
        {" Separate clips", std::nullopt},
        {"separate", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(clipExportModeFromText(c.text), c.mode);
        if (c.mode) {
            EXPECT_EQ(clipExportModeText(*c.mode), c.text);
        }
    }
    EXPECT_EQ(kClipExportModes,
              (std::array{ClipExportMode::separate, ClipExportMode::keep, ClipExportMode::remove}));
}

} // namespace
} // namespace kestrova::app
