// A real conversion started as a user would: a generated clip dropped on the window, the
// H.264 chip and the Convert button clicked, the row followed until the file is published.
#include "tests/Kestrova/window/window_fixture.h"

#include "Kestrova/shell/drop_zone.h"
#include "Kestrova/shell/queue_list_model.h"
#include "Kestrova/shell/queue_list_view.h"
#include "tests/support/media_fixtures.h"

#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QAction>

namespace kestrova::app::window_test {
namespace {

// Runs the window against the real helper programs, so the conversion below really encodes a file.
class ConvertEndToEnd : public WindowFixture {
protected:
    // ffmpeg, ffprobe and gifsicle are taken from test::helpersDir(); the last slot of
    // engine::Tools is left empty.
    ConvertEndToEnd()
        : WindowFixture(engine::Tools{test::helpersDir() / "ffmpeg", test::helpersDir() / "ffprobe",
                                      test::helpersDir() / "gifsicle", std::nullopt})
    {
    }
};

TEST_F(ConvertEndToEnd, TheDroppedClipIsConvertedNextToItsSource)
{
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    const auto clip = test::makeClip(dir / "holiday.mp4", 1.0, true, 25, "160x120");

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(clip.string()))});
    const QPoint at = view->dropZone()->rect().center();
    // A drag-enter goes first, as in a real drag, so the drop zone gets the same events before the
    // drop it must accept.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->dropZone(), &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->dropZone(), &drop);
    ASSERT_TRUE(drop.isAccepted());
    ASSERT_EQ(model->stagedCount(), 1);

    QPushButton* h264 = nullptr;
    // Chips are found by object name and told apart by their text; if several read H.264, the last
    // one found is clicked.
    for (QPushButton* chip : view->findChildren<QPushButton*>(QStringLiteral("actionChip"))) {
        if (chip->text() == QStringLiteral("H.264"))
            h264 = chip;
    }
    ASSERT_NE(h264, nullptr);
    QTest::mouseClick(h264, Qt::LeftButton);
    auto* convert = view->findChild<QPushButton*>(QStringLiteral("convertButton"));
    ASSERT_TRUE(convert->isEnabled());
    EXPECT_EQ(convert->text(), QStringLiteral("Convert 1 video with \u201CMP4 \u00B7 Compatible (H.264)\u201D"));
    QTest::mouseClick(convert, Qt::LeftButton);
    // Clicking Convert takes the item out of the staged set.
    EXPECT_EQ(model->stagedCount(), 0);
    EXPECT_FALSE(convert->isVisible()) << "the Convert row goes with the last staged item";

    // The row is followed by id from here on.
    const QUuid id = model->items().at(0).id;
    // Either end state stops the wait, so a failed conversion reports its stderr tail below
    // instead of running into the 120000 ms timeout.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QueueItem* item = model->item(id);
            return item && (item->state.is<QueueItem::State::Done>() || item->state.is<QueueItem::State::Failed>());
        },
        120000));
    const QueueItem& done = *model->item(id);
    // The streamed message is only evaluated when the assertion fails, and by then the wait above
    // has left the state Failed, so std::get does not throw.
    ASSERT_TRUE(done.state.is<QueueItem::State::Done>())
        << std::get<QueueItem::State::Failed>(done.state.value).failure.stderrTail;
    const auto output = std::get<QueueItem::State::Done>(done.state.value).output;
    // The output is published in the source's folder under a different name, as a regular,
    // non-empty file.
    EXPECT_EQ(output.parent_path(), clip.parent_path());
    EXPECT_NE(output, clip);
    EXPECT_TRUE(std::filesystem::is_regular_file(output));
    EXPECT_GT(std::filesystem::file_size(output), 0u);
    const QModelIndex row = view->queueList()->listModel().index(0);
    EXPECT_EQ(row.data(QueueListModel::statusRole).toString(), QStringLiteral("Converted"));
    // The toolbar follows on the next turn of the event loop.
    QAction* clear = view->findChild<QToolBar*>()->findChild<QAction*>(QStringLiteral("clearFinished"));
    // Waits up to 5000 ms for the toolbar to catch up.
    EXPECT_TRUE(QTest::qWaitFor([&] { return clear->isEnabled(); }, 5000));
}

} // namespace
} // namespace kestrova::app::window_test
