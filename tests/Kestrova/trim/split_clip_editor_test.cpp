// The split sheet: what each text gives on a known or missing length, and the sheet following
// its fields, with Use handing the listed clips back.
#include "Kestrova/trim/split_clip_editor.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace kestrova::app {
namespace {

using Invalid = engine::ClipSelection::Invalid;

// One row of the table. byCount chooses which of the two fields the text goes into, and a missing
// duration stands for an unknown video length. ranges holds the expected start and end strings,
// which are written with six decimals, and it is left empty whenever error names the expected
// failure.
struct Case {
    const char* what;
    bool byCount;
    const char* text;
    std::optional<double> duration;
    std::vector<std::pair<std::string, std::string>> ranges; // empty: the error below
    std::optional<Invalid> error;
};

TEST(SplitWholeFile, ReadsTheTextThenSplits)
{
    // The cases are traced by hand. 30 s of 65 gives 0–30, 30–60 and a shorter 60–65 piece. Three
    // of 10 gives pieces 3.333333… long, cut after six decimals, so the middle bound reads
    // 6.666666 rather than 6.666667. One-second pieces of 600 s would make 600 clips, so seconds
    // mode fails on count as well. An unreadable text is reported before the missing length.
    const std::vector<Case> cases = {
        {"30 s of 65", false, "30", 65,
         {{"0.000000", "30.000000"}, {"30.000000", "60.000000"}, {"60.000000", "65.000000"}}, {}},
        {"two of 65", true, "2", 65, {{"0.000000", "32.500000"}, {"32.500000", "65.000000"}}, {}},
        {"three of 10, rounded down", true, "3", 10,
         {{"0.000000", "3.333333"}, {"3.333333", "6.666666"}, {"6.666666", "10.000000"}}, {}},
        {"longer than the file", false, "100", 10, {{"0.000000", "10.000000"}}, {}},
        {"an exponent", false, "1e1", 25, {{"0.000000", "10.000000"}, {"10.000000", "20.000000"},
                                             {"20.000000", "25.000000"}}, {}},
        {"a plus sign", true, "+1", 10, {{"0.000000", "10.000000"}}, {}},
        {"600 clips", false, "1", 600, {}, Invalid::count},
        {"a blank before", false, " 30", 65, {}, Invalid::interval},
        {"a blank after", false, "30 ", 65, {}, Invalid::interval},
        {"letters", false, "ten", 65, {}, Invalid::interval},
        {"empty seconds", false, "", 65, {}, Invalid::interval},
        {"zero seconds", false, "0", 65, {}, Invalid::interval},
        {"infinite", false, "inf", 65, {}, Invalid::interval},
        {"empty count", true, "", 65, {}, Invalid::count},
        {"a blank count", true, " 3", 65, {}, Invalid::count},
        {"two signs", true, "+-3", 65, {}, Invalid::count},
        {"zero clips", true, "0", 65, {}, Invalid::count},
        {"501 clips", true, "501", 1000, {}, Invalid::count},
        {"overflowing count", true, "99999999999999999999", 65, {}, Invalid::count},
        {"no length, seconds", false, "30", std::nullopt, {}, Invalid::duration},
        {"no length, count", true, "2", std::nullopt, {}, Invalid::duration},
        {"unreadable before no length", false, "x", std::nullopt, {}, Invalid::interval},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The field that is not under test gets a readable value ("30" seconds or "2" clips), so
        // any failure comes only from the text being tested.
        const auto result = splitWholeFile(c.byCount, c.byCount ? "30" : c.text, c.byCount ? c.text : "2", c.duration);
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(result);
        // ASSERT stops the case before the loop indexes past a result that is too short.
        ASSERT_EQ(result->size(), c.ranges.size());
        for (std::size_t i = 0; i < c.ranges.size(); ++i) {
            EXPECT_EQ((*result)[i].trim.start.value_or(""), c.ranges[i].first);
            EXPECT_EQ((*result)[i].trim.end.value_or(""), c.ranges[i].second);
            // Each piece is named "Part " plus its 1-based position.
            EXPECT_EQ((*result)[i].name, "Part " + std::to_string(i + 1));
        }
    }
}

TEST(SplitClipEditorSheet, ListsLiveAndUseHandsTheClipsBack)
{
    std::vector<engine::ClipSelection> taken;
    // A 65-second length with the default 30 seconds gives 3 clips. The callback copies whatever
    // list it is handed into taken, so the test can see what Use delivered.
    SplitClipEditor sheet(65.0, [&](const auto& clips) { taken = clips; }, 1.0, QRect(0, 0, 1280, 800));
    EXPECT_EQ(sheet.useButton()->text(), "Use 3 clips");
    EXPECT_EQ(sheet.summaryLabel()->text(), "3 clips. This replaces the current clip list when accepted.");
    // Count mode starts from "2", which for 65 s means two 32.5-second clips.
    sheet.setByCount(true);
    EXPECT_EQ(sheet.countField()->text(), "2");
    EXPECT_EQ(sheet.useButton()->text(), "Use 2 clips");
    sheet.countField()->setText(QStringLiteral("1"));
    // A single clip uses the singular "clip" in both the button and the summary.
    EXPECT_EQ(sheet.useButton()->text(), "Use 1 clip");
    EXPECT_EQ(sheet.summaryLabel()->text(), "1 clip. This replaces the current clip list when accepted.");
    // An unreadable count disables Use, drops the number from the button and names the allowed
    // range of 1 to 500.
    sheet.countField()->setText(QStringLiteral("x"));
    EXPECT_FALSE(sheet.useButton()->isEnabled());
    EXPECT_EQ(sheet.useButton()->text(), "Use clips");
    EXPECT_EQ(sheet.errorLabel()->text(), "Choose between 1 and 500 clips.");
    // Accepting while the count is unreadable must not call the callback.
    sheet.acceptClips();
    EXPECT_TRUE(taken.empty()) << "nothing to use";
    // Going back to seconds still finds "30", so accepting now hands over 3 clips. splitResult
    // matches what the callback received, and the dialog ends as Accepted.
    sheet.setByCount(false);
    EXPECT_EQ(sheet.secondsField()->text(), "30") << "each mode keeps its text";
    sheet.acceptClips();
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(*sheet.splitResult(), taken);
    EXPECT_EQ(sheet.QDialog::result(), QDialog::Accepted);
}

TEST(SplitClipEditorSheet, WithoutALengthShowsWhyAndCancelTakesNothing)
{
    bool called = false;
    // No video length and no screen rectangle are given, so the sheet has nothing it can split.
    SplitClipEditor sheet(std::nullopt, [&](const auto&) { called = true; }, 1.0, std::nullopt);
    EXPECT_EQ(sheet.errorLabel()->text(),
              "Splitting needs a known, finite video length of at least one microsecond.");
    EXPECT_FALSE(sheet.useButton()->isEnabled());
    // Return is pressed while Use is disabled, and then the sheet is rejected. The callback must
    // not run on either path.
    QTest::keyClick(&sheet, Qt::Key_Return);
    sheet.reject();
    EXPECT_FALSE(called);
}

} // namespace
} // namespace kestrova::app
