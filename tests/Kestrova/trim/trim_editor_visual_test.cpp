// The trim editor's two ways of editing a range, without widgets: when visual editing starts by
// itself, what a confirmed or cancelled visual trim does, the switch to detailed editing, the
// steps the tools and sheets hand back, and the sheet's sizes.
#include "Kestrova/trim/trim_editor_sheet.h"
#include "Kestrova/trim/split_clip_editor.h"
#include "tests/Kestrova/trim/trim_editor_fixture.h"
#include "tests/Kestrova/trim/trim_editor_test_peer.h"

#include <gtest/gtest.h>

#include <functional>

namespace kestrova::app {
namespace {

using namespace fakes;

// Each case gets a fresh rig, so the one automatic start is checked from a new editor every time.
TEST(TrimEditorVisual, StartsByItselfOnlyAtTheFirstReadyReportOfAnUneditedValidRange)
{
    // A case names what was done before the preview first became ready, and whether that first
    // ready report opened the handles.
    struct Case {
        const char* what;
        TrimEditorRequest request;
        std::function<void(TrimEditor&)> before; // what happens before the first ready report
        bool starts;
    };
    // The ready report below gives a length of 10, so an end of "30" falls outside it. "8" before
    // "2" and the unreadable "abc" fail as ranges. Typing, choosing another clip, toggling batch
    // or changing export all count as edits that block the start. A not-ready report does not use
    // the start up.
    const std::vector<Case> cases = {
        {"valid own range", withTrim("2", "8"), {}, true},
        {"whole file", withTrim(std::nullopt, std::nullopt), {}, true},
        {"a field typed first", withTrim("2", "8"), [](TrimEditor& e) { TrimEditorTestPeer::setSelectedStartText(e, "3"); }, false},
        {"another clip chosen first", withClips({clip("0", "1"), clip("2", "3")}),
         [](TrimEditor& e) { e.selectClip(1); }, false},
        {"batch toggled first", withTrim("2", "8"), [](TrimEditor& e) { e.setInheritBatch(true); }, false},
        {"export changed first", withTrim("2", "8"), [](TrimEditor& e) { e.setExportMode(ClipExportMode::keep); },
         false},
        {"start not before end", withTrim("8", "2"), {}, false},
        {"end past the length", withTrim("2", "30"), {}, false},
        {"unreadable start", withTrim("abc", "8"), {}, false},
        {"a not-ready report first changes nothing",
         withTrim("2", "8"), [](TrimEditor& e) { e.previewReadinessChanged(false, std::nullopt, 10); }, true},
    };
    for (const auto& c : cases) {
        EditorRig rig(c.request);
        TrimEditor& e = *rig.editor;
        // Cases with nothing to do leave before empty, and calling an empty std::function throws,
        // so it is checked first.
        if (c.before)
            c.before(e);
        e.previewReadinessChanged(true, std::nullopt, 10);
        EXPECT_EQ(e.trimmingVisually(), c.starts) << c.what;
        // trimRequest is 1 exactly when the handles opened, and stays 0 otherwise.
        EXPECT_EQ(e.trimRequest(), c.starts ? 1 : 0) << c.what;
        // Whether the handles opened or not, the first ready report settles the pending automatic
        // start.
        EXPECT_FALSE(TrimEditorTestPeer::automaticVisualTrimPending(e)) << c.what;
        EXPECT_TRUE(e.previewReady()) << c.what;
        // Never a second time by itself; "Edit visually" always opens the handles.
        e.visualTrimFinished(std::nullopt);
        // After a cancel, a second ready report does not reopen the handles.
        e.previewReadinessChanged(true, std::nullopt, 10);
        EXPECT_FALSE(e.trimmingVisually()) << c.what;
        // An explicit request opens them even for the ranges that failed the automatic start.
        e.beginVisualTrim();
        EXPECT_TRUE(e.trimmingVisually()) << c.what;
    }
}

TEST(TrimEditorVisual, AConfirmedTrimIsOneStepAndACancelNone)
{
    EditorRig rig(requestFor("/videos/talk.mov")); // follows the batch trim
    TrimEditor& e = *rig.editor;
    // A length of 10 lets the first ready report check the inherited range.
    e.setDuration(10);
    e.previewReadinessChanged(true, std::nullopt, 10);
    ASSERT_TRUE(e.trimmingVisually());
    EXPECT_FALSE(e.canApply()) << "Apply waits for the handles";

    // An empty result is a cancel: it leaves the batch setting as it was and pushes no undo step.
    e.visualTrimFinished(std::nullopt);
    EXPECT_FALSE(e.trimmingVisually());
    EXPECT_TRUE(e.inheritBatch()) << "Cancel changes nothing";
    EXPECT_EQ(e.undoStack().count(), 0);

    e.beginVisualTrim();
    // A confirmed range is written into the selected row as given, turns batch inheritance off and
    // becomes one undo step named "Visual trim".
    e.visualTrimFinished(engine::Trim{"2.5", "7"});
    EXPECT_FALSE(e.trimmingVisually());
    EXPECT_FALSE(e.inheritBatch());
    EXPECT_EQ(TrimEditorTestPeer::selectedStartText(e), "2.5");
    EXPECT_EQ(TrimEditorTestPeer::selectedEndText(e), "7");
    ASSERT_EQ(e.undoStack().count(), 1);
    EXPECT_EQ(e.undoStack().undoText(), "Visual trim");
    // Undoing that step restores both the batch setting and the empty start text.
    e.undoStack().undo();
    EXPECT_TRUE(e.inheritBatch());
    EXPECT_EQ(TrimEditorTestPeer::selectedStartText(e), "");
}

TEST(TrimEditorVisual, SwitchingToDetailedEditingOpensTheClipEditorAndStartsNoTrimAgain)
{
    EditorRig rig(withTrim("2", "8"));
    TrimEditor& e = *rig.editor;
    e.previewReadinessChanged(true, std::nullopt, 10);
    ASSERT_TRUE(e.trimmingVisually());
    // Leaving drops previewReady and sets trimRequest back to 0, because a new preview will
    // report. The row keeps its range and more options are shown.
    e.leaveVisualTrim();
    EXPECT_FALSE(e.trimmingVisually());
    EXPECT_FALSE(e.previewReady()) << "until the new preview reports";
    EXPECT_EQ(e.trimRequest(), 0);
    EXPECT_TRUE(e.showMoreOptions());
    EXPECT_EQ(TrimEditorTestPeer::selectedStartText(e), "2") << "the last confirmed range stays";
    // The automatic start was already used, so this report only marks the preview ready.
    e.previewReadinessChanged(true, std::nullopt, 10);
    EXPECT_TRUE(e.previewReady());
    EXPECT_FALSE(e.trimmingVisually());
}

TEST(TrimEditorVisual, ToolsAndSheetsHandBackNamedSteps)
{
    // Splitting 65 seconds at 30 gives the three parts that the split and suggestion cases expect
    // as rows. The dereference assumes split returns a value here.
    const auto parts = *engine::ClipSelection::split(65.0, 30.0, std::nullopt);
    struct Case {
        const char* name;
        std::function<void(TrimEditor&)> run;
        std::size_t rows;
    };
    // Each case name is also the undo text its step must carry.
    const std::vector<Case> cases = {
        {"Set trim start", [](TrimEditor& e) { e.setTrimEdge(TrimSide::start, 1.5); }, 1},
        {"Set trim end", [](TrimEditor& e) { e.setTrimEdge(TrimSide::end, 9); }, 1},
        {"Split clips", [&](TrimEditor& e) { e.splitClips(parts); }, 3},
        {"Use suggested clips", [&](TrimEditor& e) { e.useSuggestions(parts); }, 3},
    };
    for (const auto& c : cases) {
        EditorRig rig(requestFor("/videos/talk.mov"));
        TrimEditor& e = *rig.editor;
        // A length of 65 matches the parts. Every case starts from one row that follows the batch
        // trim.
        e.setDuration(65);
        c.run(e);
        EXPECT_EQ(e.clips().size(), c.rows) << c.name;
        EXPECT_FALSE(e.inheritBatch()) << c.name;
        ASSERT_EQ(e.undoStack().count(), 1) << c.name;
        EXPECT_EQ(e.undoStack().undoText().toStdString(), c.name);
        // One undo returns to that single row, inheriting the batch.
        e.undoStack().undo();
        EXPECT_EQ(e.clips().size(), 1u) << c.name;
        EXPECT_TRUE(e.inheritBatch()) << c.name;
    }
    EditorRig rig(requestFor("/videos/talk.mov"));
    // The edge value 1.5 becomes the start text "1.5". Loading suggestions afterwards also leaves
    // a message for the file.
    rig.editor->setTrimEdge(TrimSide::start, 1.5);
    EXPECT_EQ(TrimEditorTestPeer::selectedStartText(*rig.editor), "1.5");
    rig.editor->useSuggestions(parts);
    EXPECT_EQ(rig.editor->fileMessage(), "Suggested keep clips loaded. Review them before Apply.");
}

TEST(TrimEditorVisual, JoinedSummaryCountsTheKeptSeconds)
{
    // In keep mode the two clips keep 10 and 5 seconds, which sum to the 15 below once a length of
    // 100 is known.
    EditorRig rig(withClips({clip("0", "10"), clip("20", "25")}, ClipExportMode::keep));
    rig.editor->setDuration(100);
    EXPECT_DOUBLE_EQ(rig.editor->keptSeconds(), 15);
    // With the length cleared, nothing is summed and the result is 0.
    rig.editor->setDuration(std::nullopt);
    EXPECT_DOUBLE_EQ(rig.editor->keptSeconds(), 0) << "no join without a length";
}

TEST(TrimEditorSheetSize, FollowsTheScaleAndTheScreen)
{
    // A 1280 by 800 screen fits the 1.5 scale's 900 by 680. With no screen, scale 1 gives 600 by
    // 680. A 640 by 500 screen shrinks both sides to 520 by 380.
    EXPECT_EQ(TrimEditorSheet::sheetSize(1.5, QRect(0, 0, 1280, 800)), QSize(900, 680));
    EXPECT_EQ(TrimEditorSheet::sheetSize(1.0, std::nullopt), QSize(600, 680));
    EXPECT_EQ(TrimEditorSheet::sheetSize(1.0, QRect(0, 0, 640, 500)), QSize(520, 380));
    struct Case { double scale; int offered; int height; };
    // The five cases agree with the offered height less 215 per unit of scale, kept between 120
    // and 320 per unit. At scale 1, 300 − 215 = 85 rises to 120 and 800 − 215 = 585 falls to 320.
    // At scale 2, 900 − 430 = 470 stays as it is.
    for (auto c : {Case{1, 500, 285}, Case{1, 300, 120}, Case{1, 800, 320}, Case{2, 900, 470}, Case{2, 500, 240}}) {
        EXPECT_EQ(TrimEditorSheet::previewHeight(c.scale, c.offered), c.height) << c.offered;
    }
    // The split sheet's width is checked on its own, at three scales, with and without a screen.
    EXPECT_EQ(SplitClipEditor::sheetWidth(1.0, QRect(0, 0, 1280, 800)), 480);
    EXPECT_EQ(SplitClipEditor::sheetWidth(2.0, QRect(0, 0, 800, 600)), 640);
    EXPECT_EQ(SplitClipEditor::sheetWidth(3.0, std::nullopt), 1040);
}

} // namespace
} // namespace kestrova::app
