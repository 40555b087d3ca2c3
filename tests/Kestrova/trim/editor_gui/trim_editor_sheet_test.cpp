// The trim editor as a user meets it in the application: opened through File trim… and a queue
// row's trim control, visual editing first, the switch to detailed editing, the split sheet,
// Apply back into the queue and the converted file's length, saving clips over an existing
// file; screenshots at 1.0 and 1.5.
#include "Kestrova/app/kestrova_app.h"
#include "Kestrova/app/queue_window_content.h"
#include "Kestrova/queue/queue_model.h"
#include "Kestrova/shell/content_view.h"
#include "Kestrova/shell/queue_list_model.h"
#include "Kestrova/shell/queue_list_view.h"
#include "Kestrova/shell/queue_row_delegate.h"
#include "Kestrova/trim/video/preview_player.h"
#include "Kestrova/trim/preview_widget.h"
#include "Kestrova/trim/split_clip_editor.h"
#include "Kestrova/trim/trim_bar.h"
#include "Kestrova/trim/trim_editor_presenter.h"
#include "Kestrova/trim/trim_editor_request.h"
#include "Kestrova/trim/trim_editor_sheet.h"
#include "converter_engine/clip_list_file.h"

#include "tests/Kestrova/trim/fake_file_picker.h"
#include "tests/Kestrova/trim/trim_tool_log.h"
#include "tests/support/app_at_scale.h"
#include "tests/support/artifacts.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/Kestrova/trim/trim_editor_test_peer.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

namespace kestrova::app {
namespace {

// Timeout in milliseconds for waits that hang on decoding the media: the preview becoming ready,
// visual editing starting, and the player reaching a frame after a seek.
constexpr int kSheetLong = 60000;

// Grabs the widget as it is painted now and writes the picture into the artifacts folder. EXPECT
// rather than ASSERT, so a failed write marks the test failed but lets it go on.
void save(QWidget* widget, const char* name)
{
    const QString file = QString::fromStdString((test::artifacts() / name).string());
    EXPECT_TRUE(widget->grab().save(file)) << file.toStdString();
}

// Runs the bundled ffprobe so that it prints only the container duration as a bare number (csv=p=0
// drops the key). std::stod throws if the output is not a number, which ends the test with an
// exception.
double probedSeconds(const std::filesystem::path& file)
{
    const auto out = test::runCommand({(test::helpersDir() / "ffprobe").string(), "-v", "error", "-show_entries",
                                       "format=duration", "-of", "csv=p=0", file.string()});
    return std::stod(out.output);
}

// Each test builds its own application in a fresh temporary folder. Members are destroyed in
// reverse order of declaration, so app goes before parts and dir.
class TrimEditorInTheApp : public ::testing::Test {
protected:
    // Must be the first call in every test, because every other helper dereferences app. The
    // settings callback captures this and reads app only when it is invoked, which is after the
    // assignment below.
    KestrovaApp& start(double scale)
    {
        KestrovaApp::Options options =
            test::appOptionsAtScale(dir.path(), scale, parts, [this] { app->openSettings(); });
        app = std::make_unique<KestrovaApp>(std::move(options));
        app->start({});
        EXPECT_TRUE(QTest::qWaitForWindowExposed(app->mainWindow()));
        return *app;
    }

    // qobject_cast yields null if the window's content is some other widget, and the dereference
    // would then crash. The tests rely on the main window showing a ContentView.
    ContentView& view() { return *qobject_cast<ContentView*>(app->mainWindow()->content()); }

    // Feeds the file in as a drop of one local-file URL, the way a drag onto the window does. It
    // waits until the queue is non-empty and returns the last item's id. In these tests the queue
    // starts empty, so that item is the dropped file.
    QUuid queued(const std::filesystem::path& clip)
    {
        view().handleDroppedURLs({QUrl::fromLocalFile(QString::fromStdString(clip.string()))});
        EXPECT_TRUE(QTest::qWaitFor([&] { return !app->queue().items().empty(); }, 5000));
        return app->queue().items().back().id;
    }

    // Waits for the editor manager to hold a visible sheet, then for the window to be exposed so
    // that clicks and grabs reach a painted window. After a timeout it can still return null, so
    // every caller asserts on the result.
    TrimEditorSheet* openedSheet()
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return app->trimEditors().sheet() && app->trimEditors().sheet()->isVisible(); },
                                    5000));
        TrimEditorSheet* sheet = app->trimEditors().sheet();
        if (sheet) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
        }
        return sheet;
    }

    // Opens the editor for `id` with the row's own trim control, as a click on it does.
    void pressRowTrim(const QUuid& id)
    {
        // Matches rows to queue items by position, so list row n is taken to be queue item n.
        QueueListView& list = *view().queueList();
        for (int row = 0; row < list.listModel().rowCount(); ++row) {
            const QModelIndex index = list.listModel().index(row);
            if (app->queue().items()[static_cast<std::size_t>(row)].id != id)
                continue;
            auto& delegate = list.rowDelegate();
            // The layout is built from the row's on-screen rectangle, so the targets are the ones
            // the delegate actually draws for that row.
            const auto layout = delegate.rowLayout(list.visualRect(index), index);
            for (const auto& target : delegate.targets(layout, index)) {
                // The control is found by the prefix of its name, not by its position in the row.
                if (target.name.startsWith(QStringLiteral("File trim"))) {
                    // An ASSERT inside a void helper only returns from the helper. The calling
                    // test keeps running, and the next wait for a sheet fails instead.
                    ASSERT_TRUE(target.enabled) << target.disabledReason.toStdString();
                    ASSERT_TRUE(delegate.activate(layout, target, &list.listModel(), index));
                    return;
                }
            }
        }
        // Reached when no row carries id or when that row has no "File trim" target.
        FAIL() << "no trim control on the row";
    }

    // Polls the presenter's current dialog until it is a visible message box with a button titled
    // exactly title. If several buttons match, the last one wins. Returns null on timeout.
    QAbstractButton* alertButton(const QString& title)
    {
        QAbstractButton* found = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                auto* box = qobject_cast<QMessageBox*>(app->presenter().currentDialog());
                if (!box || !box->isVisible())
                    return false;
                for (QAbstractButton* b : box->buttons())
                    if (b->text() == title)
                        found = b;
                return found != nullptr;
            },
            5000));
        return found;
    }

    test::TempDir dir;
    QueueWindowParts parts;
    std::unique_ptr<KestrovaApp> app;
};

TEST_F(TrimEditorInTheApp, VisualTrimThenDetailedEditingThenApplyConvertsThatRange)
{
    // Scale 1.0 here; the split test uses 1.5. Together they give one screenshot at each scale.
    KestrovaApp& a = start(1.0);
    // Ten frames a second, so the handles' 2.5 and 7 fall on frames.
    const auto clip = dir / "talk.mp4";
    // A 20-second clip at 10 fps with a 440 Hz tone. -g 10 puts a keyframe every ten frames, one
    // per second, and -shortest keeps audio and video the same length.
    test::runFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10:duration=20", "-f", "lavfi", "-i",
                     "sine=frequency=440:duration=20", "-c:v", "libx264", "-preset", "ultrafast", "-g", "10",
                     "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip.string()});
    const QUuid id = queued(clip);
    // The File trim… menu action is checked as enabled with one file queued.
    EXPECT_TRUE(a.mainWindow()->menus().fileTrim->isEnabled());

    // File trim… through the picker: the file is queued, so the request edits its row.
    fakes::FakeFilePicker picker;
    // chooseFile sends exactly one request to the fake picker. answer then plays the user's
    // choice. Because that file is already queued, the editor's request carries the row's id.
    chooseFile(a.queue(), picker);
    ASSERT_EQ(picker.requests.size(), 1u);
    picker.answer(clip);
    TrimEditorSheet* sheet = openedSheet();
    ASSERT_NE(sheet, nullptr);
    TrimEditor& editor = sheet->editor();
    EXPECT_EQ(editor.request().itemID, id);

    // Visual editing starts by itself once the picture is ready.
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor.trimmingVisually(); }, kSheetLong)) << editor.fileMessage().value_or("");
    // The preview only exists once visual editing has begun, so it is fetched after that wait.
    PreviewWidget* preview = sheet->preview();
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview->trimButton()->isVisible(); }, 5000));
    // While the handles are live, the footer offers the switch, and both Apply and the start field
    // are disabled.
    EXPECT_EQ(sheet->controls().firstFooterButton->text(), "Switch to detailed editing\u2026");
    EXPECT_FALSE(sheet->controls().apply->isEnabled());
    EXPECT_FALSE(sheet->controls().start->isEnabled());
    // Sets the handles directly instead of dragging them. The trim button then confirms them as
    // the range: 7 − 2.5 = 4.5 seconds, the length shown at 174.
    preview->trimBar()->setHandles(2.5, 7);
    QTest::mouseClick(preview->trimButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor.trimmingVisually(); }, 5000));
    EXPECT_EQ(TrimEditorTestPeer::selectedStartText(editor), "2.5");
    EXPECT_EQ(TrimEditorTestPeer::selectedEndText(editor), "7");
    EXPECT_EQ(sheet->controls().start->text(), "2.5");
    EXPECT_EQ(sheet->controls().end->text(), "7");
    EXPECT_EQ(a.mainWindow()->menus().undo->text(), "Undo Visual trim") << "Edit ▸ Undo names the editor's step";
    EXPECT_EQ(sheet->controls().selectedLength->text(), "4.5 seconds selected");
    // The pause lets the sheet repaint after the change before it is grabbed.
    QTest::qWait(300);
    save(sheet, "trim-editor-scale-1.0.png");

    // Back into visual editing, then out through the confirmation, throwing the handles away.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->controls().editVisually->isEnabled(); }, 5000));
    // Re-entering visual editing and moving the handles to 1 and 3 creates unconfirmed changes.
    // Because of them, the switch button asks first.
    QTest::mouseClick(sheet->controls().editVisually, Qt::LeftButton);
    ASSERT_TRUE(editor.trimmingVisually());
    preview->trimBar()->setHandles(1, 3);
    // QPointer becomes null when the old preview widget is deleted, which is what 196 checks.
    QPointer<PreviewWidget> oldPreview(preview);
    QTest::mouseClick(sheet->controls().firstFooterButton, Qt::LeftButton);
    QAbstractButton* discard = alertButton(QStringLiteral("Discard handle changes and switch"));
    ASSERT_NE(discard, nullptr);
    EXPECT_EQ(qobject_cast<QMessageBox*>(a.presenter().currentDialog())->text(), "Switch to detailed editing?");
    // Discarding keeps the last confirmed range, 2.5 to 7, and switches to detailed editing with
    // more options shown.
    discard->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor.trimmingVisually(); }, 5000));
    EXPECT_TRUE(editor.showMoreOptions());
    EXPECT_TRUE(sheet->controls().moreOptions->isChecked());
    EXPECT_TRUE(sheet->controls().addClip->isVisible());
    EXPECT_TRUE(sheet->controls().addClip->isEnabled());
    EXPECT_EQ(TrimEditorTestPeer::selectedStartText(editor), "2.5") << "the unconfirmed handles are gone";
    EXPECT_EQ(TrimEditorTestPeer::selectedEndText(editor), "7");
    EXPECT_TRUE(oldPreview.isNull()) << "a new player and picture";
    EXPECT_NE(sheet->preview(), nullptr);
    EXPECT_EQ(sheet->controls().firstFooterButton->text(), "Select whole file");
    // The replacement player has to load again. Once it is ready, visual editing must not restart
    // by itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor.previewReady(); }, kSheetLong));
    EXPECT_FALSE(editor.trimmingVisually()) << "no second automatic start";

    // Apply: the row holds the edit, and converting it keeps 4.5 seconds.
    ASSERT_TRUE(sheet->controls().apply->isEnabled());
    // The sheet may be deleted or only hidden after Apply. The QPointer lets the wait accept
    // either without touching a dangling pointer.
    QPointer<TrimEditorSheet> gone(sheet);
    QTest::mouseClick(sheet->controls().apply, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !gone || !gone->isVisible(); }, 5000));
    // Apply clears the queue's pending editor request and stores the range as text on the row,
    // exactly as typed.
    EXPECT_FALSE(a.queue().trimEditorRequest());
    const QueueItem* item = a.queue().item(id);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->pendingTrim, (engine::Trim{"2.5", "7"}));
    EXPECT_NE(a.mainWindow()->menus().undo->text(), "Undo Visual trim") << "the editor's steps went with it";

    QPushButton* h264 = nullptr;
    // The format chip is found by text among all buttons named actionChip. If several match, the
    // last one wins.
    for (QPushButton* chip : view().findChildren<QPushButton*>(QStringLiteral("actionChip")))
        if (chip->text() == QStringLiteral("H.264"))
            h264 = chip;
    ASSERT_NE(h264, nullptr);
    QTest::mouseClick(h264, Qt::LeftButton);
    auto* convert = view().findChild<QPushButton*>(QStringLiteral("convertButton"));
    ASSERT_TRUE(convert->isEnabled());
    QTest::mouseClick(convert, Qt::LeftButton);
    // Waiting for Done or Failed lets a failed conversion end the wait early instead of running to
    // the two-minute timeout. The next line then requires Done.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QueueItem* now = a.queue().item(id);
            return now && (now->state.is<QueueItem::State::Done>() || now->state.is<QueueItem::State::Failed>());
        },
        120000));
    const QueueItem& done = *a.queue().item(id);
    ASSERT_TRUE(done.state.is<QueueItem::State::Done>());
    const auto output = std::get<QueueItem::State::Done>(done.state.value).output;
    // 4.5 is 7 − 2.5. The tolerance accepts anything from 4.25 to 4.75 seconds.
    EXPECT_NEAR(probedSeconds(output), 4.5, 0.25);
}

TEST_F(TrimEditorInTheApp, SplitIntoThreeClipsFromTheRowThenEscapeOnANewEditorOnlyCloses)
{
    // Scale 1.5, so the screenshots here show the sheet at that scale.
    KestrovaApp& a = start(1.5);
    const auto clip = test::makeClip(dir / "lecture.mp4", 65.0, true, 50, "160x120");
    const QUuid id = queued(clip);
    pressRowTrim(id);
    TrimEditorSheet* sheet = openedSheet();
    ASSERT_NE(sheet, nullptr);
    TrimEditor& editor = sheet->editor();
    EXPECT_TRUE(editor.inheritBatch()) << "a queued file without its own trim follows the batch";
    // The handles that open by themselves are cancelled to reach the clip editor.
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor.previewReady() || editor.trimmingVisually(); }, kSheetLong));
    // Visual editing may or may not have started by the time the preview is ready. The handles are
    // cancelled only if it did, and either way the test then reaches detailed editing.
    if (editor.trimmingVisually()) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->preview()->cancelButton()->isVisible(); }, 5000));
        QTest::mouseClick(sheet->preview()->cancelButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !editor.trimmingVisually(); }, 5000));
    }
    QTest::mouseClick(sheet->controls().moreOptions, Qt::LeftButton);
    ASSERT_TRUE(editor.showMoreOptions());
    QTest::qWait(200);
    save(sheet, "trim-editor-scale-1.5.png");

    // The split editor is shown as the presenter's current dialog, so it is found there rather
    // than as a child of the sheet.
    QTest::mouseClick(sheet->controls().split, Qt::LeftButton);
    SplitClipEditor* split = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            split = qobject_cast<SplitClipEditor*>(a.presenter().currentDialog());
            return split && split->isVisible();
        },
        5000));
    // The second clip's 30.000000–60.000000 at 293 shows 30-second parts. The 65-second file
    // therefore splits into 0–30, 30–60 and the rest past 60, which is three clips.
    EXPECT_EQ(split->useButton()->text(), "Use 3 clips");
    QTest::qWait(200);
    save(split, "trim-editor-split-sheet.png");
    // Return in the seconds field accepts the split, which lands on the editor's undo stack as one
    // "Split clips" step.
    QTest::keyClick(split->secondsField(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor.clips().size() == 3; }, 5000));
    EXPECT_FALSE(editor.trimmingVisually());
    EXPECT_EQ(editor.undoStack().undoText(), "Split clips");
    EXPECT_EQ(sheet->controls().clipPicker->count(), 3);
    EXPECT_EQ(sheet->controls().clipPicker->itemText(2), "3. Part 3");

    // The main window's Edit menu reflects and drives the editor's own undo stack. Undoing Add
    // clip goes back to three clips and names the split again.
    QTest::mouseClick(sheet->controls().addClip, Qt::LeftButton);
    EXPECT_EQ(a.mainWindow()->menus().undo->text(), "Undo Add clip");
    a.mainWindow()->menus().undo->trigger();
    EXPECT_EQ(editor.clips().size(), 3u);
    EXPECT_EQ(a.mainWindow()->menus().undo->text(), "Undo Split clips");
    // Scrolls the note and the clip picker into view so that the screenshot shows them.
    sheet->findChild<QScrollArea*>()->ensureWidgetVisible(sheet->controls().joinedNote->parentWidget());
    sheet->findChild<QScrollArea*>()->ensureWidgetVisible(sheet->controls().clipPicker);
    QTest::qWait(200);
    save(sheet, "trim-editor-detailed-three-clips.png");

    // Apply deletes the sheet and its editor: what the second editor is compared with is kept.
    const auto firstRequestID = editor.request().id;
    QPointer<TrimEditorSheet> gone(sheet);
    QTest::keyClick(sheet->controls().clipName, Qt::Key_Return); // Return is Apply
    ASSERT_TRUE(QTest::qWaitFor([&] { return !gone || !gone->isVisible(); }, 5000));
    const QueueItem* item = a.queue().item(id);
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->pendingClips);
    ASSERT_EQ(item->pendingClips->size(), 3u);
    // Clip bounds are stored as text with six decimal places, unlike the visual trim's "2.5".
    EXPECT_EQ((*item->pendingClips)[1].trim, (engine::Trim{"30.000000", "60.000000"}));

    // A second editor closed with Escape logs its close and nothing else.
    test::TrimToolLog log;
    // The log is opened before the second editor, and its line count is taken after the sheet is
    // open. As a result, only the close can add a line.
    pressRowTrim(id);
    TrimEditorSheet* second = openedSheet();
    ASSERT_NE(second, nullptr);
    // A new request id shows this is a fresh editor, not the first one reused.
    ASSERT_NE(second->request().id, firstRequestID);
    const auto before = log.trimLines().size();
    QPointer<TrimEditorSheet> secondGone(second);
    QTest::keyClick(second, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !secondGone || !secondGone->isVisible(); }, 5000));
    const auto lines = log.trimLines();
    // Exactly one new trim line must appear, and it must mention the close.
    ASSERT_EQ(lines.size(), before + 1) << (lines.empty() ? "" : lines.back());
    EXPECT_NE(lines.back().find("closed"), std::string::npos) << lines.back();
    EXPECT_EQ(a.queue().item(id)->pendingClips->size(), 3u) << "Escape changed nothing";
}

TEST_F(TrimEditorInTheApp, AFileNotInTheQueueIsAddedWithItsTrimOnApply)
{
    // A file chosen through the picker that is not queued gives a request without an item id and
    // without batch inheritance.
    KestrovaApp& a = start(1.0);
    const auto clip = test::makeClip(dir / "walk.mp4", 4.0, true, 25, "160x120");
    fakes::FakeFilePicker picker;
    chooseFile(a.queue(), picker);
    picker.answer(clip);
    TrimEditorSheet* sheet = openedSheet();
    ASSERT_NE(sheet, nullptr);
    TrimEditor& editor = sheet->editor();
    EXPECT_FALSE(editor.request().itemID);
    EXPECT_FALSE(editor.inheritBatch());

    // Cancel on the handles leaves the range and the history alone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor.trimmingVisually(); }, kSheetLong));
    // Cancelling the handles must leave the undo stack empty and the start field blank.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->preview()->cancelButton()->isVisible(); }, 5000));
    QTest::mouseClick(sheet->preview()->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor.trimmingVisually(); }, 5000));
    EXPECT_EQ(editor.undoStack().count(), 0);
    EXPECT_EQ(TrimEditorTestPeer::selectedStartText(editor), "");

    // Typing "1" into the start field updates the editor as each key is typed. On the 4-second
    // clip, 4 − 1 = 3 seconds are selected.
    QTest::keyClicks(sheet->controls().start, QStringLiteral("1"));
    EXPECT_EQ(TrimEditorTestPeer::selectedStartText(editor), "1");
    EXPECT_EQ(sheet->controls().selectedLength->text(), "3 seconds selected");
    QPointer<TrimEditorSheet> gone(sheet);
    QTest::mouseClick(sheet->controls().apply, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !gone || !gone->isVisible(); }, 5000));
    // Apply adds the file as the only queue item. It still needs a preset, and its trim has a
    // start but no end, because no end was typed.
    ASSERT_EQ(a.queue().items().size(), 1u);
    const QueueItem& added = a.queue().items().front();
    EXPECT_EQ(added.source, clip);
    EXPECT_TRUE(added.state.is<QueueItem::State::NeedsPreset>());
    EXPECT_EQ(added.pendingTrim, (engine::Trim{"1", std::nullopt}));
}

TEST_F(TrimEditorInTheApp, SaveClipsOverAnExistingFileAsksOverTheSheetFirst)
{
    KestrovaApp& a = start(1.0);
    // The existing file holds known text, so the test can later prove that Cancel left it
    // untouched.
    const auto clip = test::makeClip(dir / "walk.mp4", 4.0, true, 25, "160x120");
    const auto notes = dir / "notes.txt";
    test::writeFile(notes, "precious notes");
    fakes::FakeFilePicker picker;
    chooseFile(a.queue(), picker);
    picker.answer(clip);
    TrimEditorSheet* sheet = openedSheet();
    ASSERT_NE(sheet, nullptr);
    TrimEditor& editor = sheet->editor();
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor.trimmingVisually(); }, kSheetLong));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->preview()->cancelButton()->isVisible(); }, 5000));
    QTest::mouseClick(sheet->preview()->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor.trimmingVisually(); }, 5000));
    // A click toggles the option, so the test clicks only when the option is off.
    if (!sheet->controls().moreOptions->isChecked())
        QTest::mouseClick(sheet->controls().moreOptions, Qt::LeftButton);
    QPushButton* saveClips = sheet->controls().saveClips;
    ASSERT_TRUE(QTest::qWaitFor([&] { return saveClips->isVisible() && saveClips->isEnabled(); }, 5000));

    // The sheet's own panel, then the question over the sheet; Return is Cancel, back to the panel.
    const auto panel = [&]() -> QFileDialog* {
        // The assignment inside the predicate keeps the last dialog seen, so the caller gets it
        // once it is a visible file dialog.
        QFileDialog* shown = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return (shown = qobject_cast<QFileDialog*>(a.presenter().currentDialog())) && shown->isVisible(); },
            5000));
        return shown;
    };
    // Ctrl+A selects any proposed name, so the typed name replaces it, and Return accepts. The
    // ASSERT inside the lambda returns only from the lambda.
    const auto typeNotes = [&](QFileDialog* shown) {
        auto* name = shown->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(name, QStringLiteral("notes.txt"));
        QTest::keyClick(name, Qt::Key_Return);
    };
    QTest::mouseClick(saveClips, Qt::LeftButton);
    QFileDialog* shown = panel();
    ASSERT_NE(shown, nullptr);
    // The save panel is parented to the sheet rather than to the main window.
    EXPECT_EQ(shown->parentWidget(), sheet);
    typeNotes(shown);
    QAbstractButton* cancel = alertButton(QStringLiteral("Cancel"));
    ASSERT_NE(cancel, nullptr);
    auto* question = qobject_cast<QMessageBox*>(a.presenter().currentDialog());
    EXPECT_EQ(question->text(), QStringLiteral("\u201Cnotes.txt\u201D already exists. Replace it?"));
    EXPECT_EQ(question->parentWidget(), sheet);
    // Cancel is the default button, so the Return at 394 declines and brings the save panel back.
    EXPECT_EQ(question->defaultButton(), cancel);
    QTest::qWait(100);
    save(question, "trim-editor-save-clips-replace.png");
    QTest::keyClick(question, Qt::Key_Return);
    shown = panel();
    ASSERT_NE(shown, nullptr);
    // Escape closes the panel. No dialog may remain open afterwards, the file must keep its text,
    // and the editor must show no message.
    QTest::keyClick(shown, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !a.presenter().currentDialog(); }, 5000));
    EXPECT_EQ(test::readFile(notes), "precious notes");
    EXPECT_FALSE(editor.fileMessage()) << "a cancelled save says nothing";

    // Replace writes the list there, and the sheet says so.
    QTest::mouseClick(saveClips, Qt::LeftButton);
    shown = panel();
    ASSERT_NE(shown, nullptr);
    typeNotes(shown);
    QAbstractButton* replace = alertButton(QStringLiteral("Replace"));
    ASSERT_NE(replace, nullptr);
    // Replacing writes a clip list that ClipListFile::read accepts for this clip. On failure the
    // file's contents are printed.
    QTest::mouseClick(replace, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->controls().fileMessage->text() == "Clip list saved."; }, 5000));
    EXPECT_TRUE(engine::ClipListFile::read(notes, clip)) << test::readFile(notes);
}

TEST_F(TrimEditorInTheApp, FiftyQuickFrameStepsMoveFiftyFramesWithinTheVideo)
{
    KestrovaApp& a = start(1.0);
    // Ten frames a second: fifty frames are five seconds.
    const auto clip = dir / "steps.mp4";
    // Video only, 20 seconds at 10 frames a second, so each frame step is 0.1 seconds.
    test::runFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10:duration=20", "-c:v", "libx264", "-preset",
                     "ultrafast", "-g", "10", "-pix_fmt", "yuv420p", clip.string()});
    fakes::FakeFilePicker picker;
    chooseFile(a.queue(), picker);
    picker.answer(clip);
    TrimEditorSheet* sheet = openedSheet();
    ASSERT_NE(sheet, nullptr);
    TrimEditor& editor = sheet->editor();
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor.trimmingVisually(); }, kSheetLong)) << editor.fileMessage().value_or("");
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->preview()->cancelButton()->isVisible(); }, 5000));
    QTest::mouseClick(sheet->preview()->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor.trimmingVisually(); }, 5000));
    PreviewWidget* preview = sheet->preview();
    PreviewPlayer* player = sheet->player();
    QPushButton* forward = preview->frameForwardButton();
    QPushButton* back = preview->frameBackButton();
    // Frame steps are counted from zero, so the test waits until the player reports time 0 and the
    // forward button is enabled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return forward->isEnabled() && player->currentTime() == 0; }, kSheetLong));

    // Presses far quicker than the player seeks: clicks, then the space bar on the focused button.
    for (int i = 0; i < 30; ++i)
        QTest::mouseClick(forward, Qt::LeftButton);
    // The 30 clicks and 20 space presses make 50 steps. At 0.1 seconds each, that is 5 seconds,
    // and no press may be lost while seeks are still pending.
    forward->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(forward, Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->currentTime() == 5; }, kSheetLong)) << player->currentTime();
    // The label shows position and duration as minutes, seconds and milliseconds.
    EXPECT_EQ(preview->timeLabel()->text(), "0:05.000 / 0:20.000");

    // Back past the start stops on the first frame.
    back->setFocus(Qt::TabFocusReason);
    // Eighty steps back from frame 50 would go 30 frames before the start. The player must stop at
    // 0 instead.
    for (int i = 0; i < 80; ++i)
        QTest::keyClick(back, Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->currentTime() == 0; }, kSheetLong)) << player->currentTime();
    // Three steps from the first frame give 3 × 0.1 = 0.3 seconds. The comparison is exact
    // equality on the reported time.
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(forward, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->currentTime() == 0.3; }, kSheetLong)) << player->currentTime();
    EXPECT_EQ(preview->timeLabel()->text(), "0:00.300 / 0:20.000");
}

} // namespace
} // namespace kestrova::app
