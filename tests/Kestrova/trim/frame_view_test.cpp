// The preview's picture fed straight through a picture feed with real decoded frames: the first frame is there for the
// next paint, and what gets painted is the newest frame, fitted into the view, after a burst, a
// resize and an emptied feed; and the view can go while its converter still holds frames.
#include "Kestrova/trim/video/frame_view.h"
#include "Kestrova/trim/video/multimedia/multimedia_backend.h"

#include "tests/Kestrova/trim/preview_fixture.h"

#include <QTest>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrova;
using namespace kestrova::app;
using test::Colour;

namespace {

QVideoFrame solidVideoFrame(const QColor& colour, QSize size)
{
    QVideoFrame frame(QVideoFrameFormat(size, QVideoFrameFormat::Format_BGRA8888));
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    for (int y = 0; y < size.height(); ++y) {
        uchar* line = frame.bits(0) + static_cast<qsizetype>(y) * frame.bytesPerLine(0);
        for (int x = 0; x < size.width(); ++x) {
            line[4 * x] = static_cast<uchar>(colour.blue());
            line[4 * x + 1] = static_cast<uchar>(colour.green());
            line[4 * x + 2] = static_cast<uchar>(colour.red());
            line[4 * x + 3] = 255;
        }
    }
    frame.unmap();
    return frame;
}

VideoPicture solidFrame(const QColor& colour, QSize size = {64, 48})
{
    return videoPicture(solidVideoFrame(colour, size));
}

QColor shownAt(FrameView& view, QPoint point)
{
    return view.grab().toImage().pixelColor(point);
}

class FrameViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view.setPictureFeed(&sink);
        view.resize(320, 240);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    PictureFeed sink;
    FrameView view;
};


TEST_F(FrameViewTest, TheFirstFrameIsReadyForTheNextPaint)
{
    sink.setPicture(solidFrame(Qt::red));
    view.repaint();
    EXPECT_EQ(view.paintedFrame(), 1u);
    EXPECT_EQ(test::colourOf(view.grab().toImage()), Colour::red);
}

TEST_F(FrameViewTest, PaintsTheNewestFrameOfABurst)
{
    int painted = 0;
    QObject::connect(&view, &FrameView::framePainted, &view, [&] { ++painted; });
    for (const QColor& colour : {QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue)})
        sink.setPicture(solidFrame(colour));
    EXPECT_EQ(view.receivedFrames(), 3u);
    // Asked before any event ran, the picture is already the newest frame's.
    EXPECT_EQ(test::colourOf(view.currentImage()), Colour::blue);
    EXPECT_EQ(view.currentImage().size(), QSize(64, 48));
    ASSERT_TRUE(test::pumpUntil([&] { return view.paintedFrame() == 3; }));
    EXPECT_EQ(test::colourOf(view.grab().toImage()), Colour::blue);
    EXPECT_GE(painted, 1);
    EXPECT_LE(painted, 3);

    sink.setPicture(solidFrame(Qt::red));
    ASSERT_TRUE(test::pumpUntil([&] { return view.paintedFrame() == 4; }));
    EXPECT_EQ(test::colourOf(view.grab().toImage()), Colour::red);
}

TEST_F(FrameViewTest, FitsTheFrameIntoTheViewWithBlackBars)
{
    sink.setPicture(solidFrame(Qt::green));
    ASSERT_TRUE(test::pumpUntil([&] { return view.paintedFrame() == 1; }));
    struct Case {
        QSize size;
        QPoint bar; // outside the fitted 4:3 picture
    };
    const Case cases[] = {
        {{400, 100}, {10, 50}},  // picture 133×100 in the middle
        {{160, 400}, {80, 10}},  // picture 160×120 in the middle
        {{640, 480}, {-1, -1}},  // filled
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size.width());
        view.resize(c.size);
        ASSERT_TRUE(test::pumpUntil([&] {
            const QImage shot = view.grab().toImage();
            return shot.size() == c.size && test::colourOf(shot) == Colour::green;
        }));
        if (c.bar.x() >= 0) {
            EXPECT_EQ(shownAt(view, c.bar), QColor(Qt::black));
        }
        EXPECT_EQ(shownAt(view, {c.size.width() / 2, c.size.height() / 2}), QColor(Qt::green));
    }
}

TEST_F(FrameViewTest, AnEmptiedFeedShowsBlack)
{
    sink.setPicture(solidFrame(Qt::red));
    ASSERT_TRUE(test::pumpUntil([&] { return view.paintedFrame() == 1; }));
    sink.setPicture(nullptr);
    EXPECT_TRUE(view.currentImage().isNull());
    ASSERT_TRUE(test::pumpUntil([&] { return shownAt(view, {160, 120}) == QColor(Qt::black); }));
}

TEST(FrameViewLifetime, GoesWhileFramesWaitForConversion)
{
    PictureFeed sink;
    auto view = std::make_unique<FrameView>();
    view->setPictureFeed(&sink);
    view->resize(960, 540);
    view->show();
    for (int i = 0; i < 10; ++i)
        sink.setPicture(solidFrame(i % 2 ? Qt::red : Qt::blue, {1920, 1080}));
    view.reset();
    // Results posted to the gone view are dropped with it.
    sink.setPicture(solidFrame(Qt::red));
    QCoreApplication::processEvents();
    SUCCEED();
}

} // namespace
