// The queue rows in the window: one fixture item per state and kind, what each row shows
// and speaks, and what its buttons do through the queue model and the desktop services.
#include "tests/Kestrova/window/window_fixture.h"

#include "Kestrova/queue/action_catalog.h"
#include "Kestrova/shell/media_info_popover.h"
#include "Kestrova/shell/queue_list_model.h"
#include "Kestrova/shell/queue_list_view.h"
#include "Kestrova/shell/queue_row_content.h"
#include "Kestrova/kit/alerts.h"
#include "Kestrova/kit/file_revealer.h"
#include "Kestrova/shell/queue_row_delegate.h"
#include "tests/support/background_child.h"
#include "tests/support/private_bus.h"
#include "tests/support/fake_tool.h"
#include "tests/support/media_fixtures.h"
#include "tests/Kestrova/queue/queue_model_test_peer.h"

#include <QAccessible>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>

#include <deque>
#include <functional>

// The pipeline's accounting is not linked here; the rows only need the texts a reader gives.
namespace kestrova::app {
// The rows read these texts through the cost reader installed in
// DoneTranscriptionShowsItsCostAndCopiesIt, which hands back `texts` unchanged. Going by that
// test, the three strings are the summary shown on the row, the details appended when the cost is
// copied, and a warning shown under the summary.
struct TranscriptionAccounting {
    TranscriptionCostTexts texts;
};
} // namespace kestrova::app

namespace kestrova::app::window_test {
namespace {

using S = QueueItem::State;
using Piece = QueueRowDelegate::Piece;

// Stands in for the desktop revealer. It only records each path it is asked to show and reports
// success, so the row code takes its success path and the tests can compare exact paths in call
// order.
class RecordingRevealer final : public FileRevealer {
public:
    bool revealFile(const std::filesystem::path& file) override
    {
        revealed.push_back(file);
        return true;
    }
    bool openFolder(const std::filesystem::path& folder) override
    {
        opened.push_back(folder);
        return true;
    }
    // Each file passed to revealFile, oldest first. The keyboard test treats a non-empty list as
    // proof that a button was pressed.
    std::vector<std::filesystem::path> revealed;
    // Each folder passed to openFolder. No test here reads it, but it keeps folder openings apart
    // from file reveals.
    std::vector<std::filesystem::path> opened;
};

// Holds each alert until the test picks a button.
class HeldAlerts final : public Alerts {
public:
    // Never answers by itself, so an action that needs confirmation, such as removing a row with a
    // held transcript, stays undecided until the test calls choose().
    void showAlert(QWidget*, const AlertRequest& request, Response onResponse) override
    {
        pending.push_back({request, std::move(onResponse)});
    }
    // Answers the oldest pending alert with the response for button index `button`, counted from
    // zero. For example, choose(1) sends kAlertFirstButtonResponse + 1, which is "Discard
    // transcript" in the remove alert. It returns false when no alert is waiting, so
    // ASSERT_TRUE(choose(...)) fails if the row never asked.
    bool choose(int button)
    {
        if (pending.empty())
            return false;
        // Moved out and popped before the callback runs, so a callback that raises a new alert
        // appends behind an empty queue rather than re-entering this one.
        auto alert = std::move(pending.front());
        pending.pop_front();
        alert.second(kAlertFirstButtonResponse + button);
        return true;
    }
    // FIFO of alerts not yet answered, each kept with the request, so tests can check its title
    // and button texts before choosing.
    std::deque<std::pair<AlertRequest, Response>> pending;
};

// A window holding the eleven-row fixture, with reveals and alerts captured by the two recorders
// above instead of reaching the desktop.
class QueueRows : public WindowFixture {
protected:
    QueueRows()
    {
        // Drops the view the base fixture built, so the one made below, with the recording
        // services, is the only ContentView.
        view.reset();
        ContentServices s = services();
        s.revealer = &revealer;
        s.alerts = &alerts;
        // The rows' "File trim…" needs a trim editor to open.
        s.chooseFileToTrim = [] {};
        view = std::make_unique<ContentView>(s);
        // Tall enough to lay out the fixture rows at real positions, because the helpers click at
        // the centres of piece rectangles taken from visualRect.
        view->resize(900, 1500);
    }

    // Builds an item for `name` in the fixture directory, writing to the same folder, in the given
    // state. With no descriptor the item has no action chosen, as a staged file does.
    QueueItem item(const std::string& name, S state, std::optional<ActionDescriptor> descriptor = std::nullopt)
    {
        QueueItem made(dir / name, std::nullopt, OutputDestination::SameFolder{}, false);
        made.state = state;
        made.descriptor = std::move(descriptor);
        return made;
    }

    // One item per state and kind, in this order.
    std::vector<QueueItem> fixture()
    {
        // A real failure, with exit code 1 and the last flag false. Row 8 shows it as "Failed"
        // with an error section and a preset chooser.
        const engine::JobFailure failure{"encode", 1, "Invalid data found when processing input", false};
        // The same stage with no exit code and the last flag true. Row 9 reads "Cancelled" and has
        // neither an error section nor a preset chooser.
        const engine::JobFailure cancelled{"encode", std::nullopt, "Cancelled", true};
        const auto convert = extractAudioDescriptor();
        std::vector<QueueItem> items;
        // Rows are checked by index in the order they are pushed: 0 own trim, 1 clip list, 2
        // waiting, 3 running with no progress, 4 running at 42%, 5 done conversion, 6 done
        // transcription, 7 done frames, 8 failed, 9 cancelled, 10 held partial transcript.
        QueueItem ownTrim = item("Staged own trim.mov", {S::NeedsPreset{}});
        ownTrim.pendingTrim = engine::Trim{"0:05", "0:20"};
        items.push_back(ownTrim);
        QueueItem clips = item("Staged clip list.mov", {S::NeedsPreset{}});
        // Three default clip selections. Only their presence matters: it makes the row show "Own
        // file trim" as a trim set on the file does.
        clips.pendingClips = std::vector<engine::ClipSelection>(3);
        // Makes the row show the "HDR → SDR" badge.
        clips.isHDR = true;
        items.push_back(clips);
        items.push_back(item("Waiting.mov", {S::Waiting{}}, convert));
        // Running with no fraction, so the row must show Cancel but no "0%".
        items.push_back(item("Running, no progress yet.mov", {S::Running{}}, convert));
        // A fraction of 0.42 is shown as "42%". The phase label appears beside it.
        QueueItem running = item("Running at 42.mov", {S::Running{0.42}}, convert);
        running.phaseLabel = "Copying to destination";
        items.push_back(running);
        QueueItem converted = item("Done conversion.mov", {S::Done{dir / "Done conversion.m4a"}}, convert);
        // The sizes give the "63% smaller" text: 3,700,000 / 10,000,000 = 0.37, and 1 − 0.37 =
        // 0.63.
        converted.sourceBytes = 10'000'000;
        converted.outputBytes = 3'700'000;
        converted.sourceDurationSeconds = 75;
        converted.outputDurationSeconds = 75;
        items.push_back(converted);
        QueueItem transcribed =
            item("Done transcription.mov", {S::Done{dir / "Done transcription.txt"}}, transcribeBaseDescriptor());
        // The held text makes the row show kCompletedHeldNote and makes Remove from list ask
        // before dropping it.
        transcribed.unsavedTranscript = "Hello.";
        // Gives the row its "Show exported SRT in File Manager" button, which reveals this path
        // and not the .txt output.
        transcribed.alternateTranscriptURL = dir / "Done transcription.srt";
        // The kept export is opaque to the row, which only asks whether there is one.
        transcribed.transcriptExport = std::shared_ptr<const TranscriptExport>(
            m_exportOwner, reinterpret_cast<const TranscriptExport*>(m_exportOwner.get()));
        items.push_back(transcribed);
        // The Done path is a folder. The row offers "Copy path" for it and never probes it as a
        // media file.
        QueueItem frames = item("Done frames.mov", {S::Done{dir / "Done frames"}}, framesDescriptor());
        frames.framesSummary = "120 frames, 1 per second";
        items.push_back(frames);
        items.push_back(item("Failed fast cut.mov", {S::Failed{failure}}, fastCutDescriptor()));
        items.push_back(item("Cancelled.mov", {S::Failed{cancelled}}, fastCutDescriptor()));
        // A failed transcription that still holds partial text. Its recovered file, save error and
        // warning note each become a text or button on row 10.
        QueueItem partial = item("Held partial transcript.mov",
                                 {S::Failed{engine::JobFailure{"transcribe", std::nullopt, "Upload stopped", false}}},
                                 transcribeBaseDescriptor());
        partial.unsavedTranscript = "Partial text";
        partial.partialTranscript = true;
        partial.recoveredTranscriptURL = dir / "Held partial transcript.txt";
        partial.transcriptSaveError = "Couldn\u2019t save the transcript: disk full";
        partial.warningNote = "Audio was silent for the first minute";
        items.push_back(partial);
        return items;
    }

    // Appends the fixture through the test peer, shows the window and waits until it is exposed.
    // The short wait lets pending layout and paint events run before rows are measured.
    void showRows()
    {
        QueueModelTestPeer::appendItems(*model, fixture());
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        QTest::qWait(20);
    }

    // Lays out `row` at its current visual rectangle, so the piece rectangles are in viewport
    // coordinates and can be clicked directly.
    QueueRowDelegate::RowLayout layoutOf(int row)
    {
        QueueListView* list = view->queueList();
        const QModelIndex index = list->listModel().index(row);
        return list->rowDelegate().rowLayout(list->visualRect(index), index);
    }

    // The piece of `row` that does `action`; none when the row has no such button.
    std::optional<Piece> find(int row, RowAction action)
    {
        for (const Piece& piece : layoutOf(row).pieces)
            if (piece.action == action)
                return piece;
        return std::nullopt;
    }

    // Returns false when the id is no longer in the list (rowOf gives a negative row) or the row
    // lacks that button. True means only that the click was sent, not that anything happened.
    bool click(const QUuid& id, RowAction action)
    {
        const int row = view->queueList()->listModel().rowOf(id);
        const auto piece = row < 0 ? std::nullopt : find(row, action);
        if (!piece)
            return false;
        QTest::mouseClick(view->queueList()->viewport(), Qt::LeftButton, Qt::NoModifier, piece->rect.center());
        return true;
    }

    // Matches on the file name alone, so fixture names must be unique. A nullptr result is how the
    // tests detect that a row was removed.
    const QueueItem* byName(const std::string& name)
    {
        for (const auto& entry : model->items())
            if (entry.source.filename() == name)
                return &entry;
        return nullptr;
    }

    RecordingRevealer revealer;
    HeldAlerts alerts;
    // Owns the control block that the done transcription's export pointer shares.
    std::shared_ptr<int> m_exportOwner = std::make_shared<int>(0);
};

TEST_F(QueueRows, EveryStateAndKindRendersItsSectionsAndSpeaksThem)
{
    showRows();
    QueueListView* list = view->queueList();
    const auto items = fixture();
    // The model starts empty here, so its row count must equal the fixture's size.
    ASSERT_EQ(list->listModel().rowCount(), static_cast<int>(items.size()));

    // What each row offers, by the spoken titles of its buttons and texts.
    auto texts = [&](int row) {
        std::vector<std::string> shown;
        for (const Piece& piece : layoutOf(row).pieces)
            shown.push_back(piece.text.toStdString());
        return shown;
    };
    auto has = [&](int row, const std::string& text) {
        const auto shown = texts(row);
        return std::find(shown.begin(), shown.end(), text) != shown.end();
    };
    EXPECT_TRUE(has(0, "File trim\u2026"));
    EXPECT_TRUE(has(0, "Own file trim"));
    EXPECT_TRUE(has(1, "Own file trim")) << "a clip list is the file's own trim";
    EXPECT_TRUE(has(1, "HDR \u2192 SDR"));
    EXPECT_FALSE(has(2, "File trim\u2026"));
    EXPECT_TRUE(has(2, "Remove"));
    EXPECT_TRUE(has(3, "Cancel"));
    // Running with no fraction shows no percentage at all, not 0%.
    EXPECT_FALSE(has(3, "0%"));
    EXPECT_TRUE(has(4, "42%"));
    EXPECT_TRUE(has(4, "Copying to destination"));
    EXPECT_TRUE(has(5, "Extracted audio info"));
    // 1 − 3,700,000 / 10,000,000 = 0.63, shown as 63%.
    EXPECT_TRUE(has(5, "63% smaller"));
    EXPECT_TRUE(has(5, "Show in File Manager"));
    EXPECT_FALSE(has(6, "Converted video info")) << "a transcript is not probed";
    EXPECT_TRUE(has(6, "Show exported SRT in File Manager"));
    EXPECT_TRUE(has(6, std::string(kCompletedHeldNote)));
    EXPECT_TRUE(has(7, "Original video info"));
    EXPECT_FALSE(has(7, "Converted video info")) << "a frames folder is never probed";
    EXPECT_TRUE(has(7, "Copy path"));
    EXPECT_TRUE(has(8, "Failed"));
    EXPECT_TRUE(has(8, "Choose conversion preset\u2026"));
    // Only a failure that is not a cancellation gives the row an error section.
    EXPECT_TRUE(layoutOf(8).hasError);
    EXPECT_TRUE(has(9, "Cancelled"));
    EXPECT_FALSE(has(9, "Choose conversion preset\u2026"));
    EXPECT_FALSE(layoutOf(9).hasError);
    EXPECT_TRUE(has(10, "Save partial transcript\u2026"));
    EXPECT_TRUE(has(10, "Reveal saved partial transcript"));
    EXPECT_TRUE(has(10, "Couldn\u2019t save the transcript: disk full"));
    EXPECT_TRUE(has(10, "Audio was silent for the first minute"));

    // Each row's accessible name, as an assistive tool reads it.
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(table, nullptr);
    // At least one accessible child per fixture row, so child(row) below stays in range.
    ASSERT_GE(table->childCount(), static_cast<int>(items.size()));
    for (int row = 0; row < static_cast<int>(items.size()); ++row) {
        SCOPED_TRACE(row);
        const QueueItem& shown = model->items()[static_cast<std::size_t>(row)];
        // The expected name is built with the same subtitle and accessible-text functions and the
        // model's selected action. This checks that the list speaks those texts for each row, not
        // any fixed wording.
        const std::string expected = queueRowAccessibleText(shown, queueRowSubtitle(shown, model->selectedActionID()));
        QAccessibleInterface* cell = table->child(row);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->text(QAccessible::Name).toStdString(), expected);
    }
    // Row 9 is the cancelled job, and its spoken name must say so.
    const QAccessibleInterface* cancelled = table->child(9);
    EXPECT_NE(cancelled->text(QAccessible::Name).indexOf(QStringLiteral("Cancelled")), -1);

    // Open the failed row's details for the picture.
    const auto error = layoutOf(8).error;
    // Opens the error details of the failed row so the saved picture shows them expanded.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, error.disclosure.center());
    QTest::qWait(30);
    std::filesystem::path folder = std::filesystem::path(KESTROVA_TEST_BINARY_DIR) / "artifacts";
    // Creates the artifacts folder if it is missing. The saved PNG is kept for looking at the
    // rows, and only the save itself is checked.
    std::filesystem::create_directories(folder);
    const QString file = QString::fromStdString((folder / "queue-rows-all-states.png").string());
    EXPECT_TRUE(list->grab().save(file)) << file.toStdString();
}

// A screen reader finds each row's buttons (its controls, the info badges, Error details) as
// children of the row's list item, named as the row speaks them, and presses them as a click does.
TEST_F(QueueRows, ScreenReadersReachEachRowsButtonsAndPressThem)
{
    showRows();
    QueueListView* list = view->queueList();
    QAccessibleInterface* queue = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(queue, nullptr);
    // Maps a file name to that row's accessible list item, going through the item id and the list
    // model's row.
    auto rowOf = [&](const std::string& name) { return queue->child(list->listModel().rowOf(byName(name)->id)); };
    auto names = [](QAccessibleInterface* row) {
        QStringList read;
        for (int i = 0; i < row->childCount(); ++i)
            read << row->child(i)->text(QAccessible::Name);
        return read;
    };
    // For every row, the accessible children must match the delegate's targets one for one and in
    // order. Each needs the same name, a disabled state and press action that follow `enabled`, a
    // rectangle inside the row, and a hit test at its centre that finds it.
    for (int row = 0; row < list->listModel().rowCount(); ++row) {
        SCOPED_TRACE(row);
        QAccessibleInterface* face = queue->child(row);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->role(), QAccessible::ListItem);
        EXPECT_EQ(queue->indexOfChild(face), row);
        const QModelIndex index = list->listModel().index(row);
        const auto targets = list->rowDelegate().targets(layoutOf(row), index);
        ASSERT_EQ(face->childCount(), static_cast<int>(targets.size()));
        for (int i = 0; i < face->childCount(); ++i) {
            QAccessibleInterface* button = face->child(i);
            const auto& target = targets[static_cast<std::size_t>(i)];
            EXPECT_EQ(button->role(), QAccessible::Button);
            EXPECT_EQ(button->text(QAccessible::Name), target.name);
            EXPECT_FALSE(button->text(QAccessible::Name).isEmpty());
            EXPECT_EQ(button->parent(), face);
            EXPECT_EQ(face->indexOfChild(button), i);
            EXPECT_EQ(button->state().disabled, !target.enabled);
            EXPECT_EQ(button->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()),
                      target.enabled);
            EXPECT_TRUE(face->rect().contains(button->rect())) << button->text(QAccessible::Name).toStdString();
            EXPECT_EQ(face->childAt(button->rect().center().x(), button->rect().center().y()), button);
        }
    }
    // A staged row offers exactly these two buttons in this order: the trim editor first, then
    // Remove.
    EXPECT_EQ(names(rowOf("Staged own trim.mov")),
              (QStringList{QString::fromUtf8("File trim\u2026"), QStringLiteral("Remove")}));
    EXPECT_EQ(names(rowOf("Waiting.mov")), QStringList{QStringLiteral("Remove")});
    const QStringList done = names(rowOf("Done conversion.mov"));
    // The done conversion has exactly four buttons: the source and output info badges, whose names
    // start with their title and a comma before the details, then Show in File Manager and Remove
    // from list.
    ASSERT_EQ(done.size(), 4) << done.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(done[0].startsWith(QStringLiteral("Original video info, "))) << done[0].toStdString();
    EXPECT_TRUE(done[1].startsWith(QStringLiteral("Extracted audio info, "))) << done[1].toStdString();
    EXPECT_EQ(done.mid(2), (QStringList{QStringLiteral("Show in File Manager"), QStringLiteral("Remove from list")}));
    EXPECT_TRUE(names(rowOf("Failed fast cut.mov")).contains(QStringLiteral("Error details")));

    // Presses the first child of `row` whose name matches exactly. It returns false when the row
    // or button is missing.
    auto press = [&](const std::string& row, const QString& name) {
        QAccessibleInterface* face = rowOf(row);
        for (int i = 0; face && i < face->childCount(); ++i) {
            if (face->child(i)->text(QAccessible::Name) == name) {
                face->child(i)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(press("Done conversion.mov", QStringLiteral("Show in File Manager")));
    // Waits instead of checking at once, so a press that is handled later in the event loop still
    // counts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !revealer.revealed.empty(); }, 5000));
    EXPECT_EQ(revealer.revealed, std::vector<std::filesystem::path>{dir / "Done conversion.m4a"});
    ASSERT_TRUE(press("Staged own trim.mov", QString::fromUtf8("File trim\u2026")));
    // The trim editor request carries the id of the pressed row, as a mouse click would.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->trimEditorRequest().has_value(); }, 5000));
    EXPECT_EQ(model->trimEditorRequest()->itemID, byName("Staged own trim.mov")->id);
    // done[0] is the full spoken name of the source info badge, details included.
    ASSERT_TRUE(press("Done conversion.mov", done[0]));
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->mediaInfoPopover().isVisible(); }, 5000));
    // Closes the popover before the next press.
    list->mediaInfoPopover().hide();
    ASSERT_TRUE(press("Failed fast cut.mov", QStringLiteral("Error details")));
    // After the press, the disclosure button's spoken name flips to "Hide error details".
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return names(rowOf("Failed fast cut.mov")).contains(QStringLiteral("Hide error details")); }, 5000));

    // The pressed row goes; what a reader still holds of it reads as gone.
    QAccessibleInterface* waiting = rowOf("Waiting.mov");
    // Child 0 of the waiting row is Remove, its only button.
    QAccessibleInterface* remove = waiting->child(0);
    // The id is read before the press, because the interface it names belongs to the row that is
    // about to go.
    const QAccessible::Id removeId = QAccessible::uniqueId(remove);
    remove->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(QTest::qWaitFor([&] { return byName("Waiting.mov") == nullptr; }, 5000));
    // Once the row is gone, the stored id no longer resolves to an interface.
    EXPECT_EQ(QAccessible::accessibleInterface(removeId), nullptr);
    // Row names begin with the file name, so no remaining row may start with "Waiting.mov".
    for (int row = 0; row < queue->childCount(); ++row)
        EXPECT_FALSE(queue->child(row)->text(QAccessible::Name).startsWith(QStringLiteral("Waiting.mov")));
}

TEST_F(QueueRows, ButtonsActThroughTheQueueModelAndTheDesktop)
{
    showRows();
    const QUuid staged = byName("Staged own trim.mov")->id;
    const QUuid waiting = byName("Waiting.mov")->id;
    const QUuid converted = byName("Done conversion.mov")->id;
    const QUuid transcribed = byName("Done transcription.mov")->id;
    const QUuid frames = byName("Done frames.mov")->id;
    const QUuid fastCut = byName("Failed fast cut.mov")->id;
    const QUuid partial = byName("Held partial transcript.mov")->id;

    // A batch range that runs backwards, 0:30 to 0:10. The trim editor then gets no batch trim,
    // yet keeps the start text the user typed.
    model->setTrimStart("0:30");
    model->setTrimEnd("0:10");
    ASSERT_TRUE(click(staged, RowAction::fileTrim));
    ASSERT_TRUE(model->trimEditorRequest());
    EXPECT_EQ(model->trimEditorRequest()->itemID, staged);
    // The initial trim comes from the item's own staged trim, 0:05 to 0:20, not from the batch
    // fields.
    EXPECT_EQ(model->trimEditorRequest()->initialTrim, (engine::Trim{"0:05", "0:20"}));
    EXPECT_FALSE(model->trimEditorRequest()->batchTrim) << "an inverted batch range";
    EXPECT_EQ(model->trimEditorRequest()->batchStartText, "0:30");

    ASSERT_TRUE(click(converted, RowAction::showInFileManager));
    // Exactly one reveal, of the conversion's output file.
    ASSERT_EQ(revealer.revealed.size(), 1u);
    EXPECT_EQ(revealer.revealed[0], dir / "Done conversion.m4a");
    ASSERT_TRUE(click(transcribed, RowAction::revealExportedTranscript));
    // The exported-transcript button reveals the alternate .srt, not the .txt output.
    EXPECT_EQ(revealer.revealed.back(), dir / "Done transcription.srt");
    ASSERT_TRUE(click(partial, RowAction::revealPartialTranscript));
    EXPECT_EQ(revealer.revealed.back(), dir / "Held partial transcript.txt");

    ASSERT_TRUE(click(frames, RowAction::copyFramesPath));
    // The frames row copies its output folder's path as plain text.
    EXPECT_EQ(clipboard.text().toStdString(), (dir / "Done frames").string());

    // "Save transcript as…" lists the three formats and asks for a folder first.
    {
        const int row = view->queueList()->listModel().rowOf(transcribed);
        std::optional<Piece> menuButton;
        // Found by control, not by action, because this button opens a menu instead of acting.
        for (const Piece& piece : layoutOf(row).pieces)
            if (piece.control == RowControl::transcriptMenu)
                menuButton = piece;
        ASSERT_TRUE(menuButton);
        EXPECT_TRUE(menuButton->enabled);
        QTest::mouseClick(view->queueList()->viewport(), Qt::LeftButton, Qt::NoModifier, menuButton->rect.center());
        // The format menu is found by its object name among the list's children.
        auto* menu = view->queueList()->findChild<QMenu*>(QStringLiteral("transcriptFormatMenu"));
        ASSERT_NE(menu, nullptr);
        QStringList titles;
        for (const QAction* action : menu->actions())
            titles << action->text();
        EXPECT_EQ(titles, (QStringList{QStringLiteral("Plain text (.txt)"), QStringLiteral("Subtitles (.srt)"),
                                       QStringLiteral("Web subtitles (.vtt)")}));
        // Index 1 is "Subtitles (.srt)". Picking it asks for a folder before anything is exported.
        menu->actions().at(1)->trigger();
        menu->close();
        ASSERT_EQ(chooser.requests.size(), 1u);
        EXPECT_EQ(chooser.requests[0].message, "Save another format without uploading again");
        // Answering with no folder is a cancel, so no export may start.
        chooser.answer(std::nullopt);
        EXPECT_FALSE(byName("Done transcription.mov")->isExportingTranscript) << "a cancelled choice exports nothing";
    }

    ASSERT_TRUE(click(partial, RowAction::saveHeldTranscript));
    // answer() consumed the earlier request, so the request from Save partial transcript is the
    // only one.
    ASSERT_EQ(chooser.requests.size(), 1u);
    EXPECT_EQ(chooser.requests[0].message, "Save the recovered transcript");

    // A held transcript is only dropped on the alert's second button.
    ASSERT_TRUE(click(transcribed, RowAction::removeFromList));
    ASSERT_EQ(alerts.pending.size(), 1u);
    EXPECT_EQ(alerts.pending[0].first.title, QString::fromUtf8(kDiscardTranscriptTitle.data()));
    EXPECT_EQ(alerts.pending[0].first.buttons,
              (QStringList{QStringLiteral("Keep transcript"), QStringLiteral("Discard transcript")}));
    // Button 0, "Keep transcript", leaves the row and its held text as they were.
    ASSERT_TRUE(alerts.choose(0));
    ASSERT_NE(byName("Done transcription.mov"), nullptr);
    EXPECT_EQ(byName("Done transcription.mov")->unsavedTranscript, "Hello.");
    ASSERT_TRUE(click(transcribed, RowAction::removeFromList));
    // Button 1, "Discard transcript", removes the row.
    ASSERT_TRUE(alerts.choose(1));
    EXPECT_EQ(byName("Done transcription.mov"), nullptr);

    // Without a held transcript: no alert.
    ASSERT_TRUE(click(converted, RowAction::removeFromList));
    EXPECT_TRUE(alerts.pending.empty());
    EXPECT_EQ(byName("Done conversion.mov"), nullptr);

    // Cancel leaves the row until its job reports the end.
    const QUuid running = byName("Running at 42.mov")->id;
    // The running item is not removed by Cancel itself; it stays in the list until its job reports
    // the end.
    ASSERT_TRUE(click(running, RowAction::cancel));
    ASSERT_NE(byName("Running at 42.mov"), nullptr);

    ASSERT_TRUE(click(waiting, RowAction::remove));
    EXPECT_EQ(byName("Waiting.mov"), nullptr);

    // Choosing a preset on a failed row keeps the row and sends it back to needing a preset.
    ASSERT_TRUE(click(fastCut, RowAction::chooseConversionPreset));
    ASSERT_NE(byName("Failed fast cut.mov"), nullptr);
    EXPECT_TRUE(byName("Failed fast cut.mov")->state.is<S::NeedsPreset>());
}

// "Show in File Manager" asks a FileManager1 object (python-dbusmock) on a private bus.
TEST_F(QueueRows, ShowInFileManagerSendsShowItemsToTheFileManager)
{
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    const QString path = QStringLiteral("/org/freedesktop/FileManager1");
    // A private bus daemon in the test directory. An empty address means it did not start, and its
    // output is printed.
    auto daemon = std::make_unique<test::PrivateBus>(dir.path());
    ASSERT_FALSE(daemon->address().empty()) << daemon->output();
    const std::string address = daemon->address();
    // A connection name unique to this fixture instance, so the later disconnectFromBus closes
    // only this connection.
    const QString name = QStringLiteral("rows-fm-%1").arg(reinterpret_cast<quintptr>(this));
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address), name);
        ASSERT_TRUE(bus.isConnected());
        // The watcher and spy exist before the mock starts, so a registration that happens while
        // it starts up is not missed.
        QDBusServiceWatcher watcher(service, bus, QDBusServiceWatcher::WatchForRegistration);
        QSignalSpy registered(&watcher, &QDBusServiceWatcher::serviceRegistered);
        // Runs python-dbusmock as FileManager1 at its object path. The environment points the mock
        // at the private bus.
        auto mock = std::make_unique<test::BackgroundChild>(
            "/usr/bin/python3",
            std::vector<std::string>{"-m", "dbusmock", service.toStdString(), path.toStdString(), service.toStdString()},
            base::ProcessRunner::Environment{{"DBUS_SESSION_BUS_ADDRESS", address}});
        // The service may already be up by now, and then no signal will come.
        if (!bus.interface()->isServiceRegistered(service)) {
            ASSERT_TRUE(registered.wait(30000)) << mock->output();
        }
        // Adds ShowItems to the mock through its AddMethod(interface, name, in signature, out
        // signature, code) call. "ass" takes a list of URIs and a startup id, and the empty
        // interface and code leave the mock's own defaults.
        QDBusMessage add = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Mock"),
                                                          QStringLiteral("AddMethod"));
        add << QString() << QStringLiteral("ShowItems") << QStringLiteral("ass") << QString() << QString();
        const QDBusMessage added = bus.call(add);
        ASSERT_EQ(added.type(), QDBusMessage::ReplyMessage) << added.errorMessage().toStdString();

        // The real revealer, speaking D-Bus on the private connection.
        DesktopFileRevealer desktop(bus);
        // Rebuilds the view so its rows reveal through the desktop revealer and not the recorder.
        view.reset();
        ContentServices s = services();
        s.revealer = &desktop;
        s.alerts = &alerts;
        view = std::make_unique<ContentView>(s);
        const auto output = dir / "Done conversion.m4a";
        // Writes the output file so it exists on disk when the row reveals it.
        test::writeFile(output, "x");
        QueueItem done = item("Done conversion.mov", {S::Done{output}}, extractAudioDescriptor());
        QueueModelTestPeer::appendItems(*model, {done});
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        ASSERT_TRUE(click(done.id, RowAction::showInFileManager));

        QStringList uris;
        // Polls the mock's call log until a ShowItems call shows up. Each entry is a structure of
        // a timestamp and the call's arguments, and the loop keeps the first argument, the URI
        // list, of the last call.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                QDBusMessage query = QDBusMessage::createMethodCall(
                    service, path, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetMethodCalls"));
                query << QStringLiteral("ShowItems");
                const QDBusMessage reply = bus.call(query);
                if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
                    return false;
                const QDBusArgument calls = reply.arguments().at(0).value<QDBusArgument>();
                calls.beginArray();
                while (!calls.atEnd()) {
                    quint64 timestamp = 0;
                    QVariantList arguments;
                    calls.beginStructure();
                    calls >> timestamp >> arguments;
                    calls.endStructure();
                    if (!arguments.isEmpty())
                        uris = qdbus_cast<QStringList>(arguments.at(0));
                }
                calls.endArray();
                return !uris.isEmpty();
            },
            10000));
        // The URI as sent: percent-encoded, the space of the name included.
        EXPECT_EQ(uris.join(QLatin1Char('\n')).toStdString(),
                  QUrl::fromLocalFile(QString::fromStdString(output.string())).toEncoded().toStdString());
        EXPECT_NE(uris.value(0).indexOf(QStringLiteral("Done%20conversion.m4a")), -1);
        // The view goes first, then the mock. Leaving the block drops the connection object before
        // it is disconnected by name, and the bus daemon is stopped last.
        view.reset();
        mock.reset();
    }
    QDBusConnection::disconnectFromBus(name);
    daemon.reset();
}

// The info popover of a done row, run through a wrapper ffprobe in the tools folder.
class MediaInfo : public WindowFixture {
protected:
    // A tools set whose ffprobe is `body` (a /bin/sh script).
    void useFFprobe(const std::string& body)
    {
        // Writes `body` as the tools folder's ffprobe and rebuilds with a tool set that uses it.
        // The other tool paths are never run by these tests.
        std::filesystem::create_directories(dir / "tools");
        const auto ffprobe = test::writeScript(dir / "tools" / "ffprobe", body);
        build(engine::Tools{"/helpers/ffmpeg", ffprobe, "/helpers/gifsicle", std::nullopt});
    }

    // Adds a done extract-audio row whose output is the source file itself, so both the source and
    // output info buttons have a file to probe.
    QUuid addDone(const std::filesystem::path& file)
    {
        QueueItem done(file, std::nullopt, OutputDestination::SameFolder{}, false);
        done.state.value = QueueItem::State::Done{file};
        done.descriptor = extractAudioDescriptor();
        QueueModelTestPeer::appendItems(*model, {done});
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return done.id;
    }

    // Clicks the row's source info button.
    void clickSourceInfo()
    {
        QueueListView* list = view->queueList();
        const QModelIndex index = list->listModel().index(0);
        for (const auto& piece : list->rowDelegate().rowLayout(list->visualRect(index), index).pieces) {
            if (piece.control == RowControl::sourceInfo) {
                QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, piece.rect.center());
                return;
            }
        }
        ADD_FAILURE() << "no source info button";
    }

    // The loader state for the source side of `id`. The second key field is false for the source
    // and true for the output, as in the screen-reader test.
    MediaInfoLoader::State state(const QUuid& id) { return view->queueList()->mediaInfo().state({id, false}); }

    // Counts lines. The wrapper ffprobe appends one line per run, so this is the number of runs.
    int lines(const std::filesystem::path& file)
    {
        std::ifstream in(file);
        std::string line;
        int count = 0;
        while (std::getline(in, line))
            ++count;
        return count;
    }
};

TEST_F(MediaInfo, RealValuesFromOneRunForTwoOpenings)
{
    // A 2-second, 320×240 clip. The popover must show its duration as 0:02.
    const auto clip = test::makeClip(dir / "clip.mp4", 2.0, true, 50, "320x240");
    const auto counter = dir / "runs";
    // The wrapper records each run in `counter`, then execs the real helper ffprobe with all
    // arguments.
    useFFprobe("echo run >> '" + counter.string() + "'\nexec '" + (test::helpersDir() / "ffprobe").string() +
               "' \"$@\"\n");
    const QUuid id = addDone(clip);
    clickSourceInfo();
    MediaInfoPopover& popover = view->queueList()->mediaInfoPopover();
    EXPECT_TRUE(popover.isVisible());
    // Waits for rows to load. On a timeout it prints the load error, if any.
    ASSERT_TRUE(QTest::qWaitFor([&] { return state(id).rows.has_value(); }, 20000)) << state(id).errorText.value_or("");
    QStringList shown;
    for (const QLabel* label : popover.findChildren<QLabel*>())
        shown << label->text();
    EXPECT_TRUE(shown.contains(QStringLiteral("0:02"))) << shown.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("h264 \u00B7 320\u00D7240 \u00B7 25 fps")));
    // The result of the wait is ignored. The next check reports a popover that is too short.
    static_cast<void>(QTest::qWaitFor([&] { return popover.height() > 100; }, 5000));
    EXPECT_GT(popover.height(), 100) << "the popover grows to its rows";
    const QString file = QString::fromStdString(
        (std::filesystem::path(KESTROVA_TEST_BINARY_DIR) / "artifacts" / "queue-row-media-info.png").string());
    EXPECT_TRUE(popover.grab().save(file));

    popover.hide();
    // A second opening after hiding. It must show the rows from the first run without loading
    // again.
    clickSourceInfo();
    QTest::qWait(50);
    EXPECT_TRUE(state(id).rows.has_value());
    EXPECT_FALSE(state(id).loading);
    popover.hide();
    // One line in the counter means ffprobe ran once for both openings.
    EXPECT_EQ(lines(counter), 1) << "the second opening shows the kept rows";
}

// Whether `target` lies below `from` in the accessibility tree, each step down through child().
bool reachable(QAccessibleInterface* from, QAccessibleInterface* target, std::vector<QAccessibleInterface*>& seen)
{
    if (!from || std::find(seen.begin(), seen.end(), from) != seen.end())
        return false;
    seen.push_back(from);
    if (from == target)
        return true;
    for (int i = 0; i < from->childCount(); ++i) {
        if (reachable(from->child(i), target, seen))
            return true;
    }
    return false;
}

// A screen reader's Press on the info button opens the popover into the accessibility tree: the
// button's child, reached from the application down, a dialog named as the button whose rows
// are its description and the texts inside it. It takes the focus as it opens, which is what a
// reader announces, and Escape gives the focus back to the queue.
TEST_F(MediaInfo, ScreenReadersReachThePopoverAndHearItOpen)
{
    const auto clip = test::makeClip(dir / "clip.mp4", 2.0, true, 50, "320x240");
    useFFprobe("exec '" + (test::helpersDir() / "ffprobe").string() + "' \"$@\"\n");
    const QUuid id = addDone(clip);
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    QueueListView* list = view->queueList();
    struct Case {
        QString button;
        bool output;
    };
    // Whether the loader has rows for this item's source (false) or output (true) info.
    auto rows = [&](bool output) { return view->queueList()->mediaInfo().state({id, output}).rows.has_value(); };
    // One case per info badge. Each opens, checks and closes its own popover.
    for (const Case& c : {Case{QStringLiteral("Original video info"), false},
                          Case{QStringLiteral("Extracted audio info"), true}}) {
        SCOPED_TRACE(c.button.toStdString());
        // Focus is put back on the list each time, so the check that Escape returns focus holds
        // for both cases.
        list->setFocus(Qt::TabFocusReason);
        QAccessibleInterface* row = QAccessible::queryAccessibleInterface(list)->child(0);
        ASSERT_NE(row, nullptr);
        QAccessibleInterface* button = nullptr;
        for (int i = 0; i < row->childCount(); ++i) {
            // Matched by prefix, because the button's name is the title, a comma, and then the
            // details.
            if (row->child(i)->text(QAccessible::Name).startsWith(c.button + QStringLiteral(", ")))
                button = row->child(i);
        }
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->state().hasPopup);
        EXPECT_EQ(button->childCount(), 0) << "a closed popover is no child";

        button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        MediaInfoPopover& popover = list->mediaInfoPopover();
        // Visible is not enough: the popover must show this item's side, and the rows must have
        // loaded.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return popover.isVisible() && popover.key() == MediaInfoLoader::Key{id, c.output} && rows(c.output); },
            20000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == &popover; }, 5000))
            << "the focus stays on "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&popover);
        EXPECT_TRUE(face->state().focused);
        EXPECT_EQ(face->role(), QAccessible::Dialog);
        EXPECT_EQ(face->text(QAccessible::Name), c.button);
        const QString described = face->text(QAccessible::Description);
        EXPECT_TRUE(described.contains(QStringLiteral("Duration: 0:02"))) << described.toStdString();
        EXPECT_TRUE(described.contains(QStringLiteral("Video: h264 \u00B7 320\u00D7240 \u00B7 25 fps")))
            << described.toStdString();

        // While open, the popover is the button's only child and its focus child, and the button
        // reads as expanded.
        EXPECT_EQ(face->parent(), button);
        ASSERT_EQ(button->childCount(), 1);
        EXPECT_EQ(button->child(0), face);
        EXPECT_EQ(button->indexOfChild(face), 0);
        EXPECT_EQ(button->focusChild(), face);
        EXPECT_TRUE(button->state().expanded);
        std::vector<QAccessibleInterface*> seen;
        EXPECT_TRUE(reachable(QAccessible::queryAccessibleInterface(qApp), face, seen)) << "not in the tree";
        QStringList inside;
        // Walks everything below the dialog, without recursion, collecting each name, so the codec
        // line must be reachable as its own text.
        std::vector<QAccessibleInterface*> below{face};
        while (!below.empty()) {
            QAccessibleInterface* next = below.back();
            below.pop_back();
            inside << next->text(QAccessible::Name);
            for (int i = 0; i < next->childCount(); ++i)
                below.push_back(next->child(i));
        }
        EXPECT_TRUE(inside.contains(QStringLiteral("h264 \u00B7 320\u00D7240 \u00B7 25 fps")))
            << inside.join(QStringLiteral(" | ")).toStdString();
        const std::string picture = std::string("queue-row-media-info-focused-") + (c.output ? "output" : "source") + ".png";
        const QString file = QString::fromStdString(
            (std::filesystem::path(KESTROVA_TEST_BINARY_DIR) / "artifacts" / picture).string());
        EXPECT_TRUE(popover.grab().save(file));

        // Escape closes the popover. The button loses its child and its expanded state, and focus
        // goes back to the list.
        QTest::keyClick(&popover, Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !popover.isVisible(); }, 5000));
        EXPECT_EQ(button->childCount(), 0);
        EXPECT_FALSE(button->state().expanded);
        EXPECT_TRUE(QTest::qWaitFor([&] { return list->hasFocus(); }, 5000));
    }
}

TEST_F(MediaInfo, ClosingDuringASlowRunTerminatesIt)
{
    const auto pidFile = dir / "pid";
    // The fake tool hangs after writing its process id to `pidFile`. The file appearing means it
    // is running.
    useFFprobe(test::fakeToolCommand(test::FakeToolMode::hang, {"--ready", pidFile.string()}));
    const QUuid id = addDone(dir / "slow.mp4");
    clickSourceInfo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(pidFile); }, 10000));
    std::ifstream in(pidFile);
    pid_t pid = 0;
    in >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(state(id).loading);
    // Hiding the popover while ffprobe still runs cancels the load.
    view->queueList()->mediaInfoPopover().hide();
    // SIGTERM ends the hanging tool at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state(id).loading; }, 6000));
    // kill with signal 0 only checks that the process exists. A nonzero result means it has ended.
    EXPECT_NE(::kill(pid, 0), 0) << "the wrapper still runs";
    EXPECT_FALSE(state(id).rows);
    EXPECT_FALSE(state(id).errorText) << "a cancelled load keeps nothing, so the next opening loads again";
}

TEST_F(MediaInfo, OversizedOutputAndMissingToolsGiveTheirTexts)
{
    // Prints 5,242,880 spaces (5 MiB) before a valid "{}", so the output is well-formed JSON. The
    // load fails only on its size.
    useFFprobe("head -c 5242880 /dev/zero | tr '\\0' ' '\nprintf '{}'\n");
    QUuid id = addDone(dir / "big.mp4");
    clickSourceInfo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state(id).errorText.has_value(); }, 20000));
    EXPECT_EQ(*state(id).errorText, "ffprobe reported more metadata than this popover can read");
    const auto* error = view->queueList()->mediaInfoPopover().findChild<QLabel*>(QStringLiteral("mediaInfoError"));
    ASSERT_NE(error, nullptr);
    // The popover's error label shows the same text the loader holds.
    EXPECT_EQ(error->text().toStdString(), *state(id).errorText);
    view->queueList()->mediaInfoPopover().hide();

    // Rebuilds with no tools at all. The unavailable text is set as soon as the button is clicked,
    // so this check does not wait.
    build(std::nullopt);
    id = addDone(dir / "any.mp4");
    clickSourceInfo();
    EXPECT_EQ(state(id).errorText, std::string(kFFprobeUnavailableText));
}


TEST_F(QueueRows, DoneTranscriptionShowsItsCostAndCopiesIt)
{
    // Installs a reader that returns each item's texts as they are stored. It is cleared again at
    // the end of the test.
    useTranscriptionCostReader([](const TranscriptionAccounting& accounting) { return accounting.texts; });
    QueueItem costed = item("Costed transcription.mov", {S::Done{dir / "Costed transcription.txt"}},
                            transcribeBaseDescriptor());
    costed.transcriptionAccounting = std::make_shared<const TranscriptionAccounting>(TranscriptionAccounting{
        {"0.0123 total · 1 request", "Usage: 300 seconds of audio\nReceipt: gen-1",
         "The billed length differs from the video in 1 request."}});
    QueueItem free = item("Free transcription.mov", {S::Done{dir / "Free transcription.txt"}},
                          transcribeBaseDescriptor());
    // An empty summary with a warning. The row must show no cost section and no warning.
    free.transcriptionAccounting = std::make_shared<const TranscriptionAccounting>(
        TranscriptionAccounting{{"", "nothing billed", "a warning without a summary"}});
    const QUuid costedID = costed.id;
    const QUuid freeID = free.id;
    QueueModelTestPeer::appendItems(*model, {std::move(costed), std::move(free)});
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));

    auto texts = [&](const QUuid& id) {
        QStringList shown;
        for (const Piece& piece : layoutOf(view->queueList()->listModel().rowOf(id)).pieces)
            shown << piece.text;
        return shown;
    };
    const QStringList costedTexts = texts(costedID);
    EXPECT_TRUE(costedTexts.contains("0.0123 total · 1 request")) << costedTexts.join("|").toStdString();
    EXPECT_TRUE(costedTexts.contains("Copy cost details"));
    EXPECT_TRUE(costedTexts.contains("The billed length differs from the video in 1 request."));
    // An empty summary shows nothing, not even its warning.
    const QStringList freeTexts = texts(freeID);
    EXPECT_FALSE(freeTexts.contains("Copy cost details"));
    EXPECT_FALSE(freeTexts.contains("a warning without a summary"));
    // An empty summary gives no copy button at all, not a disabled one.
    EXPECT_FALSE(find(view->queueList()->listModel().rowOf(freeID), RowAction::copyCostDetails));

    ASSERT_TRUE(click(costedID, RowAction::copyCostDetails));
    // The copied text is the summary, a blank line, then the details. The warning is not copied.
    EXPECT_EQ(clipboard.text().toStdString(),
              "0.0123 total · 1 request\n\nUsage: 300 seconds of audio\nReceipt: gen-1");
    // Puts back an empty reader.
    useTranscriptionCostReader({});
}

// A row's buttons by keyboard: Space presses the one the keyboard stands on; Return and Enter
// do not, as on any button that is not its window's default (also under GNOME's platform
// theme, the "gnome/" registration).
class QueueRowsKeyboard : public QueueRows {
protected:
    // Tab through the current row of `list` until the keyboard stands on `action`'s button.
    bool standOn(QueueListView* list, int row, RowAction action)
    {
        // Focuses the list and makes `row` current. Each Tab then moves the list's focused target
        // through that row's buttons.
        list->setFocus(Qt::TabFocusReason);
        list->setCurrentIndex(list->listModel().index(row));
        // At most 12 Tabs. Running out, or focus leaving the list once the row's targets are used
        // up, means the row has no such button.
        for (int i = 0; i < 12; ++i) {
            QTest::keyClick(list, Qt::Key_Tab);
            if (QApplication::focusWidget() != list)
                return false;
            const QModelIndex index = list->listModel().index(row);
            const auto layout = list->rowDelegate().rowLayout(list->visualRect(index), index);
            const auto targets = list->rowDelegate().targets(layout, index);
            const int at = list->focusedTarget();
            // Checks the index range and skips targets with a negative piece, which have no layout
            // piece whose action could be compared.
            if (at >= 0 && at < static_cast<int>(targets.size()) && targets[at].piece >= 0
                && layout.pieces[static_cast<std::size_t>(targets[at].piece)].action == action)
                return true;
        }
        return false;
    }
};

TEST_F(QueueRowsKeyboard, SpacePressesARowsButtonAndReturnLeavesItAlone)
{
    showRows();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    QueueListView* list = view->queueList();
    struct Case {
        const char* row;
        RowAction action;
        std::function<bool()> pressed;
    };
    // For each case, a check that becomes true once the button has acted: a reveal was recorded,
    // or the row is gone.
    const Case cases[] = {
        {"Done conversion.mov", RowAction::showInFileManager, [&] { return !revealer.revealed.empty(); }},
        {"Waiting.mov", RowAction::remove, [&] { return byName("Waiting.mov") == nullptr; }},
        {"Done frames.mov", RowAction::removeFromList, [&] { return byName("Done frames.mov") == nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const int row = list->listModel().rowOf(byName(c.row)->id);
        ASSERT_TRUE(standOn(list, row, c.action));
        // Remembered so the checks can show that Return and Enter move neither the focus nor the
        // focused target.
        const int target = list->focusedTarget();
        // Neither key may act on the button, and the keyboard must stay where it was.
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(list, key);
            QApplication::processEvents();
            EXPECT_FALSE(c.pressed()) << (key == Qt::Key_Return ? "Return" : "Enter") << " pressed the button";
            EXPECT_EQ(QApplication::focusWidget(), list);
            EXPECT_EQ(list->focusedTarget(), target);
        }
        QTest::keyClick(list, Qt::Key_Space);
        QApplication::processEvents();
        EXPECT_TRUE(c.pressed()) << "Space did not press the button";
    }
    // Two of the three cases remove a row (Waiting and Done frames), so 11 − 2 = 9 rows remain.
    EXPECT_EQ(model->items().size(), fixture().size() - 2);
}

} // namespace
} // namespace kestrova::app::window_test
