// The silence suggestions sheet: how the four fields are read, an analysis of a clip with a
// silent middle, failures, and analyses cancelled or abandoned with their child process.
#include "Kestrova/trim/silence_suggestions_sheet.h"

#include "Kestrova/kit/live_preferences.h"
#include "Kestrova/kit/screen_info.h"
#include "presets_model/preferences.h"
#include "tests/Kestrova/trim/trim_tool_log.h"
#include "tests/support/artifacts.h"
#include "tests/support/fake_tool.h"
#include "tests/support/helper_tools.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <clocale>
#include <memory>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNumberText = "Enter a finite number in every field.";
constexpr const char* kLimitsText = "Use a noise threshold from -80 to -10 dB, minimum silence/clip lengths from 0.1 "
                                    "to 60 seconds, and padding from 0 to 2 seconds.";

// Runs the table twice, once under the current numeric locale and once under a decimal-comma
// locale, and expects the same results both times.
TEST(SilenceSettingsTexts, ReadsCNumbersAndChecksTheLimits)
{
    // One row of the table. texts[0] is the threshold in dB, texts[2] is the padding (0 to 2), and
    // texts[1] and texts[3] are the two lengths (0.1 to 60). When settings is empty, failure holds
    // the exact message expected in its place.
    struct Case {
        std::array<std::string, 4> texts;
        std::optional<engine::SilenceSettings> settings;
        const char* failure;
    };
    // The bounds are inclusive: -80, -10, 0.1, 60, 0 and 2 are accepted, while -9.99, 0.09, 60.01
    // and 2.01 are not. Exponent, leading plus and hex-float forms parse, so "0x1p-1" gives 0.5.
    // Surrounding spaces, a comma decimal, inf, NaN, an overflowing 1e999 and trailing junk all
    // give kNumberText.
    const Case cases[] = {
        {{"-35", "0.5", "0.15", "0.5"}, engine::SilenceSettings{-35, 0.5, 0.15, 0.5}, ""},
        {{"-35", "1e-1", "+0.5", "0x1p-1"}, engine::SilenceSettings{-35, 0.1, 0.5, 0.5}, ""},
        {{"-80", "60", "0", "0.1"}, engine::SilenceSettings{-80, 60, 0, 0.1}, ""},
        {{"-10", "0.1", "2", "60"}, engine::SilenceSettings{-10, 0.1, 2, 60}, ""},
        {{"", "0.5", "0.15", "0.5"}, std::nullopt, kNumberText},
        {{"-35", " 0.5", "0.15", "0.5"}, std::nullopt, kNumberText},
        {{"-35", "0.5 ", "0.15", "0.5"}, std::nullopt, kNumberText},
        {{"-35", "0,5", "0.15", "0.5"}, std::nullopt, kNumberText},
        {{"-35", "0.5", "inf", "0.5"}, std::nullopt, kNumberText},
        {{"-35", "0.5", "0.15", "NaN"}, std::nullopt, kNumberText},
        {{"-35", "0.5", "0.15", "1e999"}, std::nullopt, kNumberText},
        {{"-9.99", "0.5", "0.15", "0.5"}, std::nullopt, kLimitsText},
        {{"-35", "0.09", "0.15", "0.5"}, std::nullopt, kLimitsText},
        {{"-35", "0.5", "0.15", "0.09"}, std::nullopt, kLimitsText},
        {{"-35", "60.01", "0.15", "0.5"}, std::nullopt, kLimitsText},
        {{"-35", "0.5", "2.01", "0.5"}, std::nullopt, kLimitsText},
        {{"-abc", "0.5", "0.15", "0.5"}, std::nullopt, kNumberText},
    };
    // The trace joins the four texts with "|", so a failing row names itself, for example
    // "-35|0,5|0.15|0.5".
    const auto check = [&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.texts[0] + "|" + c.texts[1] + "|" + c.texts[2] + "|" + c.texts[3]);
            // read is an expected value. A good row compares the whole SilenceSettings; a bad row
            // compares against std::unexpected carrying the message.
            const auto read = silenceSettingsFromTexts(c.texts);
            if (c.settings)
                EXPECT_EQ(read, *c.settings);
            else
                EXPECT_EQ(read, std::unexpected(std::string(c.failure)));
        }
    };
    check();
    // A decimal-comma locale must not change what the fields mean.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    // setlocale returns null when de_DE.UTF-8 is not installed, and then the second pass is
    // skipped. before is copied into a std::string because the next setlocale call may overwrite
    // the buffer it points into.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        check();
        // Restores the saved locale so later tests parse under the original one.
        std::setlocale(LC_NUMERIC, before.c_str());
    }
}

// Reports a fixed 1920x1040 visible frame, so the sheet's size does not depend on the machine's
// display.
class FixedScreen final : public ScreenInfo {
public:
    std::optional<QRect> mainScreenVisibleFrame() const override { return QRect(0, 0, 1920, 1040); }
};

// Made once: a clip whose audio is silent from 3 s to 6 s, one with silent audio, one without.
struct Clips {
    // Holds every generated clip. It lives as long as the static in clips(), so the files stay for
    // the whole run.
    test::TempDir dir;
    fs::path gap;
    fs::path silent;
    fs::path videoOnly;

    Clips()
    {
        gap = dir / "gap.mp4";
        // The 440 Hz tone has its volume set to 0 between t=3 and t=6, giving sound, then 3 s of
        // silence, then sound. -shortest keeps the file at the 9 s of both inputs.
        test::runFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=9", "-f", "lavfi", "-i",
                         "sine=frequency=440:sample_rate=48000:duration=9,volume=enable='between(t,3,6)':volume=0",
                         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                         gap.string()});
        silent = dir / "silent.mp4";
        // anullsrc produces silent mono audio with no end of its own, so -t 4 caps the file at the
        // video's 4 s.
        test::runFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=4", "-f", "lavfi", "-i",
                         "anullsrc=r=48000:cl=mono", "-t", "4", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                         "yuv420p", "-c:a", "aac", silent.string()});
        videoOnly = test::makeClip(dir / "video-only.mp4", 2.0, false, 50, "64x48");
    }
};

// The function-local static builds the clips on the first call, so ffmpeg runs once per test
// binary and only if some test asks for a clip.
const Clips& clips()
{
    static Clips made;
    return made;
}

// Matches the exact visible text and returns null when none matches. Callers that may not find the
// button, such as the relabelled "Use N clips", assert it first.
QPushButton* button(QWidget& sheet, const char* text)
{
    for (auto* found : sheet.findChildren<QPushButton*>()) {
        if (found->text() == QString::fromUtf8(text))
            return found;
    }
    return nullptr;
}

// Looks fields up by accessible name rather than by position in the layout.
QLineEdit* field(QWidget& sheet, const char* accessibleName)
{
    for (auto* found : sheet.findChildren<QLineEdit*>()) {
        if (found->accessibleName() == QString::fromUtf8(accessibleName))
            return found;
    }
    return nullptr;
}

// A label counts only if its text matches exactly and it is visible relative to the sheet, so a
// hidden label still holding old text does not count.
bool showsText(QWidget& sheet, const QString& text)
{
    for (auto* label : sheet.findChildren<QLabel*>()) {
        if (label->text() == text && label->isVisibleTo(&sheet))
            return true;
    }
    return false;
}

class SilenceSuggestionsSheet : public ::testing::Test {
protected:
    // Every test must end with no child process left; a running analysis has to be stopped, not
    // just forgotten.
    void TearDown() override { EXPECT_EQ(test::childProcesses(), std::vector<int>{}) << "a child was left running"; }

    // The use callback appends each list of clips it receives to used, and the dismiss callback
    // counts into dismissed. Tests read both to see whether the sheet handed clips over or closed.
    std::unique_ptr<TrimSuggestions> makeSheet(const fs::path& source, const engine::Tools& tools = test::helperTools())
    {
        auto sheet = std::make_unique<TrimSuggestions>(
            TrimSuggestions::Inputs{source, tools,
                                    [this](const std::vector<engine::ClipSelection>& clips) { used.push_back(clips); },
                                    [this] { ++dismissed; }},
            preferences, screen);
        sheet->show();
        return sheet;
    }

    static bool settled(const TrimSuggestions& sheet)
    {
        // request() is set while an analysis runs. qWaitFor keeps processing events while it polls
        // and returns false if the request has not cleared within 60 s.
        return QTest::qWaitFor([&] { return !sheet.request(); }, 60'000);
    }

    test::TempDir home;
    // Declared after home and before preferences: members are built in declaration order, and
    // LivePreferences reads from store.
    presets::Preferences store{home / "preferences.json"};
    LivePreferences preferences{store};
    FixedScreen screen;
    test::TrimToolLog log;
    std::vector<std::vector<engine::ClipSelection>> used;
    int dismissed = 0;
};

TEST_F(SilenceSuggestionsSheet, OpeningRunsNothingAndOffersAnalyze)
{
    auto sheet = makeSheet(clips().gap);
    EXPECT_TRUE(test::childProcesses().empty());
    EXPECT_TRUE(log.lines("suggestions").empty());
    EXPECT_TRUE(button(*sheet, "Analyze")->isEnabled());
    EXPECT_FALSE(button(*sheet, "Use clips")->isEnabled());
    EXPECT_TRUE(showsText(*sheet, "gap.mp4"));

    // A comma decimal fails parsing, so the number message appears and Analyze turns off.
    field(*sheet, "Padding in seconds")->setText("0,15");
    EXPECT_TRUE(showsText(*sheet, kNumberText));
    EXPECT_FALSE(button(*sheet, "Analyze")->isEnabled());
    // A disabled button ignores click(), and calling startAnalysis directly must also refuse, so
    // neither path starts a request.
    button(*sheet, "Analyze")->click();
    sheet->startAnalysis();
    EXPECT_FALSE(sheet->request());
    // "2.5" parses but is above the 2 s padding limit, so the limits message replaces the number
    // message.
    field(*sheet, "Padding in seconds")->setText("2.5");
    EXPECT_TRUE(showsText(*sheet, kLimitsText));
    field(*sheet, "Padding in seconds")->setText("0.15");
    EXPECT_FALSE(showsText(*sheet, kLimitsText));
    EXPECT_TRUE(button(*sheet, "Analyze")->isEnabled());
}

// With a threshold of -35 and padding of 0.15, the 3–6 s silence gives a first clip ending near 3
// + 0.15 = 3.15 and a second starting near 6 − 0.15 = 5.85. The 0.1 tolerance leaves room for
// where detection places the edges.
TEST_F(SilenceSuggestionsSheet, SuggestsTheSoundOnEitherSideOfTheSilence)
{
    auto sheet = makeSheet(clips().gap);
    button(*sheet, "Analyze")->click();
    ASSERT_TRUE(sheet->request());
    // While running, the fields and Analyze are disabled and Cancel is enabled.
    EXPECT_TRUE(showsText(*sheet, "Analyzing the complete audio track\u2026"));
    EXPECT_FALSE(field(*sheet, "Minimum clip length in seconds")->isEnabled());
    EXPECT_FALSE(button(*sheet, "Analyze")->isEnabled());
    EXPECT_TRUE(button(*sheet, "Cancel")->isEnabled());
    ASSERT_TRUE(settled(*sheet));

    // If there are no suggestions, the sheet's message is printed to explain why.
    ASSERT_TRUE(sheet->suggestions()) << sheet->message().value_or("");
    const auto clipsFound = *sheet->suggestions();
    ASSERT_EQ(clipsFound.size(), 2u);
    EXPECT_EQ(clipsFound[0].name, "Suggested 1");
    EXPECT_EQ(clipsFound[1].name, "Suggested 2");
    // Only the first clip's end and the second clip's start must be set. A missing start is shown
    // as 0 in the list line built below.
    ASSERT_TRUE(clipsFound[0].trim.end && clipsFound[1].trim.start);
    EXPECT_NEAR(std::stod(*clipsFound[0].trim.end), 3.15, 0.1);
    EXPECT_NEAR(std::stod(*clipsFound[1].trim.start), 5.85, 0.1);
    EXPECT_TRUE(sheet->findChild<QScrollArea*>()->isVisibleTo(sheet.get()));
    const QString firstLine = QString::fromStdString("Suggested 1: " + clipsFound[0].trim.start.value_or("0") + " to "
                                                     + *clipsFound[0].trim.end + " seconds");
    EXPECT_TRUE(showsText(*sheet, firstLine)) << firstLine.toStdString();
    // After a result the button carries the count; after an edit it goes back to "Use clips".
    ASSERT_TRUE(button(*sheet, "Use 2 clips"));
    EXPECT_TRUE(button(*sheet, "Use 2 clips")->isEnabled());
    EXPECT_TRUE(field(*sheet, "Minimum clip length in seconds")->isEnabled());
    // Lets the layout grow to the list before the screenshot is saved to the artifacts directory.
    QCoreApplication::processEvents(); // the sheet grows to its list
    sheet->grab().save(QString::fromStdString((test::artifacts() / "trim-silence-suggestions.png").string()));

    // Any edit, even one that lands on the same values, takes the suggestions away.
    field(*sheet, "Quiet threshold in decibels")->setText("-35.0");
    ASSERT_TRUE(button(*sheet, "Use clips"));
    EXPECT_FALSE(button(*sheet, "Use clips")->isEnabled());
    EXPECT_FALSE(sheet->suggestions());
    EXPECT_TRUE(used.empty());

    button(*sheet, "Analyze")->click();
    ASSERT_TRUE(settled(*sheet));
    // Return in a field acts as Use. It passes the two clips to the callback once and dismisses
    // the sheet.
    QTest::keyClick(field(*sheet, "Padding in seconds"), Qt::Key_Return);
    ASSERT_EQ(used.size(), 1u);
    EXPECT_EQ(used[0].size(), 2u);
    EXPECT_EQ(used[0][0].trim, clipsFound[0].trim);
    EXPECT_EQ(dismissed, 1);

    const auto lines = log.lines("suggestions");
    // Each press logs a started line and a succeeded line, the success carries count=2, and each
    // press gets its own id.
    EXPECT_EQ(log.outcomes("suggestions"), (std::vector<std::string>{"started", "succeeded", "started", "succeeded"}));
    EXPECT_NE(lines[1].find("count=2"), std::string::npos);
    EXPECT_NE(test::TrimToolLog::idOf(lines[0]), test::TrimToolLog::idOf(lines[2])) << "a new id per press";
}

TEST_F(SilenceSuggestionsSheet, EmptyOrFailedAnalysesOfferNothingToUse)
{
    struct Case {
        const char* name;
        fs::path source;
        const char* shown;
        const char* use;
        const char* outcome;
    };
    // The silent clip succeeds with zero clips, so its button reads "Use 0 clips". The clip
    // without audio fails with a message and keeps the plain "Use clips" label.
    const Case cases[] = {
        {"silent audio", clips().silent,
         "No keep clips were found. This source may be silent with these settings.", "Use 0 clips", "succeeded"},
        {"no audio", clips().videoOnly, "Suggestions need a video with audio and a known length of at most six hours.",
         "Use clips", "failed"},
    };
    // Every case gets a new sheet but shares the fixture's used vector, which must stay empty
    // through both cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sheet = makeSheet(c.source);
        button(*sheet, "Analyze")->click();
        ASSERT_TRUE(settled(*sheet));
        EXPECT_TRUE(showsText(*sheet, c.shown)) << sheet->message().value_or("");
        ASSERT_TRUE(button(*sheet, c.use));
        EXPECT_FALSE(button(*sheet, c.use)->isEnabled());
        EXPECT_TRUE(field(*sheet, "Padding in seconds")->isEnabled());
        // Return must not hand over anything when there is nothing usable.
        QTest::keyClick(field(*sheet, "Padding in seconds"), Qt::Key_Return);
        EXPECT_TRUE(used.empty());
        EXPECT_EQ(log.outcomes("suggestions").back(), c.outcome);
    }
}

TEST_F(SilenceSuggestionsSheet, CancelAnalysisStopsAChildThatIgnoresSigterm)
{
    test::TempDir dir;
    const fs::path ready = dir / "ready";
    // The fake ffprobe ignores SIGTERM and creates the ready file once it is running.
    const fs::path ffprobe =
        test::installFakeTool(dir / "ffprobe", test::FakeToolMode::ignoreTerm, {"--ready", ready.string()});
    auto tools = test::helperTools();
    tools.ffprobe = ffprobe;
    auto sheet = makeSheet(clips().gap, tools);
    button(*sheet, "Analyze")->click();
    // Waits until the child really runs, so Cancel acts on a live process rather than before it
    // starts.
    ASSERT_TRUE(test::waitForFile(ready));
    button(*sheet, "Cancel analysis")->click();

    // The sheet resets at once, before the child has actually exited.
    EXPECT_FALSE(sheet->request());
    EXPECT_FALSE(showsText(*sheet, "Analyzing the complete audio track\u2026"));
    EXPECT_TRUE(field(*sheet, "Padding in seconds")->isEnabled());
    // The child goes away only because a kill follows the grace period after the ignored SIGTERM.
    ASSERT_TRUE(QTest::qWaitFor([&] { return test::childProcesses().empty(); }, 30'000))
        << "SIGKILL follows the grace";
    // The cancelled line can arrive after the child exits, so the test waits for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.lines("suggestions").size() == 2; }, 30'000));
    // Runs any late delivery from the stopped analysis, which must still leave no message and no
    // suggestions.
    QCoreApplication::processEvents();
    EXPECT_EQ(log.outcomes("suggestions"), (std::vector<std::string>{"started", "cancelled"}));
    EXPECT_FALSE(sheet->message()) << "a cancelled analysis shows no error";
    EXPECT_FALSE(sheet->suggestions());
}

TEST_F(SilenceSuggestionsSheet, ClosingTheSheetStopsItsAnalysis)
{
    test::TempDir dir;
    const fs::path ready = dir / "ready";
    auto tools = test::helperTools();
    // This time ffmpeg is faked, so the analysis is stopped during its scan rather than during the
    // probe.
    tools.ffmpeg =
        test::installFakeTool(dir / "ffmpeg", test::FakeToolMode::ignoreTerm, {"--ready", ready.string()});
    auto sheet = makeSheet(clips().gap, tools);
    button(*sheet, "Analyze")->click();
    ASSERT_TRUE(test::waitForFile(ready)) << "the scan's ffmpeg started";
    // Escape on the focused Cancel button dismisses the sheet.
    QTest::keyClick(button(*sheet, "Cancel"), Qt::Key_Escape); // the fields are disabled meanwhile
    EXPECT_EQ(dismissed, 1);
    sheet.reset();
    // No wait here: destroying the sheet must already have ended the child.
    EXPECT_EQ(test::childProcesses(), std::vector<int>{});
    EXPECT_TRUE(used.empty());
    EXPECT_EQ(log.outcomes("suggestions"), (std::vector<std::string>{"started", "cancelled"}));
}

} // namespace
} // namespace kestrova::app
