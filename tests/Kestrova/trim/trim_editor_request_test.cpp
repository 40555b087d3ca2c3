// Opening the trim editor for a named file: matching it to the staged queue item of the same
// file through links and ".." paths, the batch trim otherwise, and the file picker's ways in.
#include "Kestrova/trim/qt_file_picker.h"
#include "Kestrova/trim/trim_editor_request.h"

#include "Kestrova/kit/modal_presenter.h"
#include "Kestrova/queue/queue_model.h"
#include "tests/Kestrova/trim/fake_file_picker.h"
#include "tests/support/artifacts.h"
#include "tests/support/temp_dir.h"
#include "tests/Kestrova/queue/queue_model_test_peer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractButton>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using engine::Trim;
using State = QueueItem::State;

// Output beside the source; every item built by withState uses it.
const OutputDestination::Resolution kBesideSource{OutputDestination::SameFolder{}};

// Fixed ids, unlike the fixture's clip helper, so the staged item's clips compare equal to what
// the request carries.
engine::ClipSelection clipWithId(const char* id, const char* start, const char* end, const char* name)
{
    return *engine::ClipSelection::make(id, start, end, name);
}

// Two videos on disk, a link to the first and a folder to climb out of.
class TrimEditorRequestTest : public ::testing::Test {
protected:
    // Member initializers have already run here, so dir and the other folder exist before these
    // files are written into them.
    TrimEditorRequestTest()
    {
        test::writeFile(a, "a");
        test::writeFile(b, "b");
        test::writeFile(other / "a.mp4", "another a");
        // The link points at a, so naming the link should find items whose source is a.
        fs::create_symlink(a, link);
        // The sub folder must exist for the dotted path, which passes through it, to name a real
        // file.
        fs::create_directory(dir / "sub");
    }

    // Items start with no pending edits; each test sets the state and any pending trim or clips it
    // needs.
    QueueItem withState(const fs::path& source, State state)
    {
        QueueItem item(source, std::nullopt, kBesideSource, false);
        item.state = std::move(state);
        return item;
    }

    test::TempDir dir;
    const fs::path a = dir / "a.mp4";
    const fs::path b = dir / "b.mp4";
    const fs::path link = dir / "link.mp4";
    // Same file as a, reached through "sub/.." and "."; only resolving these parts makes it equal
    // to a.
    const fs::path dotted = dir.path() / "sub" / ".." / "." / "a.mp4";
    // Runs during member initialization, after dir is built, so the folder exists when the
    // constructor writes other/a.mp4.
    const fs::path other = [this] {
        fs::create_directory(dir / "other");
        return dir / "other";
    }();
    // Each test fills the queue through the test peer rather than by adding files.
    QueueModel model{std::nullopt, QueueCollaborators::standard()};
};

TEST_F(TrimEditorRequestTest, FirstStagedItemOfTheSameFileGivesItsEdits)
{
    std::vector<QueueItem> items;
    // These four are items of the same file that are not waiting for an action, so none of them
    // may be matched.
    items.push_back(withState(a, {State::Running{0.5}}));
    items.push_back(withState(a, {State::Waiting{}}));
    items.push_back(withState(a, {State::Done{dir / "a-out.mp4"}}));
    items.push_back(withState(a, {State::Failed{{"encode", 1, "failed", false}}}));
    // Staged, but of b or of a same-named file in another folder, so they must not match either.
    items.push_back(withState(b, {State::NeedsPreset{}}));
    items.push_back(withState(other / "a.mp4", {State::NeedsPreset{}}));
    // The first staged item of a; its pending trim, clips and keep mode are what the request must
    // carry.
    QueueItem staged = withState(a, {State::NeedsPreset{}});
    staged.pendingTrim = Trim{"10", std::nullopt};
    staged.pendingClips = std::vector{clipWithId("C1", "0", "5", "One"), clipWithId("C2", "6", "9", "Two"),
                                      clipWithId("C3", "10", "12", "Three")};
    staged.pendingClipMode = ClipExportMode::keep;
    items.push_back(staged);
    // Placed after the staged one so the test proves the earliest match wins, not the last.
    items.push_back(withState(a, {State::NeedsPreset{}})); // a later one of the same file
    QueueModelTestPeer::setItems(model, std::move(items));
    model.setTrimStart("5");
    model.setTrimEnd("20");

    // The plain path, the link and the dotted path must all reach the same staged item.
    for (const fs::path& named : {a, link, dotted}) {
        SCOPED_TRACE(named.string());
        const TrimEditorRequest request = forQueueItem(named, model);
        EXPECT_EQ(request.itemID, staged.id);
        EXPECT_EQ(request.source, a) << "the item's own source, not the name it was reached by";
        EXPECT_EQ(request.initialTrim, staged.pendingTrim);
        EXPECT_EQ(request.initialClips, staged.pendingClips);
        EXPECT_EQ(request.initialMode, ClipExportMode::keep);
        // The batch trim comes from the model even when the item brings its own trim.
        EXPECT_EQ(request.batchTrim, (Trim{"5", "20"}));
        EXPECT_EQ(request.batchStartText, "5");
        EXPECT_EQ(request.batchEndText, "20");
        EXPECT_FALSE(request.id.isNull());
    }
    // Two calls for the same file and model still get different request ids.
    EXPECT_NE(forQueueItem(a, model).id, forQueueItem(a, model).id) << "every request is new";
    // Index 4 is the staged item of b.
    EXPECT_EQ(forQueueItem(b, model).itemID, model.items()[4].id);
    // Index 5 is other/a.mp4, whose name matches a's but which is a different file, so it must
    // match only itself.
    EXPECT_EQ(forQueueItem(other / "a.mp4", model).itemID, model.items()[5].id) << "same name, other file";
}

// Running, waiting, finished or failed items are not the editor's to change: the file opens as
// one outside the queue, from the batch trim.
TEST_F(TrimEditorRequestTest, ItemsNotWaitingForAnActionNeverMatch)
{
    // One case per item state that keeps the item from being matched.
    struct Case {
        const char* name;
        State state;
    };
    const Case kCases[] = {
        {"running", {State::Running{std::nullopt}}},
        {"waiting with an action", {State::Waiting{}}},
        {"done", {State::Done{dir / "a-out.mp4"}}},
        {"failed", {State::Failed{{"verify", std::nullopt, "bad", false}}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        QueueItem queued = withState(a, c.state);
        // Pending edits are set so that any leak of them into the request would show.
        queued.pendingTrim = Trim{"1", "2"};
        queued.pendingClipMode = ClipExportMode::remove;
        QueueModelTestPeer::setItems(model, {queued});
        // A start of "0:05" and an empty end make the expected initial trim {"0:05", none}.
        model.setTrimStart("0:05");
        model.setTrimEnd("");
        // Asked through the link, which resolves to the queued item's file, so only the state
        // keeps it from matching.
        const TrimEditorRequest request = forQueueItem(link, model);
        // No item id: the request opens the file as one outside the queue.
        EXPECT_FALSE(request.itemID);
        EXPECT_EQ(request.source, link) << "the named file unchanged";
        EXPECT_EQ(request.initialTrim, (Trim{"0:05", std::nullopt}));
        EXPECT_FALSE(request.initialClips);
        // With no queued item, the default mode separate is used.
        EXPECT_EQ(request.initialMode, ClipExportMode::separate);
    }
}

TEST_F(TrimEditorRequestTest, FileOutsideTheQueueStartsFromTheBatchTrimOrNothing)
{
    // Each case gives the model's trim field texts, the parsed batch trim expected, and the
    // initial trim that follows from it.
    struct Case {
        const char* start;
        const char* end;
        std::optional<Trim> batch;
        Trim initial;
    };
    // " 5 " is trimmed to 5 and the unreadable end "abc" is dropped; 20 before 5 is inverted, so
    // there is no batch trim and the initial trim is empty; the raw texts are kept unchanged
    // either way.
    const Case kCases[] = {
        {"5", "20", Trim{"5", "20"}, Trim{"5", "20"}},
        {" 5 ", "abc", Trim{"5", std::nullopt}, Trim{"5", std::nullopt}},
        {"20", "5", std::nullopt, Trim{}}, // inverted
        {"", "", std::nullopt, Trim{}},
    };
    // Only b is queued, so a is always outside the queue.
    QueueModelTestPeer::setItems(model, {withState(b, {State::NeedsPreset{}})});
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.start) + "|" + c.end);
        model.setTrimStart(c.start);
        model.setTrimEnd(c.end);
        const TrimEditorRequest request = forQueueItem(a, model);
        EXPECT_FALSE(request.itemID);
        EXPECT_EQ(request.batchTrim, c.batch);
        EXPECT_EQ(request.initialTrim, c.initial);
        EXPECT_EQ(request.batchStartText, c.start);
        EXPECT_EQ(request.batchEndText, c.end);
    }
}

// A queued file that is gone can still be named by its own path; nothing else reaches it.
TEST_F(TrimEditorRequestTest, UnreachableFilesMatchOnlyByTheirOwnPath)
{
    // This file is never written, so it cannot be resolved on disk.
    const fs::path gone = dir / "gone.mp4";
    QueueModelTestPeer::setItems(model, {withState(gone, {State::NeedsPreset{}})});
    EXPECT_EQ(forQueueItem(gone, model).itemID, model.items()[0].id);
    // A ".." through the existing sub folder still reaches the missing file, so paths are matched
    // after normalizing them, not only by resolving them on disk.
    EXPECT_EQ(forQueueItem(dir.path() / "sub" / ".." / "gone.mp4", model).itemID, model.items()[0].id);
    // a exists but is not queued here, so nothing matches it.
    EXPECT_FALSE(forQueueItem(a, model).itemID);
}

using fakes::FakeFilePicker;

TEST_F(TrimEditorRequestTest, ChooseFileAsksForOneVideoThenPublishesItsRequest)
{
    QueueItem staged = withState(a, {State::NeedsPreset{}});
    staged.pendingTrim = Trim{"1", "4"};
    QueueModelTestPeer::setItems(model, {staged});
    FakeFilePicker picker;
    // Counts each time the model publishes a new request.
    QSignalSpy changed(&model, &QueueModel::trimEditorRequestChanged);

    // Only asks; the request is built when the picker answers.
    chooseFile(model, picker);
    ASSERT_EQ(picker.requests.size(), 1u);
    EXPECT_EQ(picker.requests[0].title, "File trim");
    EXPECT_EQ(picker.requests[0].filterName, "Videos");
    // The fake holds the answer, so no request exists yet.
    EXPECT_FALSE(model.trimEditorRequest()) << "nothing before the answer";

    // Answering with the link still reaches the staged item of a.
    picker.pending(link);
    ASSERT_TRUE(model.trimEditorRequest());
    EXPECT_EQ(model.trimEditorRequest()->itemID, staged.id);
    EXPECT_EQ(model.trimEditorRequest()->initialTrim, (Trim{"1", "4"}));
    // Exactly one change per answered pick.
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(TrimEditorRequestTest, CancelledPickerLeavesTheRequestAsItWas)
{
    // A request published before the pick, to check that a cancelled pick keeps it.
    const TrimEditorRequest earlier = forQueueItem(b, model);
    model.setTrimEditorRequest(earlier);
    FakeFilePicker picker;
    QSignalSpy changed(&model, &QueueModel::trimEditorRequestChanged);
    chooseFile(model, picker);
    // nullopt is how the fake reports a cancelled picker.
    picker.pending(std::nullopt);
    EXPECT_EQ(model.trimEditorRequest(), earlier);
    // Cancelling publishes nothing, not even the same request again.
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(TrimEditorRequestTest, AnswerAfterTheModelIsGoneIsDropped)
{
    FakeFilePicker picker;
    {
        // The model lives only inside this block, while the picker's pending answer outlives it.
        QueueModel shortLived(std::nullopt, QueueCollaborators::standard());
        chooseFile(shortLived, picker);
    }
    // The test passes if answering after the model is destroyed neither crashes nor writes into
    // freed memory.
    picker.pending(a); // must not touch the destroyed model
    SUCCEED();
}

TEST(TrimFilePatterns, OfferTheDatabasesVideosAndEveryQueuedKind)
{
    const auto& patterns = trimFilePatterns();
    // Every one of these extensions must be offered.
    for (const char* pattern : {"*.mkv", "*.webm", "*.flv", "*.wmv", "*.ts", "*.m2ts", "*.mp4", "*.mov", "*.m4v",
                                "*.mts", "*.dv", "*.ogv"}) {
        SCOPED_TRACE(pattern);
        EXPECT_NE(std::find(patterns.begin(), patterns.end(), pattern), patterns.end());
    }
    // Each pattern appears once and holds no space, since the dialog filter joins patterns with
    // spaces, as in "Videos (*.mkv *.mp4)".
    for (const auto& pattern : patterns) {
        SCOPED_TRACE(pattern);
        EXPECT_EQ(std::count(patterns.begin(), patterns.end(), pattern), 1);
        EXPECT_EQ(pattern.find(' '), std::string::npos) << "a space would split the filter";
    }
}

// Finds the visible file dialog among the top-level widgets, or null while none is shown yet.
QFileDialog* openPicker()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

TEST(QtFilePicker, OffersOnlyMatchingFilesAndAnswersOnce)
{
    test::TempDir dir;
    test::writeFile(dir / "clip.mkv", "x");
    // Runs once choosing the file and once cancelling, each with its own window, presenter and
    // picker.
    for (bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "chosen" : "cancelled");
        QWidget window;
        window.show();
        ModalPresenter presenter;
        // The picker asks this callable for the window the dialog is modal to.
        QtFilePicker picker(presenter, [&window] { return &window; });
        int answers = 0;
        std::optional<fs::path> answer;
        picker.chooseFile({"File trim", "Videos", {"*.mkv", "*.mp4"}}, [&](std::optional<fs::path> file) {
            ++answers;
            answer = std::move(file);
        });
        // The dialog is shown later, through the presenter, so no answer can have come yet.
        EXPECT_EQ(answers, 0);
        // Waits up to 5000 ms for the dialog to appear.
        ASSERT_TRUE(QTest::qWaitFor([] { return openPicker() != nullptr; }, 5000));
        QFileDialog* dialog = openPicker();
        // Only the non-native Qt dialog has child widgets the test can find and type into, as
        // below.
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("File trim"));
        EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("Videos (*.mkv *.mp4)")});
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        // Points the dialog at the temp folder so typing a bare file name selects the file written
        // there.
        dialog->setDirectory(QString::fromStdString(dir.path().string()));
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(name);
        QTest::keyClicks(name, QStringLiteral("clip.mkv"));
        // A screenshot is saved to the test artifacts only in the chosen run.
        if (accept)
            dialog->grab().save(QString::fromStdString((test::artifacts() / "trim_file_picker.png").string()));
        // Called through QDialog's declaration; accept is virtual, so the file dialog's own accept
        // still runs.
        if (accept)
            static_cast<QDialog*>(dialog)->accept();
        else
            dialog->reject();
        // Lets the dialog's finish reach the picker's callback before the answer is checked.
        QApplication::processEvents();
        EXPECT_EQ(answers, 1);
        // Chosen gives the full path of the typed name; cancelled gives nullopt; either way
        // exactly one answer.
        EXPECT_EQ(answer, accept ? std::optional(dir / "clip.mkv") : std::nullopt);
    }
}

TEST(QtFilePicker, SavePanelProposesTheNameBesideTheSourceAndAsksBeforeReplacingIt)
{
    test::TempDir dir;
    // An existing file at the proposed name, so accepting must ask before replacing it.
    test::writeFile(dir / "talk.clips.json", "earlier");
    QWidget window;
    window.show();
    ModalPresenter presenter;
    QtFilePicker picker(presenter, [&window] { return &window; });
    int answers = 0;
    std::optional<fs::path> answer;
    picker.chooseSaveFile({"Save clips", "JSON", {"*.json"}, dir / "talk.clips.json"},
                          [&](std::optional<fs::path> file) {
                              ++answers;
                              answer = std::move(file);
                          });
    ASSERT_TRUE(QTest::qWaitFor([] { return openPicker() != nullptr; }, 5000));
    QFileDialog* dialog = openPicker();
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Save clips"));
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("JSON (*.json)")});
    // The panel opens in the folder of the proposed path.
    EXPECT_EQ(fs::path(dialog->directory().absolutePath().toStdString()), dir.path());
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name);
    // The proposed file name is filled in for the user.
    EXPECT_EQ(name->text(), QStringLiteral("talk.clips.json"));
    dialog->grab().save(QString::fromStdString((test::artifacts() / "trim_save_clips_panel.png").string()));
    // An existing name is asked about after the panel, through the presenter; Replace answers.
    static_cast<QDialog*>(dialog)->accept();
    QMessageBox* question = nullptr;
    // The replace question is shown after the panel closes, as the presenter's current dialog; the
    // wait allows for it to appear later.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (question = qobject_cast<QMessageBox*>(presenter.currentDialog())) != nullptr; }, 5000));
    // No answer while the question is still open.
    EXPECT_EQ(answers, 0);
    // The file name is wrapped in curly quotes in the question.
    EXPECT_EQ(question->text(), QStringLiteral("\u201Ctalk.clips.json\u201D already exists. Replace it?"));
    const auto buttons = question->buttons();
    const auto replace = std::find_if(buttons.begin(), buttons.end(),
                                      [](QAbstractButton* b) { return b->text() == QStringLiteral("Replace"); });
    ASSERT_NE(replace, buttons.end());
    (*replace)->click();
    QApplication::processEvents();
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(answer, std::optional(dir / "talk.clips.json"));
    // Choosing to replace only answers with the path; the file's contents are not touched.
    EXPECT_EQ(test::readFile(dir / "talk.clips.json"), "earlier");
}

} // namespace
} // namespace kestrova::app
