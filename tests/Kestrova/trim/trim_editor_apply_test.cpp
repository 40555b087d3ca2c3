// What Apply hands to the queue for each kind of edit, the log line it leaves, what blocks it,
// and a queue that refuses or answers late.
#include "tests/Kestrova/trim/trim_editor_fixture.h"

#include "Kestrova/queue/queue_model.h"
#include "tests/Kestrova/queue/queue_model_test_peer.h"
#include "tests/Kestrova/trim/trim_editor_test_peer.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace kestrova::app {
namespace {

using namespace fakes;
using engine::Trim;
using Scope = TrimDiagnosticsScope;

// The texts the user types into one row's start, end and name fields.
struct Row {
    std::string start, end, name;
};

// An editor over these rows, typed in as the user would (names are not normalised).
std::unique_ptr<EditorRig> rigFor(const std::vector<Row>& rows, ClipExportMode mode, bool answerAtOnce = true,
                                  bool accepted = true)
{
    // Each row first starts blank and is then filled through setClipFieldText. This makes every
    // value pass through the editor's own editing path, including its handling of blanks around
    // times.
    auto request = requestFor("/videos/talk.mov");
    request.initialMode = mode;
    std::vector<engine::ClipSelection> clips;
    for (std::size_t i = 0; i < rows.size(); ++i)
        clips.push_back(clip("", "", ""));
    request.initialClips = clips;
    // answerAtOnce and accepted go unchanged to EditorRig, which uses them to shape how the fake
    // queue answers.
    auto rig = std::make_unique<EditorRig>(request, answerAtOnce, accepted);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string id = rig->editor->clips()[i].id;
        rig->editor->setClipFieldText(id, ClipField::start, rows[i].start);
        rig->editor->setClipFieldText(id, ClipField::end, rows[i].end);
        rig->editor->setClipFieldText(id, ClipField::name, rows[i].name);
    }
    return rig;
}

TEST(TrimEditorApply, DecisionTable)
{
    // inherit is passed to setInheritBatch, and selected is the row index chosen before Apply.
    // trim is the trim expected to reach the queue, and clips is the expected list size or nullopt
    // when no list is passed. scope and count are the expected fields of the single diagnostics
    // event.
    struct Case {
        const char* what;
        bool inherit;
        ClipExportMode mode;
        std::vector<Row> rows;
        int selected;
        std::optional<double> duration;
        std::optional<Trim> trim;
        std::optional<std::size_t> clips; // how many clips are passed
        Scope scope;
        std::int64_t count;
    };
    const auto separate = ClipExportMode::separate;
    // A single row without a name goes out as a trim only, with file scope. Naming it turns it
    // into a list of one. A name made only of spaces counts as no name. With three rows and row 1
    // selected, " 6 " is passed as Trim{"6","9"}. Following the batch passes no trim at all, but a
    // remove-mode list still goes through.
    const std::vector<Case> cases = {
        {"one unnamed row is the file's trim", false, separate, {{"10", "", ""}}, 0, 120, Trim{"10", std::nullopt},
         std::nullopt, Scope::file, 1},
        {"one named row is a list of one", false, separate, {{"10", "", "Intro"}}, 0, 120, Trim{"10", std::nullopt},
         1, Scope::clips, 1},
        {"a name of spaces is no name", false, separate, {{"10", "", "   "}}, 0, 120, Trim{"10", std::nullopt},
         std::nullopt, Scope::file, 1},
        {"several rows pass the selected one as the trim", false, separate,
         {{"0", "5", ""}, {" 6 ", "9", ""}, {"10", "12", "c"}}, 1, 120, Trim{"6", "9"}, 3, Scope::clips, 3},
        {"kept ranges", false, ClipExportMode::keep, {{"10", "20", ""}, {"30", "40", ""}}, 0, 100, Trim{"10", "20"},
         2, Scope::clips, 2},
        {"removed ranges", false, ClipExportMode::remove, {{"10", "20", ""}}, 0, 100, Trim{"10", "20"}, 1,
         Scope::clips, 1},
        {"the whole file is a trim with neither side", false, separate, {{"", "", ""}}, 0, 120, Trim{}, std::nullopt,
         Scope::file, 1},
        {"separate clips need no length", false, separate, {{"1", "2", "a"}, {"3", "", "b"}}, 0, std::nullopt,
         Trim{"1", "2"}, 2, Scope::clips, 2},
        {"following the batch passes no trim", true, separate, {{"10", "20", ""}}, 0, 120, std::nullopt,
         std::nullopt, Scope::batch, 1},
        {"following the batch with a list", true, ClipExportMode::remove, {{"10", "20", ""}, {"30", "", ""}}, 0,
         std::nullopt, std::nullopt, 2, Scope::batch, 2},
    };
    for (const auto& c : cases) {
        auto owner = rigFor(c.rows, c.mode);
        EditorRig& rig = *owner;
        TrimEditor& editor = *rig.editor;
        // The length is set first, so rows are checked against it before selection and batch
        // following change.
        editor.setDuration(c.duration);
        editor.selectClip(c.selected);
        editor.setInheritBatch(c.inherit);
        QSignalSpy closed(&editor, &TrimEditor::closeRequested);
        // Every case is valid to begin with, so anything different at Apply comes from Apply
        // itself and not from validation.
        ASSERT_EQ(editor.validationMessage(), std::nullopt) << c.what;
        ASSERT_TRUE(editor.canApply()) << c.what;

        editor.apply();
        // Apply reaches the queue exactly once.
        ASSERT_EQ(rig.calls.size(), 1u) << c.what;
        const ApplyCall& call = rig.calls[0];
        EXPECT_EQ(call.trim, c.trim) << c.what;
        EXPECT_EQ(call.duration, c.duration) << c.what;
        EXPECT_EQ(call.mode, c.mode) << c.what;
        ASSERT_EQ(call.clips.has_value(), c.clips.has_value()) << c.what;
        if (c.clips) {
            ASSERT_EQ(call.clips->size(), *c.clips) << c.what;
            for (std::size_t i = 0; i < *c.clips; ++i) {
                // Clip ids follow the editor's rows in order, and names arrive exactly as typed.
                EXPECT_EQ(call.clips->at(i).id, editor.clips()[i].id) << c.what;
                EXPECT_EQ(call.clips->at(i).name, c.rows[i].name) << c.what;
            }
        }
        // An accepted Apply logs a single editor/succeeded event carrying the request id, the
        // scope and the row count.
        EXPECT_EQ(rig.diagnostics.events,
                  (std::vector<TrimEditorEvent>{{TrimDiagnosticsOperation::editor, TrimDiagnosticsOutcome::succeeded,
                                                 editor.request().id, c.scope, c.count, std::nullopt}}))
            << c.what;
        // Closing is requested once the queue has accepted.
        EXPECT_EQ(closed.count(), 1) << c.what;
        EXPECT_FALSE(editor.applyFailed()) << c.what;
    }
}

TEST(TrimEditorApply, BlockedWithTheReasonAndNothingHandedOn)
{
    struct Case {
        const char* what;
        ClipExportMode mode;
        std::vector<Row> rows;
        std::optional<double> duration;
        std::optional<std::string> message;
        // An optional extra step that puts the editor into a blocking state before the checks run.
        std::function<void(TrimEditor&)> also = {};
    };
    const std::string join = "Joining needs valid ranges within a known video length and must leave some video to "
                             "export, with at most 500 kept ranges.";
    // Removing 0–100 from a 100-second video leaves nothing to export, so it gets the joining
    // message. Row errors name the 1-based row they came from. Visual trimming and a keyframe
    // search block Apply without any message.
    const std::vector<Case> cases = {
        {"joining without a length", ClipExportMode::keep, {{"10", "20", ""}, {"30", "40", ""}}, std::nullopt, join},
        {"removing everything", ClipExportMode::remove, {{"0", "100", ""}}, 100, join},
        {"an inverted second row", ClipExportMode::separate, {{"1", "2", "a"}, {"50", "40", ""}}, 120,
         "Clip 2: Clip end must be after start."},
        {"an end past the video", ClipExportMode::separate, {{"10", "130", ""}}, 120,
         "Clip 1: End is after this video's length."},
        {"no time at all", ClipExportMode::separate, {{"ten", "", ""}}, 120,
         "Clip 1: Use a finite time in SS, MM:SS or HH:MM:SS format."},
        {"a start past the video", ClipExportMode::separate, {{"1", "2", "a"}, {"200", "", ""}}, 120,
         "Clip 2: Start must be before this video's end."},
        {"visual trimming", ClipExportMode::separate, {{"1", "2", ""}}, 120, std::nullopt,
         [](TrimEditor& e) { TrimEditorTestPeer::setTrimmingVisually(e, true); }},
        {"a keyframe search", ClipExportMode::separate, {{"1", "2", ""}}, 120, std::nullopt,
         [](TrimEditor& e) { e.setKeyframeSearching(true); }},
    };
    for (const auto& c : cases) {
        auto owner = rigFor(c.rows, c.mode);
        EditorRig& rig = *owner;
        TrimEditor& editor = *rig.editor;
        editor.setDuration(c.duration);
        if (c.also)
            c.also(editor);
        EXPECT_EQ(editor.validationMessage(), c.message) << c.what;
        EXPECT_FALSE(editor.canApply()) << c.what;
        // Apply is called even though canApply is false, to show that apply refuses on its own.
        editor.apply();
        EXPECT_TRUE(rig.calls.empty()) << c.what;
        EXPECT_TRUE(rig.diagnostics.events.empty()) << c.what;
        EXPECT_FALSE(editor.applyFailed()) << c.what;
    }

    // This editor has std::nullopt in the tools position (the later queue test passes
    // engine::Tools{} there), so apply must not call the queue callback.
    FakeFilePicker picker;
    FakeAnnouncer announcer;
    RecordingDiagnostics diagnostics;
    int calls = 0;
    TrimEditor noTools(withTrim("1", "2"), std::nullopt,
                       [&](auto, auto, auto, auto, auto) { ++calls; }, {picker, announcer, diagnostics, nullptr});
    noTools.apply();
    EXPECT_EQ(calls, 0) << "without the video tools nothing can be converted";
}

TEST(TrimEditorApply, ARefusalIsLoggedKeptAndApplyStaysAvailable)
{
    // The last argument makes the fake queue refuse the edit.
    auto owner = rigFor({{"10", "20", ""}}, ClipExportMode::separate, true, false);
    EditorRig& rig = *owner;
    TrimEditor& editor = *rig.editor;
    QSignalSpy closed(&editor, &TrimEditor::closeRequested);
    // A snapshot of the rows is taken so the test can show that a refusal leaves them untouched.
    const auto before = TrimEditorTestPeer::snapshot(editor);
    editor.apply();
    // A refusal is logged as rejected, with no scope and a count of 0.
    EXPECT_EQ(rig.diagnostics.events,
              (std::vector<TrimEditorEvent>{{TrimDiagnosticsOperation::editor, TrimDiagnosticsOutcome::rejected,
                                             editor.request().id, Scope::none, 0, std::nullopt}}));
    EXPECT_TRUE(editor.applyFailed());
    EXPECT_EQ(closed.count(), 0);
    EXPECT_EQ(TrimEditorTestPeer::snapshot(editor), before);
    // After a refusal the user can retry, and the retry reaches the queue a second time.
    EXPECT_TRUE(editor.canApply());
    editor.apply();
    EXPECT_EQ(rig.calls.size(), 2u);
}

TEST(TrimEditorApply, ALateAnswerIsAwaitedOnceAndCountsOnce)
{
    // With answerAtOnce false, the fake keeps each call's done callback so the test can answer it
    // later.
    auto owner = rigFor({{"10", "20", ""}}, ClipExportMode::separate, false);
    EditorRig& rig = *owner;
    TrimEditor& editor = *rig.editor;
    QSignalSpy closed(&editor, &TrimEditor::closeRequested);
    editor.apply();
    // While the answer is pending the editor reports that it is applying and blocks any new Apply.
    EXPECT_TRUE(TrimEditorTestPeer::applying(editor));
    EXPECT_FALSE(editor.canApply());
    editor.apply();
    ASSERT_EQ(rig.calls.size(), 1u) << "a second Apply while the folder panel is up stages nothing twice";

    // The first answer closes the editor and logs once. The second answer, even though it is
    // false, changes nothing: there is still one close, one event and no failure.
    rig.calls[0].done(true);
    rig.calls[0].done(false);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(rig.diagnostics.events.size(), 1u);
    EXPECT_FALSE(editor.applyFailed());

    // An answer that comes after the editor is gone is dropped.
    auto late = rigFor({{"1", "2", ""}}, ClipExportMode::separate, false);
    // The done callback is copied out before the editor is destroyed and then called afterwards.
    // No event may follow.
    late->editor->apply();
    auto lateDone = late->calls[0].done;
    late->editor.reset();
    lateDone(true);
    EXPECT_TRUE(late->diagnostics.events.empty());
}

TEST(TrimEditorApply, FollowingTheBatchWithAnUnusableRowFailsWithoutAsking)
{
    auto owner = rigFor({{"1", "2", "a"}, {"x", "", ""}}, ClipExportMode::separate);
    EditorRig& rig = *owner;
    TrimEditor& editor = *rig.editor;
    editor.setInheritBatch(true);
    // While the batch is followed the rows are not validated, yet the unreadable "x" row still
    // makes Apply fail before the queue is asked or anything is logged.
    EXPECT_EQ(editor.validationMessage(), std::nullopt) << "rows are not checked while the batch is followed";
    editor.apply();
    EXPECT_TRUE(rig.calls.empty());
    EXPECT_TRUE(rig.diagnostics.events.empty());
    EXPECT_TRUE(editor.applyFailed());
}

TEST(TrimEditorApply, SelectWholeFileOverridesTheBatchInOneStep)
{
    auto request = requestFor("/videos/talk.mov");
    // The batch trim is 5–9 and the row holds 1–3. Choosing the whole file has to override both of
    // them.
    request.batchStartText = "5";
    request.batchEndText = "9";
    request.initialClips = std::vector{clip("1", "3")};
    EditorRig rig(request);
    TrimEditor& editor = *rig.editor;
    editor.setInheritBatch(true);
    // In a single undo step this stops following the batch and clears both bounds of the row, so
    // Apply passes an empty Trim{}.
    editor.selectWholeFile();
    EXPECT_FALSE(editor.inheritBatch());
    EXPECT_EQ(editor.clips()[0].start, "");
    EXPECT_EQ(editor.clips()[0].end, "");
    EXPECT_EQ(editor.undoStack().count(), 1);
    editor.apply();
    ASSERT_EQ(rig.calls.size(), 1u);
    EXPECT_EQ(rig.calls[0].trim, Trim{}) << "the whole file, not the batch trim";
}

TEST(TrimEditorApply, UsesClipList)
{
    struct Case {
        ClipExportMode mode;
        std::vector<Row> rows;
        bool list;
    };
    // A single separate-mode row whose name is empty or only whitespace (a tab included) needs no
    // list. A real name, a second row, or keep or remove mode does.
    const std::vector<Case> cases = {
        {ClipExportMode::separate, {{"1", "", ""}}, false},
        {ClipExportMode::separate, {{"1", "", " \t"}}, false},
        {ClipExportMode::separate, {{"1", "", "a"}}, true},
        {ClipExportMode::separate, {{"1", "", ""}, {"2", "", ""}}, true},
        {ClipExportMode::keep, {{"1", "", ""}}, true},
        {ClipExportMode::remove, {{"1", "", ""}}, true},
    };
    for (const auto& c : cases) {
        auto rig = rigFor(c.rows, c.mode);
        EXPECT_EQ(rig->editor->usesClipList(), c.list) << c.rows.size() << " " << c.rows[0].name;
    }
}

// Through the real queue: the staged row takes the list; once it runs, the queue refuses and
// the editor stays open with its rows.
TEST(TrimEditorApply, TheQueueStoresTheEditOnlyWhileTheRowWaitsForAnAction)
{
    // A real QueueModel is used, holding one staged item, so the test exercises the model's own
    // acceptance rule.
    QueueModel model;
    QueueItem staged("/videos/talk.mov", std::nullopt,
                     OutputDestination::Resolution{OutputDestination::SameFolder{}}, false);
    QueueModelTestPeer::setItems(model, {staged});
    // The callback forwards the edit to applyTrimEdit and passes its result straight to done, so
    // the editor hears back synchronously.
    auto toQueue = [&model, id = staged.id](std::optional<Trim> trim, std::optional<double> duration,
                                            std::optional<std::vector<engine::ClipSelection>> clips,
                                            ClipExportMode mode, std::function<void(bool)> done) {
        done(model.applyTrimEdit(id, std::move(trim), duration, std::move(clips), mode));
    };
    auto request = requestFor("/videos/talk.mov");
    request.itemID = staged.id;
    request.initialClips = std::vector{clip("10", "20", "A"), clip("30", "40")};
    request.initialMode = ClipExportMode::keep;
    FakeFilePicker picker;
    FakeAnnouncer announcer;
    RecordingDiagnostics diagnostics;
    TrimEditor editor(request, engine::Tools{}, toQueue, {picker, announcer, diagnostics, nullptr});
    // A 100-second length makes the keep-mode ranges 10–20 and 30–40 valid.
    editor.setDuration(100);
    QSignalSpy closed(&editor, &TrimEditor::closeRequested);

    editor.apply();
    EXPECT_EQ(closed.count(), 1);
    const QueueItem& item = model.items()[0];
    // The staged item takes the mode, both rows, the first row as its trim and the length.
    EXPECT_EQ(item.pendingClipMode, ClipExportMode::keep);
    ASSERT_TRUE(item.pendingClips);
    EXPECT_EQ(item.pendingClips->size(), 2u);
    EXPECT_EQ(item.pendingTrim, (Trim{"10", "20"}));
    EXPECT_EQ(item.sourceDurationSeconds, 100.0);

    // A copy of the item marked Running replaces the staged one. The model then refuses, the
    // editor stays open, and the second event is rejected.
    QueueItem running = model.items()[0];
    running.state.value = QueueItem::State::Running{};
    QueueModelTestPeer::setItems(model, {running});
    editor.apply();
    EXPECT_TRUE(editor.applyFailed());
    EXPECT_EQ(closed.count(), 1);
    ASSERT_EQ(diagnostics.events.size(), 2u);
    EXPECT_EQ(diagnostics.events[1].outcome, TrimDiagnosticsOutcome::rejected);
}

} // namespace
} // namespace kestrova::app
