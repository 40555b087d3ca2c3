// The queue list: one row per item, a progress report repaints its row only, and a picture
// of the window with rows in different states.
#include "tests/Kestrova/window/window_fixture.h"
#include "Kestrova/shell/drop_zone.h"
#include "Kestrova/shell/queue_list_model.h"
#include "Kestrova/shell/queue_row_delegate.h"
#include "tests/support/artifacts.h"

#include "Kestrova/queue/action_catalog.h"
#include "Kestrova/kit/clipboard.h"
#include "Kestrova/shell/queue_list_view.h"
#include "tests/Kestrova/queue/queue_model_test_peer.h"

#include <QMimeData>
#include <QScrollBar>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>

namespace kestrova::app::window_test {
namespace {

using test::artifacts;

// Items are built in the fixture's dir with a SameFolder destination and no preset, so only the
// fields each test sets apart from these defaults tell the rows apart.
class QueueListTest : public WindowFixture {
protected:
    // Sets the state to Running, so `{0.0}` at a call site becomes a running item with progress
    // 0.0 and `{std::nullopt}` one whose progress is not yet known.
    QueueItem item(const std::string& name, QueueItem::State::Running running)
    {
        QueueItem made(dir / name, std::nullopt, OutputDestination::SameFolder{}, false);
        made.state.value = running;
        return made;
    }
    QueueItem item(const std::string& name)
    {
        return QueueItem(dir / name, std::nullopt, OutputDestination::SameFolder{}, false);
    }
};

// Five running items are put through the test peer, then the third one's progress is moved; the
// list model must signal that one change without resetting.
TEST_F(QueueListTest, AProgressReportChangesOneRowAndNeverResetsTheList)
{
    std::vector<QueueItem> items;
    for (int i = 0; i < 5; ++i)
        items.push_back(item("clip" + std::to_string(i) + ".mp4", {0.0}));
    QueueModelTestPeer::appendItems(*model, items);
    QueueListModel& list = view->queueList()->listModel();
    ASSERT_EQ(list.rowCount(), 5);
    QSignalSpy resets(&list, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&list, &QAbstractItemModel::dataChanged);
    const QUuid third = model->items()[2].id;
    // updateItem returns whether an item with that id was found; the lambda is the whole change.
    ASSERT_TRUE(QueueModelTestPeer::updateItem(*model, third, [](QueueItem& i) { i.state.value = QueueItem::State::Running{0.5}; }));
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(changes.count(), 1);
    // Both corners of the dataChanged range are row 2, so no neighbouring row is marked as
    // changed.
    EXPECT_EQ(changes[0][0].value<QModelIndex>().row(), 2);
    EXPECT_EQ(changes[0][1].value<QModelIndex>().row(), 2);
    EXPECT_DOUBLE_EQ(list.index(2).data(QueueListModel::progressRole).toDouble(), 0.5);
    EXPECT_EQ(list.index(2).data(QueueListModel::statusRole).toString(), QStringLiteral("Converting"));
    // A change for an id no longer queued changes nothing.
    EXPECT_FALSE(QueueModelTestPeer::updateItem(*model, QUuid::createUuid(), [](QueueItem&) {}));
    // The failed update emits nothing: the count is still the one change from above.
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(QueueListTest, StagedSubtitlesFollowTheSelectedAction)
{
    QueueItem plain = item("a.mp4");
    QueueItem trimmed = item("b.mp4");
    trimmed.pendingTrim = engine::Trim{"0:05", "0:20"};
    QueueItem clips = item("c.mp4");
    // Three default-constructed selections: only their count reaches the subtitle, as "3 clips".
    clips.pendingClips = std::vector<engine::ClipSelection>(3);
    EXPECT_EQ(queueRowSubtitle(plain, std::nullopt), "No action chosen");
    EXPECT_EQ(queueRowSubtitle(trimmed, ActionID::extractAudio()), "Audio extraction selected \u00B7 trim 0:05\u20130:20");
    EXPECT_EQ(queueRowSubtitle(clips, ActionID::preset("x")), "Conversion selected \u00B7 3 clips");
    // A clip list with an action that is not a conversion preset yields a hint instead of a
    // summary.
    EXPECT_EQ(queueRowSubtitle(clips, ActionID::transcribe()), "Clip list needs a conversion preset");
    // With the mode set to keep, the fast cut subtitle reports one joined output instead of the
    // clip count.
    clips.pendingClipMode = ClipExportMode::keep;
    EXPECT_EQ(queueRowSubtitle(clips, ActionID::fastCut()), "Fast cut selected \u00B7 one joined output");
    // An empty Trim reads as the whole file.
    trimmed.pendingTrim = engine::Trim{};
    EXPECT_EQ(queueRowSubtitle(trimmed, ActionID::frames()), "Frames selected \u00B7 whole file");
    QueueItem waiting = item("d.mp4");
    waiting.state.value = QueueItem::State::Waiting{};
    // Once an item is Waiting it is no longer staged, so it has no subtitle even without an
    // action.
    EXPECT_EQ(queueRowSubtitle(waiting, std::nullopt), "");
}

// Builds a window with one running, one done, one failed and one staged row, plus a notice, the
// selected preset and a trim, and saves it as a picture for people to look at; only the row count
// is checked.
TEST_F(QueueListTest, PictureOfTheWindowWithRowsInThreeStates)
{
    model->setSelectedActionID(ActionID::preset("mp4-h264"));
    model->setTrimStart("0:05");
    model->setTrimEnd("0:20");
    model->appendIntakeNotice("Choose an action above, then click Convert.");
    // The dereference assumes the model knows the "mp4-h264" preset.
    const auto preset = *model->jobKind(ActionID::preset("mp4-h264"));
    // Gives a row the preset's job kind and descriptor so it looks like a queued job; the staged
    // row is left without them.
    auto withJob = [&](QueueItem made) {
        made.kind = preset;
        made.descriptor = descriptorOf(preset);
        return made;
    };
    QueueItem running = withJob(item("Interview take 3.mov", {0.42}));
    QueueItem done = withJob(item("Drone flight.mp4"));
    done.state.value = QueueItem::State::Done{dir / "Drone flight-h264.mp4"};
    QueueItem failed = withJob(item("Broken upload.mkv"));
    failed.state.value = QueueItem::State::Failed{engine::JobFailure{"probe", std::nullopt, "No video stream found", false}};
    QueueItem staged = item("Screen recording.mov");
    staged.pendingTrim = engine::Trim{"1:00", std::nullopt};
    QueueModelTestPeer::appendItems(*model, {running, done, failed, staged});
    view->resize(900, 820);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // Gives the window a short pause to lay out and paint before it is grabbed.
    QTest::qWait(50);
    EXPECT_EQ(view->queueList()->listModel().rowCount(), 4);
    const QString file = QString::fromStdString((artifacts() / "main-window.png").string());
    EXPECT_TRUE(view->grab().save(file)) << file.toStdString();
}

// Only a drag-enter is sent, never a drop, so the path need not exist; the picture shows the empty
// window in its targeted look.
TEST_F(QueueListTest, PictureOfTheEmptyWindowWhileADragHovers)
{
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/x.mp4"))});
    QDragEnterEvent enter(view->dropZone()->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->dropZone(), &enter);
    EXPECT_TRUE(view->dropZone()->isDropTargeted());
    QTest::qWait(20);
    const QString file = QString::fromStdString((artifacts() / "main-window-empty-drag.png").string());
    EXPECT_TRUE(view->grab().save(file)) << file.toStdString();
    // Leaving the drop zone must clear the targeted state that the enter set.
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(view->dropZone(), &leave);
    EXPECT_FALSE(view->dropZone()->isDropTargeted());
}

} // namespace
} // namespace kestrova::app::window_test

namespace kestrova::app::window_test {
namespace {

// Clicks land on the rectangles the row delegate computes for a failed row, so the test follows
// the delegate's own layout.
class ErrorDetails : public QueueListTest {
protected:
    // Clicks the middle of the disclosure or the Copy button of `row`.
    void click(int row, bool copy)
    {
        QueueListView* list = view->queueList();
        const QModelIndex index = list->listModel().index(row);
        auto* delegate = static_cast<QueueRowDelegate*>(list->itemDelegate());
        // visualRect is in viewport coordinates and errorLayout works from it, so target.center()
        // can be clicked on the viewport directly.
        const auto layout = delegate->errorLayout(list->visualRect(index), index);
        const QRect target = copy ? layout.copy : layout.disclosure;
        // A null rectangle means the row has no such control, for example a row that did not fail.
        ASSERT_FALSE(target.isNull());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, target.center());
    }
};

TEST_F(ErrorDetails, ExpandShowsTheFailureAndCopyWritesTheSameText)
{
    QueueItem failed = item("bad.mkv");
    // The stderr tail carries leading and trailing newlines; the copied text below has them
    // trimmed and is prefixed with the stage and exit code, giving "encode failed (exit
    // 1)\nInvalid data found".
    failed.state.value = QueueItem::State::Failed{engine::JobFailure{"encode", 1, "\nInvalid data found\n", false}};
    QueueItem cancelled = item("stopped.mp4");
    // The last JobFailure field is true for this row; the check below expects such a row to have
    // no failure text at all.
    cancelled.state.value = QueueItem::State::Failed{engine::JobFailure{"encode", std::nullopt, "Cancelled", true}};
    QueueModelTestPeer::appendItems(*model, {failed, cancelled});
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QueueListModel& list = view->queueList()->listModel();
    EXPECT_FALSE(list.index(1).data(QueueListModel::failureTextRole).isValid()) << "a cancelled row has no details";
    // The collapsed height is kept so the expanded row can be shown to grow.
    const int collapsed = view->queueList()->visualRect(list.index(0)).height();

    click(0, false);
    EXPECT_TRUE(list.index(0).data(QueueListModel::errorExpandedRole).toBool());
    // The wait's result is dropped; the EXPECT after it reports a row that never grew.
    static_cast<void>(QTest::qWaitFor([&] { return view->queueList()->visualRect(list.index(0)).height() > collapsed; }));
    EXPECT_GT(view->queueList()->visualRect(list.index(0)).height(), collapsed);
    click(0, true);
    // clipboard is the fixture's recording clipboard, with the written text and a count of writes.
    EXPECT_EQ(clipboard.text(), QStringLiteral("encode failed (exit 1)\nInvalid data found"));
    EXPECT_EQ(clipboard.text(), list.index(0).data(QueueListModel::failureTextRole).toString());
    EXPECT_TRUE(list.index(0).data(QueueListModel::errorCopiedRole).toBool());
    const QString file = QString::fromStdString((artifacts() / "main-window-error-details.png").string());
    EXPECT_TRUE(view->grab().save(file));

    // Collapsing keeps "Copied" for the row's life.
    click(0, false);
    EXPECT_FALSE(list.index(0).data(QueueListModel::errorExpandedRole).toBool());
    EXPECT_TRUE(list.index(0).data(QueueListModel::errorCopiedRole).toBool());
    // Only the Copy click wrote; the disclosure clicks wrote nothing.
    EXPECT_EQ(clipboard.writes, 1);
}

// The copied text read by another X client while the window's process owns the selection.
TEST_F(ErrorDetails, AnotherProgramReadsTheCopiedText)
{
    // Skips instead of failing where the reading program is not installed.
    if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
        GTEST_SKIP() << "xclip is not installed";
    // Goes through the real system clipboard rather than the fixture's recording one.
    QtClipboard system;
    // The expected text is built from stage "verify", exit 2 and the stderr tail, in the same form
    // as in the test above.
    const QString text = QStringLiteral("verify failed (exit 2)\nduration mismatch \u2014 5.0 s");
    QueueItem failed = item("bad.mkv");
    failed.state.value = QueueItem::State::Failed{engine::JobFailure{"verify", 2, "duration mismatch \u2014 5.0 s", false}};
    QueueModelTestPeer::appendItems(*model, {failed});
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // Copies straight through the list model, without a click, so only the clipboard hand-off is
    // under test.
    view->queueList()->listModel().copyErrorDetails(0, system);
    QProcess xclip;
    // Asks xclip to print the clipboard selection to its standard output.
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    // The event loop must run: this process answers xclip's request for the selection.
    ASSERT_TRUE(QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 20000));
    // Any difference in the Unicode dash or the newline shows up here.
    EXPECT_EQ(QString::fromUtf8(xclip.readAllStandardOutput()), text);
}

} // namespace
} // namespace kestrova::app::window_test

namespace kestrova::app::window_test {
namespace {

// Same helpers as QueueListTest, grouped apart for list insertions, removals and widths.
class QueueListChanges : public QueueListTest {};

TEST_F(QueueListChanges, AddingAndRemovingRowsKeepsSelectionAndScrollPosition)
{
    view->resize(900, 760);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    std::vector<QueueItem> items;
    for (int i = 0; i < 40; ++i)
        items.push_back(item("clip" + std::to_string(i) + ".mp4"));
    QueueModelTestPeer::appendItems(*model, items);
    QueueListView* list = view->queueList();
    QueueListModel& rows = list->listModel();
    // Lets the forty new rows lay out before one of them is scrolled to.
    QTest::qWait(30);
    const QUuid chosen = model->items()[20].id;
    list->setCurrentIndex(rows.index(20));
    list->scrollTo(rows.index(20), QAbstractItemView::PositionAtTop);
    QTest::qWait(30);
    const int scrolled = list->verticalScrollBar()->value();
    // A zero value would mean the list never scrolled, and the check at the end would prove
    // nothing.
    ASSERT_GT(scrolled, 0);

    QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&rows, &QAbstractItemModel::rowsRemoved);
    // Two rows are appended at the end and one below the selection is removed, so neither change
    // moves the selected row.
    QueueModelTestPeer::appendItems(*model, {item("late.mp4"), item("later.mp4")});
    model->removeItem(model->items()[35].id);
    QTest::qWait(30);
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(inserted.count(), 1);
    // rowsInserted carries (parent, first, last): the two new rows are 40 and 41 of the list as it
    // was then.
    EXPECT_EQ(inserted[0][1].toInt(), 40);
    EXPECT_EQ(inserted[0][2].toInt(), 41);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 35);
    // 40 rows, plus 2, minus 1, makes 41.
    EXPECT_EQ(rows.rowCount(), 41);
    EXPECT_EQ(list->currentIndex().data(QueueListModel::idRole).toUuid(), chosen);
    EXPECT_TRUE(list->selectionModel()->isSelected(rows.index(rows.rowOf(chosen))));
    EXPECT_EQ(list->verticalScrollBar()->value(), scrolled);

    // A row above the selection goes: the selected row stays selected, one row up.
    model->removeItem(model->items()[3].id);
    QTest::qWait(30);
    // The chosen item was at row 20; the removal of row 3 moves it to 19, and the current index
    // follows it.
    EXPECT_EQ(rows.rowOf(chosen), 19);
    EXPECT_EQ(list->currentIndex().row(), 19);
    // Every row's id matches the model's item at the same position, so the list keeps the model's
    // order.
    for (int row = 0; row < rows.rowCount(); ++row)
        ASSERT_EQ(rows.index(row).data(QueueListModel::idRole).toUuid(), model->items()[static_cast<std::size_t>(row)].id);
}

// Rows are added one at a time, so the vertical scroll bar appears partway through and the rows
// laid out before it must fit the narrower viewport.
TEST_F(QueueListChanges, RowsFitTheWidthWhenTheVerticalScrollBarShows)
{
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QueueListView* list = view->queueList();
    for (int i = 0; i < 30; ++i) {
        QueueModelTestPeer::appendItems(*model, {item("clip" + std::to_string(i) + ".mp4")});
        // A short pause after each append lets the list lay out between additions.
        QTest::qWait(5);
    }
    QTest::qWait(30);
    ASSERT_TRUE(list->verticalScrollBar()->isVisible());
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    // Each row's buttons lie inside the visible width.
    const int width = list->viewport()->width();
    for (int row = 0; row < list->listModel().rowCount(); ++row) {
        const QModelIndex index = list->listModel().index(row);
        // rowLayout is the delegate's own placement of a row's pieces; every piece must end within
        // the viewport width.
        const auto layout = list->rowDelegate().rowLayout(list->visualRect(index), index);
        for (const auto& piece : layout.pieces)
            EXPECT_LE(piece.rect.right(), width) << row;
    }
}

TEST_F(QueueListChanges, ANameWithALineBreakShowsWholeAndLongPathsShortenInTheMiddle)
{
    struct Case {
        std::string name;
        std::string shown;
    };
    // Each line-break form, "\n", "\r\n" as a pair, and U+2029, is shown as a single U+23CE
    // symbol, and the name stays whole.
    const Case cases[] = {
        {"first\nsecond.mp4", "first\u23CEsecond.mp4"},
        {"dos\r\nline.mp4", "dos\u23CEline.mp4"},
        {"para\u2029graph.mp4", "para\u23CEgraph.mp4"},
        {"plain.mp4", "plain.mp4"},
    };
    std::vector<QueueItem> items;
    for (const auto& c : cases)
        items.push_back(item(c.name));
    QueueItem noted = item("noted.mp4");
    // Three 60-character folders make a path far wider than the 600-pixel window, so the note has
    // to be shortened.
    const std::string longPath = "/" + std::string(60, 'a') + "/" + std::string(60, 'b') + "/" + std::string(60, 'c') +
                                 "/the-end.mp4";
    noted.warningNote = "Saved next to " + longPath;
    items.push_back(noted);
    QueueModelTestPeer::appendItems(*model, items);
    view->resize(600, 760);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QueueListView* list = view->queueList();
    QueueListModel& rows = list->listModel();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].shown);
        const QModelIndex index = rows.index(static_cast<int>(i));
        EXPECT_EQ(index.data(Qt::DisplayRole).toString().toStdString(), cases[i].shown);
        EXPECT_EQ(index.data(Qt::ToolTipRole).toString().toStdString(), cases[i].shown);
        // Only the start is compared, since the accessible text goes on after the name.
        EXPECT_TRUE(index.data(Qt::AccessibleTextRole).toString().startsWith(QString::fromStdString(cases[i].shown)));
    }
    // The noted item was appended after the four cases, so it is row 4.
    const QModelIndex index = rows.index(static_cast<int>(std::size(cases)));
    const auto layout = list->rowDelegate().rowLayout(list->visualRect(index), index);
    bool found = false;
    for (const auto& piece : layout.pieces) {
        if (piece.kind != QueueRowDelegate::Piece::Kind::wrappedText)
            continue;
        found = true;
        // The shortened note has an ellipsis in it yet still ends with the file name, so it is cut
        // in the middle.
        EXPECT_TRUE(piece.text.contains(QStringLiteral("\u2026"))) << piece.text.toStdString();
        EXPECT_TRUE(piece.text.endsWith(QStringLiteral("the-end.mp4"))) << piece.text.toStdString();
        // The tooltip keeps the full note.
        EXPECT_EQ(piece.tooltip.toStdString(), *noted.warningNote);
        EXPECT_LE(piece.rect.right(), list->viewport()->width());
    }
    // Fails if the row produced no wrappedText piece, so the loop's checks cannot pass by running
    // zero times.
    EXPECT_TRUE(found);
}

} // namespace
} // namespace kestrova::app::window_test

namespace kestrova::app::window_test {
namespace {

// A row that fails while the rows around it go on reporting progress: its "Error details" is
// where the list says it is, and a click there opens it. Progress alone repaints the row; a
// change of state moves the rows below, whether the row was in sight or not.
TEST_F(QueueListTest, ARowThatJustFailedAmongRunningRowsTakesAClickOnErrorDetails)
{
    struct Case {
        const char* name;
        int failing;
    };
    // The failing row is row 1 in one case and row 35 in the other; the 600-pixel window with the
    // list at the top is expected to show the first but not the second.
    const Case cases[] = {{"in sight", 1}, {"out of sight", 35}};
    view->resize(900, 600);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QueueListView* list = view->queueList();
    QueueListModel& rows = list->listModel();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty queue.
        QueueModelTestPeer::setItems(*model, {});
        std::vector<QueueItem> items;
        for (int i = 0; i < 40; ++i)
            items.push_back(item("clip" + std::to_string(i) + ".mp4", {0.0}));
        QueueModelTestPeer::appendItems(*model, items);
        list->scrollToTop();
        QTest::qWait(20);
        std::vector<QUuid> ids;
        for (const auto& made : model->items())
            ids.push_back(made.id);
        int reports = 0;
        auto reportProgress = [&](int count) {
            for (int i = 0; i < count; ++i, ++reports) {
                // Since 7 and 40 share no factor, every 40 reports in a row reach each row once:
                // reports 0 to 5 go to rows 0, 7, 14, 21, 28 and 35. The failing row is skipped,
                // but the count still moves on.
                const int row = (reports * 7) % 40;
                if (row == c.failing)
                    continue;
                QueueModelTestPeer::updateItem(*model, ids[static_cast<std::size_t>(row)], [&](QueueItem& changed) {
                    // Progress is the report count modulo 100, as a fraction: report 42 sets 0.42.
                    changed.state.value = QueueItem::State::Running{(reports % 100) / 100.0};
                });
                // Events are processed after each report, so repaints are interleaved with the
                // changes as in a running queue.
                QCoreApplication::processEvents();
            }
        };
        reportProgress(60);

        QSignalSpy changes(&rows, &QAbstractItemModel::dataChanged);
        const QUuid failingID = ids[static_cast<std::size_t>(c.failing)];
        // The height before the failure, for the growth check below.
        const int before = list->visualRect(rows.index(c.failing)).height();
        QueueModelTestPeer::updateItem(*model, failingID, [](QueueItem& changed) {
            changed.state.value = QueueItem::State::Failed{engine::JobFailure{"encode", 1, "Invalid data found", false}};
        });
        // Row 0 was already running, so only its progress changes, unlike the failure above.
        QueueModelTestPeer::updateItem(*model, ids[0], [](QueueItem& changed) { changed.state.value = QueueItem::State::Running{0.99}; });
        ASSERT_EQ(changes.count(), 2);
        // An empty roles list in dataChanged means every role of the row may have changed.
        EXPECT_TRUE(changes[0][2].value<QList<int>>().isEmpty()) << "a change of state changes the whole row";
        EXPECT_EQ(changes[1][2].value<QList<int>>(), QList<int>{QueueListModel::progressRole});
        reportProgress(60);

        const QModelIndex failed = rows.index(c.failing);
        list->scrollTo(failed, QAbstractItemView::PositionAtCenter);
        // More reports arrive after the scroll, so the layout is checked while progress is still
        // coming in.
        reportProgress(60);
        const QRect shown = list->visualRect(failed);
        ASSERT_GT(shown.height(), before) << "the failed row shows its error";
        // The next row starts where the failed row ends: nothing overlaps it.
        EXPECT_EQ(list->visualRect(rows.index(c.failing + 1)).top(), shown.bottom() + 1);
        const QRect disclosure = list->rowDelegate().errorLayout(shown, failed).disclosure;
        ASSERT_FALSE(disclosure.isNull());
        // indexAt confirms that the click position belongs to the failed row, not a neighbour
        // drawn over it.
        EXPECT_EQ(list->indexAt(disclosure.center()), failed);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, disclosure.center());
        EXPECT_TRUE(failed.data(QueueListModel::errorExpandedRole).toBool());
        reportProgress(20);
        // Further progress reports on other rows must not collapse the expanded details.
        EXPECT_TRUE(failed.data(QueueListModel::errorExpandedRole).toBool());
    }
}

// A row's height is measured again when the list's width changes, though its progress
// reports in between leave the item as it was: a note that wraps into more lines as the
// window narrows makes its row taller, the rows below move down, and back again.
TEST_F(QueueListTest, RowsTakeTheirHeightAfreshWhenTheWidthChanges)
{
    view->resize(1400, 700);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QueueListView* list = view->queueList();
    QueueListModel& rows = list->listModel();
    std::vector<QueueItem> items;
    for (int i = 0; i < 4; ++i) {
        // Every row starts running at 0.1; only row 1 carries a long note, so only its height
        // depends on the width.
        QueueItem made = item("clip" + std::to_string(i) + ".mp4", {0.1});
        if (i == 1)
            made.warningNote = "The source's audio track could not be read, so the output will have no sound at all; "
                               "check the file in another player before converting it again, or choose another one.";
        items.push_back(std::move(made));
    }
    QueueModelTestPeer::appendItems(*model, items);
    // QueueRuns is reached through the peer; applyProgress is the path a job's reports take.
    QueueRuns& runs = QueueModelTestPeer::runs(*model);
    std::vector<QUuid> ids;
    for (const auto& made : model->items())
        ids.push_back(made.id);
    auto heights = [&] {
        std::vector<int> made;
        for (int row = 0; row < rows.rowCount(); ++row)
            made.push_back(list->visualRect(rows.index(row)).height());
        return made;
    };
    auto report = [&](double progress) {
        for (const QUuid& id : ids)
            runs.applyProgress(id, progress);
        // The pause lets the list act on each round of reports.
        QTest::qWait(30);
    };
    report(0.3);
    // Heights at the full 1400-pixel width, the base for both rounds.
    const std::vector<int> wide = heights();
    for (int width : {700, 1400}) {
        SCOPED_TRACE(width);
        view->resize(width, 700);
        // 0.07 at width 700 and 0.14 at width 1400: progress moves while the width changes.
        report(width / 10000.0);
        // Waits until the viewport has taken the new size: narrower than 900 after the shrink, and
        // not after growing back.
        ASSERT_TRUE(QTest::qWaitFor([&] { return (list->viewport()->width() < 900) == (width < 1400); }, 2000));
        report(0.5);
        for (int row = 0; row < rows.rowCount(); ++row) {
            const QModelIndex index = rows.index(row);
            const QRect shown = list->visualRect(index);
            // A 10000-pixel-tall rectangle at the top leaves the height free, so bottom + 1 is the
            // height the delegate wants at this width.
            const QRect measure(0, 0, list->viewport()->width(), 10000);
            EXPECT_EQ(shown.height(), list->rowDelegate().rowLayout(measure, index).bottom + 1) << row;
            if (row + 1 < rows.rowCount()) {
                EXPECT_EQ(list->visualRect(rows.index(row + 1)).top(), shown.bottom() + 1) << row;
            }
        }
        if (width < 1400) {
            EXPECT_GT(heights()[1], wide[1]) << "the note wraps into more lines";
        } else {
            // Back at full width every row returns to its first height.
            EXPECT_EQ(heights(), wide);
        }
    }
}

// Reports the way a running job sends them: a value moving changes the progress alone, a value
// coming or going adds or removes the row's percentage, which changes the whole row; in sight
// the row's progress is repainted.
TEST_F(QueueListTest, AJobsProgressReportsChangeTheProgressAloneUntilThePercentageComesOrGoes)
{
    view->resize(900, 600);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // The first item has no known progress yet; the second starts at 0.0.
    QueueModelTestPeer::appendItems(*model, {item("a.mp4", {std::nullopt}), item("b.mp4", {0.0})});
    QueueListView* list = view->queueList();
    QueueListModel& rows = list->listModel();
    QCoreApplication::processEvents();
    const QUuid first = model->items()[0].id;
    QueueRuns& runs = QueueModelTestPeer::runs(*model);
    struct Case {
        const char* name;
        std::optional<double> progress;
        bool progressAlone;
    };
    // Only a move between two known values is a progress-only change; gaining or losing a value,
    // as from unknown to 0.1 or from 0.9 to none, changes the whole row.
    const Case cases[] = {
        {"unknown to known", 0.1, false},
        {"known to known", 0.2, true},
        {"and again", 0.9, true},
        {"known to unknown", std::nullopt, false},
        {"known once more", 0.5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QSignalSpy changes(&rows, &QAbstractItemModel::dataChanged);
        runs.applyProgress(first, c.progress);
        // Exactly one dataChanged for row 0 per report: the second item is never touched.
        ASSERT_EQ(changes.count(), 1);
        EXPECT_EQ(changes[0][0].value<QModelIndex>().row(), 0);
        const auto roles = changes[0][2].value<QList<int>>();
        EXPECT_EQ(roles, c.progressAlone ? QList<int>{QueueListModel::progressRole} : QList<int>{});
        const QVariant shown = rows.index(0).data(QueueListModel::progressRole);
        EXPECT_EQ(shown.isValid(), c.progress.has_value());
        EXPECT_DOUBLE_EQ(shown.toDouble(), c.progress.value_or(0.0));
    }
    // The row's bar is repainted.
    int paints = 0;
    // Counts the Paint events that reach the viewport; returning false lets each one through, so
    // painting goes on as usual.
    struct PaintCount final : QObject {
        int& count;
        explicit PaintCount(int& c) : count(c) {}
        bool eventFilter(QObject*, QEvent* event) override
        {
            count += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } counter(paints);
    // Pending paints are handled before the filter goes in, so only paints caused by the report
    // below are counted.
    QCoreApplication::processEvents();
    list->viewport()->installEventFilter(&counter);
    runs.applyProgress(first, 0.6);
    // Up to a second for a paint of the viewport after the report.
    EXPECT_TRUE(QTest::qWaitFor([&] { return paints > 0; }, 1000));
    list->viewport()->removeEventFilter(&counter);
}

} // namespace
} // namespace kestrova::app::window_test

namespace kestrova::app::window_test {
namespace {

// Paints through the list's own delegate and notes the rows it painted.
class RowPaintRecorder final : public QStyledItemDelegate {
public:
    // Holds a reference to the list's delegate, which must outlive the recorder.
    explicit RowPaintRecorder(QAbstractItemDelegate& real) : m_real(real) {}
    // Mutable because paint is const; holds rows in the order they were painted, duplicates
    // included.
    mutable std::vector<int> painted;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painted.push_back(index.row());
        m_real.paint(painter, option, index);
    }
    // Forwards sizes so the rows keep the heights the real delegate gives them.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return m_real.sizeHint(option, index);
    }

private:
    QAbstractItemDelegate& m_real;
};

// Reports that come faster than frames: the rows they moved are painted together, each once
// and no other row (not the rows between two apart), and what the window shows is each
// row's last report, also when a reported row goes before its paint.
TEST_F(QueueListTest, ProgressReportsOfAFrameRepaintTheirRowsOnceWithTheLastValue)
{
    struct Report {
        int row;
        double progress;
    };
    struct Case {
        const char* name;
        std::vector<Report> reports;
        // Sorted so the comparison ignores the order of paints; an empty list means no row painted
        // is checked.
        std::vector<int> painted; // sorted
        bool removeFirstReported = false;
    };
    // Row 25 is out of sight, so only row 3 is expected; in the last case row 4 is removed after
    // its report and the paint check is replaced by the wait for a repaint from the top.
    const Case cases[] = {
        {"one row, three reports", {{2, 0.1}, {2, 0.35}, {2, 0.8}}, {2}},
        {"rows apart", {{1, 0.4}, {4, 0.2}, {1, 0.55}, {4, 0.9}}, {1, 4}},
        {"one in sight, one out of sight", {{25, 0.3}, {3, 0.6}, {25, 0.7}}, {3}},
        {"the reported row goes before its paint", {{4, 0.45}, {5, 0.65}}, {}, true},
    };
    view->resize(900, 900);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QueueListView* list = view->queueList();
    std::vector<QueueItem> items;
    for (int i = 0; i < 30; ++i)
        items.push_back(item("clip" + std::to_string(i) + ".mp4", {0.0}));
    QueueModelTestPeer::appendItems(*model, items);
    QueueRuns& runs = QueueModelTestPeer::runs(*model);
    // The recorder paints through the list's own delegate; the list is pointed back at that
    // delegate at the end, since the recorder lives on the stack.
    RowPaintRecorder recorder(list->rowDelegate());
    list->setItemDelegate(&recorder);
    // A first paint shows the recorder is in use before any case runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.painted.empty(); }, 2000));
    const QRect sight = list->viewport()->rect();
    // Row 4 must be in sight and row 25 not, or the cases above would expect the wrong rows.
    ASSERT_TRUE(sight.intersects(list->visualRect(list->listModel().index(4))));
    ASSERT_FALSE(sight.intersects(list->visualRect(list->listModel().index(25))));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lets paints left from the last case finish before the record is cleared.
        QTest::qWait(50);
        recorder.painted.clear();
        // Ids are read again each case, since a removal changes the rows.
        std::vector<QUuid> ids;
        for (const auto& queued : model->items())
            ids.push_back(queued.id);
        for (const Report& report : c.reports)
            runs.applyProgress(ids[static_cast<std::size_t>(report.row)], report.progress);
        if (c.removeFirstReported) {
            std::vector<QueueItem> kept = model->items();
            // Removes the row of the first report, which has not been painted since.
            kept.erase(kept.begin() + c.reports.front().row);
            QueueModelTestPeer::setItems(*model, std::move(kept));
            // The rows move up: the list is painted again from the top.
            ASSERT_TRUE(QTest::qWaitFor([&] { return std::ranges::count(recorder.painted, 0) > 0; }, 2000));
        } else {
            // Waits for as many paints as expected, then processes events once more so extra
            // paints show up in the comparison.
            ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.painted.size() >= c.painted.size(); }, 2000));
            QCoreApplication::processEvents();
            std::vector<int> painted = recorder.painted;
            std::sort(painted.begin(), painted.end());
            EXPECT_EQ(painted, c.painted);
        }
        // The screen shows what a paint of the whole list shows.
        QWidget* viewport = list->viewport();
        // Where the viewport sits in the window, to grab only its pixels from the screen.
        const QPoint origin = viewport->mapTo(view.get(), QPoint(0, 0));
        auto onScreen = [&] {
            return view->screen()
                ->grabWindow(view->winId(), origin.x(), origin.y(), viewport->width(), viewport->height())
                .toImage();
        };
        // The screen as left by the reports is compared with the screen after a forced full
        // repaint; a row that differs still shows an older value.
        const QImage shown = onScreen();
        viewport->repaint();
        QCoreApplication::processEvents();
        const QImage fresh = onScreen();
        ASSERT_EQ(shown.size(), viewport->size());
        for (const Report& report : c.reports) {
            // Clipped to the visible area: a row out of sight compares an empty region.
            const QRect row = list->visualRect(list->listModel().index(report.row)) & sight;
            EXPECT_EQ(shown.copy(row), fresh.copy(row)) << "row " << report.row << " shows an old value";
        }
    }
    // Puts the list back on its own delegate before the recorder goes out of scope.
    list->setItemDelegate(&list->rowDelegate());
}

} // namespace
} // namespace kestrova::app::window_test
