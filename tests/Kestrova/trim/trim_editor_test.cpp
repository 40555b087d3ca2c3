// The trim editor's rows without widgets: where it starts, selecting a row, setting a side from
// the playhead, the field bindings and every undoable step through the window's undo group.
#include "tests/Kestrova/trim/trim_editor_fixture.h"
#include "tests/Kestrova/trim/trim_editor_test_peer.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QSignalSpy>
#include <QUndoCommand>

#include <cmath>

namespace kestrova::app {
namespace {

using namespace fakes;
using engine::Trim;

// Start and end texts of each row in order, ignoring ids and names.
std::vector<std::pair<std::string, std::string>> rowTexts(const TrimEditor& editor)
{
    std::vector<std::pair<std::string, std::string>> texts;
    for (const auto& row : editor.clips())
        texts.emplace_back(row.start, row.end);
    return texts;
}

TEST(TrimEditorStart, RowsModeAndBatchFollowingComeFromTheRequest)
{
    const auto a = clip("0", "10", "Intro");
    const auto b = clip("", "20");
    const auto c = clip("30", "", "Outro");
    struct Case {
        const char* what;
        TrimEditorRequest request;
        // Expected rows with an empty id take whatever id the editor made.
        std::vector<ClipDraft> rows; // ids checked only where the request brings them
        bool inheritBatch;
        ClipExportMode mode;
    };
    // requestFor gives an item id but no initial trim; this is the only case expected to follow
    // the batch trim.
    TrimEditorRequest queuedPlain = requestFor("/videos/talk.mov");
    // An empty clip list, which must still open with one blank row.
    TrimEditorRequest emptyList = withClips({});
    const std::vector<Case> cases = {
        {"queued without a trim of its own", queuedPlain, {{"", "", "", ""}}, true, ClipExportMode::separate},
        {"queued with its own start", withTrim("10", std::nullopt), {{"", "10", "", ""}}, false,
         ClipExportMode::separate},
        {"not queued, no batch trim", withTrim(std::nullopt, std::nullopt), {{"", "", "", ""}}, false,
         ClipExportMode::separate},
        {"a clip list", withClips({a, b, c}, ClipExportMode::keep),
         {{a.id, "0", "10", "Intro"}, {b.id, "", "20", ""}, {c.id, "30", "", "Outro"}}, false, ClipExportMode::keep},
        {"an empty list still gives one row", emptyList, {{"", "", "", ""}}, false, ClipExportMode::separate},
    };
    for (const auto& c : cases) {
        EditorRig rig(c.request);
        const TrimEditor& editor = *rig.editor;
        ASSERT_EQ(editor.clips().size(), c.rows.size()) << c.what;
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            ClipDraft expected = c.rows[i];
            // A generated id is checked for the 36-character UUID text form, then adopted so the
            // rest of the row can be compared.
            if (expected.id.empty()) {
                EXPECT_EQ(editor.clips()[i].id.size(), 36u) << c.what;
                expected.id = editor.clips()[i].id;
            }
            EXPECT_EQ(editor.clips()[i], expected) << c.what;
        }
        EXPECT_EQ(editor.selected(), 0) << c.what;
        // Only the request with no initial trim of its own starts following the batch trim; a trim
        // with both sides empty still stops it.
        EXPECT_EQ(editor.inheritBatch(), c.inheritBatch) << c.what;
        EXPECT_EQ(editor.exportMode(), c.mode) << c.what;
        EXPECT_FALSE(editor.fileMessage()) << c.what;
        EXPECT_FALSE(editor.applyFailed()) << c.what;
    }
}

TEST(TrimEditorUndo, AddClipIsNamedInTheWindowsGroupAndUndoesAndRedoes)
{
    auto request = withClips({clip("10", "20", "A")});
    EditorRig rig(request);
    TrimEditor& editor = *rig.editor;
    // A duration of 60 lets seeks to row starts inside the video happen.
    editor.setDuration(60);
    std::unique_ptr<QAction> undo(rig.group.createUndoAction(nullptr));
    std::unique_ptr<QAction> redo(rig.group.createRedoAction(nullptr));
    // After installUndoTarget the group's active stack is this editor's, so the window's Undo and
    // Redo actions act on it.
    EXPECT_EQ(rig.group.activeStack(), &editor.undoStack()) << "the shown editor's steps are the ones Undo reaches";

    const TrimEditorSnapshot before = TrimEditorTestPeer::snapshot(editor);
    editor.addClip();
    const TrimEditorSnapshot after = TrimEditorTestPeer::snapshot(editor);
    ASSERT_EQ(after.clips.size(), 2u);
    // The added row becomes the selected one.
    EXPECT_EQ(after.selected, 1);
    EXPECT_EQ(undo->text(), "Undo Add clip");
    EXPECT_TRUE(undo->isEnabled());

    // Undo restores the earlier row list and selection, pauses the player and seeks to the start
    // of the row selected again, 10 here.
    undo->trigger();
    EXPECT_EQ(TrimEditorTestPeer::snapshot(editor), before);
    EXPECT_EQ(rig.player.pauses, 1);
    EXPECT_EQ(rig.player.seeks, std::vector<double>{10.0}) << "to the start of the row selected again";
    EXPECT_EQ(redo->text(), "Redo Add clip");

    // Redo selects the added row again; its empty start is sought as 0, after a second pause.
    redo->trigger();
    EXPECT_EQ(TrimEditorTestPeer::snapshot(editor), after);
    EXPECT_EQ(rig.player.pauses, 2);
    EXPECT_EQ(rig.player.seeks, (std::vector<double>{10.0, 0.0})) << "the new empty row starts at 0";
}

TEST(TrimEditorUndo, ClosingHandsEditUndoBackToTheWindowsOwnSteps)
{
    // A group with the window's own stack already active and holding one step, standing in for the
    // main window.
    QUndoGroup group;
    QUndoStack windowSteps;
    group.addStack(&windowSteps);
    group.setActiveStack(&windowSteps);
    windowSteps.push(new QUndoCommand(QStringLiteral("Trim adjustment")));
    std::unique_ptr<QAction> undo(group.createUndoAction(nullptr));

    FakeFilePicker picker;
    FakeAnnouncer announcer;
    RecordingDiagnostics diagnostics;
    // An empty apply handler: this test never applies.
    TrimEditor editor(withTrim("1", "2"), engine::Tools{}, {}, {picker, announcer, diagnostics, &group});
    editor.installUndoTarget();
    editor.addClip();
    EXPECT_EQ(undo->text(), "Undo Add clip");
    // Closing restores the stack that was active before the editor installed its own.
    editor.tearDown();
    EXPECT_EQ(group.activeStack(), &windowSteps);
    EXPECT_EQ(undo->text(), "Undo Trim adjustment");
    // The window's single step is kept, not cleared with the editor's.
    EXPECT_EQ(windowSteps.count(), 1) << "the window's steps are not the editor's to clear";
}

TEST(TrimEditorUndo, UndoAndRedoSwapWithTheStateAsItIsWhenTheyRun)
{
    EditorRig rig(withTrim("5", std::nullopt));
    TrimEditor& editor = *rig.editor;
    editor.addClip();
    // Typing records no step; the redo must bring back what was typed, not the bare new row.
    TrimEditorTestPeer::setSelectedStartText(editor, "42");
    const TrimEditorSnapshot typed = TrimEditorTestPeer::snapshot(editor);
    // Undoing the add leaves the single original row.
    editor.undoStack().undo();
    EXPECT_EQ(editor.clips().size(), 1u);
    editor.undoStack().redo();
    // Redo brings back the state as it was just before the undo ran, typed text included, not the
    // state right after the add.
    EXPECT_EQ(TrimEditorTestPeer::snapshot(editor), typed);
}

// Each named step: one undo step under its name, undo brings back the state before, redo the
// state after.
TEST(TrimEditorUndo, EveryNamedStepUndoesAsOne)
{
    // Two chapters covering 0 to 60 seconds, the second unnamed, for the "Use chapters" case.
    std::vector<engine::MediaChapter> chapters = {{"0", "30", "Opening"}, {"30", "60", std::nullopt}};
    struct Case {
        std::string name;
        TrimEditorRequest request;
        std::function<void(EditorRig&)> step;
    };
    const std::vector<Case> cases = {
        {"Add clip", withTrim("1", "2"), [](EditorRig& r) { r.editor->addClip(); }},
        {"Remove clip", withClips({clip("0", "1"), clip("1", "2"), clip("2", "3")}),
         [](EditorRig& r) { r.editor->removeClip(); }},
        {"Use chapters", withClips({clip("1", "2", "x"), clip("3", "4")}, ClipExportMode::remove),
         [chapters](EditorRig& r) {
             // Chapters must be set before loading them as clips.
             r.editor->setChapters(chapters);
             r.editor->loadChapterClips();
         }},
        {"Select whole file", requestFor("/videos/talk.mov"), [](EditorRig& r) { r.editor->selectWholeFile(); }},
        {"Set trim start", withTrim("", "50"),
         [](EditorRig& r) {
             r.player.position = 12.5;
             r.editor->setFromPlayhead(TrimSide::start);
         }},
        {"Set trim end", withTrim("5", ""),
         [](EditorRig& r) {
             r.player.position = 60;
             r.editor->setFromPlayhead(TrimSide::end);
         }},
    };
    for (const auto& c : cases) {
        auto request = c.request;
        // Every case starts with a batch start text of 7.
        request.batchStartText = "7";
        EditorRig rig(request);
        TrimEditor& editor = *rig.editor;
        // Duration 60 is needed for the playhead cases; without a length the editor refuses with a
        // message and changes nothing.
        editor.setDuration(60);
        const TrimEditorSnapshot before = TrimEditorTestPeer::snapshot(editor);
        c.step(rig);
        const TrimEditorSnapshot after = TrimEditorTestPeer::snapshot(editor);
        // Each step must change the state, or it could not be told apart from a step that does
        // nothing.
        ASSERT_NE(after, before) << c.name;
        // One call gives exactly one undo step, even when it changes several rows, as with
        // chapters.
        ASSERT_EQ(editor.undoStack().count(), 1) << c.name;
        EXPECT_EQ(editor.undoStack().undoText().toStdString(), c.name);
        editor.undoStack().undo();
        EXPECT_EQ(TrimEditorTestPeer::snapshot(editor), before) << c.name;
        editor.undoStack().redo();
        EXPECT_EQ(TrimEditorTestPeer::snapshot(editor), after) << c.name;
    }
}

TEST(TrimEditorUndo, NoStepForAnUnchangedStateBeforeShowingOrAfterClosing)
{
    // "Select whole file" on an empty row that is its own already changes nothing.
    EditorRig rig(withTrim(std::nullopt, std::nullopt));
    TrimEditor& editor = *rig.editor;
    // Both sides empty already mean the whole file, so nothing changes and no step is pushed.
    editor.selectWholeFile();
    EXPECT_EQ(editor.undoStack().count(), 0);

    editor.addClip();
    ASSERT_EQ(editor.undoStack().count(), 1);
    // Closing clears the editor's steps and takes its stack out of the group, leaving no active
    // stack.
    editor.tearDown();
    EXPECT_EQ(editor.undoStack().count(), 0) << "steps never outlive the sheet";
    EXPECT_EQ(rig.group.activeStack(), nullptr);
    EXPECT_TRUE(rig.group.stacks().isEmpty());
    ASSERT_EQ(rig.diagnostics.events.size(), 1u);
    // The single event: the editor closed, for this request's id, with no scope and a zero count.
    EXPECT_EQ(rig.diagnostics.events[0], (TrimEditorEvent{TrimDiagnosticsOperation::editor,
                                                          TrimDiagnosticsOutcome::closed, editor.request().id,
                                                          TrimDiagnosticsScope::none, 0, std::nullopt}));
    // After closing, edits still change the rows but no longer make undo steps.
    editor.addClip();
    EXPECT_EQ(editor.clips().size(), 3u) << "the edit itself still happens";
    EXPECT_EQ(editor.undoStack().count(), 0);

    FakeFilePicker picker;
    FakeAnnouncer announcer;
    RecordingDiagnostics diagnostics;
    // A null group, as before the sheet is shown: edits still apply but no step is recorded.
    TrimEditor unshown(withTrim("1", "2"), engine::Tools{}, {}, {picker, announcer, diagnostics, nullptr});
    unshown.addClip();
    EXPECT_EQ(unshown.clips().size(), 2u);
    EXPECT_EQ(unshown.undoStack().count(), 0) << "no steps before the sheet is shown";
}

TEST(TrimEditorSelection, SelectingMovesThePlayerAndAnnouncesTheClip)
{
    EditorRig rig(withClips({clip("5", "10", "Intro"), clip("70", "80"), clip("20", "30")}));
    TrimEditor& editor = *rig.editor;
    editor.setDuration(60);
    // A name of only spaces, kept as typed and announced as is below.
    editor.setClipFieldText(editor.clips()[2].id, ClipField::name, "   ");
    QSignalSpy changed(&editor, &TrimEditor::stateChanged);

    // 0 is the row already selected, -1 and 3 lie outside the three rows; none of them selects,
    // pauses or announces.
    for (int ignored : {0, -1, 3}) {
        editor.selectClip(ignored);
        EXPECT_EQ(editor.selected(), 0);
    }
    EXPECT_TRUE(rig.announcer.texts.empty()) << "the selected row, or none, announces nothing";
    EXPECT_EQ(rig.player.pauses, 0);
    EXPECT_EQ(changed.count(), 0);

    editor.selectClip(1);
    EXPECT_EQ(editor.selected(), 1);
    EXPECT_EQ(rig.player.pauses, 1);
    // Row 1 starts at 70, past the 60-second duration: the player is paused but not sought.
    EXPECT_TRUE(rig.player.seeks.empty()) << "a start beyond the video is not sought";
    editor.selectClip(2);
    EXPECT_EQ(rig.player.seeks, std::vector<double>{20.0});
    // Rows are numbered from 1; an empty name reads "Untitled", while a name of only spaces is
    // read unchanged.
    EXPECT_EQ(rig.announcer.texts, (std::vector<std::string>{"Clip 2, Untitled", "Clip 3,    "}));
    EXPECT_GE(changed.count(), 2);
}

TEST(TrimEditorPlayhead, SetsASideOrSaysWhyNot)
{
    // A playhead that is not a number must be refused like one outside the video.
    const double nan = std::nan("");
    struct Case {
        const char* what;
        std::optional<std::string> start, end;
        std::optional<double> duration;
        // With no position the player is detached instead, so the editor has no playhead to read.
        std::optional<double> position; // none: no player
        TrimSide side;
        std::optional<std::pair<std::string, std::string>> row; // none: unchanged
        std::optional<std::string> message;
    };
    // Traced: 12.5 as start with end 10 falls after the end and is refused; 60 is a valid end but
    // not a valid start; no, zero or infinite length gives the length message; 60.5, -1, NaN or no
    // player give the playhead message.
    const std::vector<Case> cases = {
        {"start at 12.5", "", "", 60, 12.5, TrimSide::start, std::pair{"12.5", ""}, std::nullopt},
        {"start after the end", "", "10", 60, 12.5, TrimSide::start, std::nullopt, "Start must be before end."},
        {"no length", "", "", std::nullopt, 5, TrimSide::start, std::nullopt, "Video length is unavailable."},
        {"zero length", "", "", 0, 5, TrimSide::start, std::nullopt, "Video length is unavailable."},
        {"endless length", "", "", INFINITY, 5, TrimSide::end, std::nullopt, "Video length is unavailable."},
        {"end at the very end", "", "", 60, 60, TrimSide::end, std::pair{"", "60"}, std::nullopt},
        {"past the end", "", "", 60, 60.5, TrimSide::end, std::nullopt,
         "Move the playhead within this video, then try again."},
        {"before the start", "", "", 60, -1, TrimSide::start, std::nullopt,
         "Move the playhead within this video, then try again."},
        {"no time", "", "", 60, nan, TrimSide::start, std::nullopt,
         "Move the playhead within this video, then try again."},
        {"no player", "", "", 60, std::nullopt, TrimSide::start, std::nullopt,
         "Move the playhead within this video, then try again."},
        {"start at the end", "", "", 60, 60, TrimSide::start, std::nullopt, "Start must be before this video's end."},
    };
    for (const auto& c : cases) {
        EditorRig rig(withTrim(c.start, c.end));
        TrimEditor& editor = *rig.editor;
        editor.setDuration(c.duration);
        if (c.position)
            rig.player.position = *c.position;
        else
            editor.setPlayer(nullptr);
        const auto before = TrimEditorTestPeer::snapshot(editor);
        editor.setFromPlayhead(c.side);
        EXPECT_EQ(editor.fileMessage(), c.message) << c.what;
        // A changed row always comes with exactly one step; a refused request leaves the state and
        // the stack untouched.
        if (c.row) {
            EXPECT_EQ(rowTexts(editor), (std::vector{*c.row})) << c.what;
            EXPECT_EQ(editor.undoStack().count(), 1) << c.what;
        } else {
            EXPECT_EQ(TrimEditorTestPeer::snapshot(editor), before) << c.what;
            EXPECT_EQ(editor.undoStack().count(), 0) << c.what;
        }
    }
}

TEST(TrimEditorPlayhead, FromTheFollowedBatchTrimTheRowGetsBothSides)
{
    auto request = requestFor("/videos/talk.mov");
    request.batchStartText = "5";
    request.batchEndText = "20";
    EditorRig rig(request);
    TrimEditor& editor = *rig.editor;
    editor.setDuration(60);
    // The row's own texts, hidden while the batch trim is followed.
    TrimEditorTestPeer::setSelectedStartText(editor, "1"); // hidden behind the batch texts
    TrimEditorTestPeer::setSelectedEndText(editor, "2");
    rig.player.position = 15;
    // Setting a side while the batch is followed stops following and keeps the batch start 5 with
    // the playhead end 15, replacing the hidden 1 and 2.
    editor.setFromPlayhead(TrimSide::end);
    EXPECT_FALSE(editor.inheritBatch());
    EXPECT_EQ(rowTexts(editor), (std::vector<std::pair<std::string, std::string>>{{"5", "15"}}));
    EXPECT_EQ(editor.undoStack().undoText(), "Set trim end");
}

TEST(TrimEditorFields, BatchFollowingAndRemovedRowsKeepEditsOffTheRows)
{
    auto request = requestFor("/videos/talk.mov");
    request.batchStartText = "3";
    // The end field shows 9 from the batch trim, since the end text is empty.
    request.batchTrim = Trim{"3", "9"}; // the end field's text is empty: the trim gives it
    EditorRig rig(request);
    TrimEditor& editor = *rig.editor;
    const std::string row = editor.clips()[0].id;

    EXPECT_EQ(editor.trimFieldText(row, TrimSide::start), "3");
    EXPECT_EQ(editor.trimFieldText(row, TrimSide::end), "9");
    // While the batch is followed, the fields show the batch texts and typing into them leaves the
    // row unchanged.
    editor.setTrimFieldText(row, TrimSide::start, "1");
    EXPECT_EQ(editor.clips()[0].start, "") << "typing while the batch trim is followed is dropped";
    EXPECT_EQ(editor.trimFieldText(row, TrimSide::start), "3");

    editor.setInheritBatch(false);
    editor.setTrimFieldText(row, TrimSide::start, "1");
    EXPECT_EQ(editor.clips()[0].start, "1");

    editor.addClip();
    const std::string added = editor.clips()[1].id;
    editor.setClipFieldText(added, ClipField::name, "B");
    // Removes the selected row, which is the one just added.
    editor.removeClip();
    // A removed row's field reads as empty.
    EXPECT_EQ(TrimEditorTestPeer::clipFieldText(editor, added, ClipField::name), "");
    // Writing through a removed row's id changes no other row.
    editor.setClipFieldText(added, ClipField::start, "7");
    EXPECT_EQ(rowTexts(editor), (std::vector<std::pair<std::string, std::string>>{{"1", ""}}))
        << "a binding of a removed row writes nowhere";
    EXPECT_EQ(editor.clips()[0].name, "");
}

TEST(TrimEditorFields, BatchLabel)
{
    struct Case {
        std::string start, end;
        std::optional<double> duration;
        std::string label;
    };
    // Traced: 30 to 10 is inverted and gets the invalid-range label; blank or empty texts mean the
    // whole file; an end of 1:30 is 90 seconds, shown as "start–1:30" without a length but invalid
    // against a 60-second video.
    const std::vector<Case> cases = {
        {"30", "10", 60, "invalid range — fix it in the main window"},
        {"", "", 60, "whole file"},
        {" ", "", std::nullopt, "whole file"},
        {"10", "", 60, "10–end"},
        {"", "1:30", std::nullopt, "start–1:30"},
        {"", "1:30", 60, "invalid range — fix it in the main window"},
    };
    for (const auto& c : cases) {
        auto request = requestFor("/videos/talk.mov");
        request.batchStartText = c.start;
        request.batchEndText = c.end;
        EditorRig rig(request);
        rig.editor->setDuration(c.duration);
        EXPECT_EQ(rig.editor->batchTrimLabel(), c.label) << c.start << "|" << c.end;
    }
}

TEST(TrimEditorFields, ReplaceClipsTakesIdsTextsAndNamesAndStartsOver)
{
    EditorRig rig(withClips({clip("1", "2"), clip("3", "4")}, ClipExportMode::remove));
    TrimEditor& editor = *rig.editor;
    editor.selectClip(1);
    editor.setInheritBatch(true);
    // New rows with their own ids, including empty sides, to check that ids, texts and names are
    // all taken over.
    const std::vector<engine::ClipSelection> clips = {clip("", "5", "One"), clip("5", "10"), clip("10", "", "Three")};
    TrimEditorTestPeer::replaceClips(editor, clips);
    ASSERT_EQ(editor.clips().size(), 3u);
    EXPECT_EQ(editor.clips()[0], (ClipDraft{clips[0].id, "", "5", "One"}));
    EXPECT_EQ(editor.clips()[2], (ClipDraft{clips[2].id, "10", "", "Three"}));
    // Replacing starts over: the first row is selected, the mode returns to separate and the batch
    // is no longer followed, whatever was set before.
    EXPECT_EQ(editor.selected(), 0);
    EXPECT_EQ(editor.exportMode(), ClipExportMode::separate);
    EXPECT_FALSE(editor.inheritBatch());
}

} // namespace
} // namespace kestrova::app
