// The trim preview with its handles open, shown in the X server and saved for review.
#include "Kestrova/trim/preview_widget.h"
#include "Kestrova/trim/trim_bar.h"

#include "tests/Kestrova/trim/preview_fixture.h"
#include "tests/support/artifacts.h"
#include "tests/support/temp_dir.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace kestrova;
using namespace kestrova::app;

TEST(PreviewScreenshot, HandlesOverTheFrame)
{
    test::TempDir dir;
    const auto clip = test::makeThreeColourClip(dir.path() / "colours.mp4");
    PreviewPlayer player;
    PreviewWidget widget(player);
    widget.resize(720, 480);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    player.open(clip, 10);
    ASSERT_TRUE(test::pumpUntil([&] { return player.status() == PreviewStatus::ready; }));
    player.setReverseEnd(2.5);
    player.setForwardEnd(7);
    player.beginTrimming([](bool) {});
    ASSERT_TRUE(test::seekAndWait(player, *widget.frameView(), 4, 4));
    // The picture is converted off the GUI thread: wait until a paint showed the newest frame,
    // the seek's own (a frame the open was still waiting for may come first).
    const auto shown = [&] {
        return widget.frameView()->paintedFrame() == widget.frameView()->receivedFrames()
            && test::colourOf(widget.grab(widget.frameView()->geometry()).toImage()) == test::Colour::green;
    };
    EXPECT_TRUE(test::pumpUntil(shown));
    const QImage shot = widget.grab().toImage();
    EXPECT_EQ(test::colourOf(shot.copy(widget.frameView()->geometry())), test::Colour::green);
    EXPECT_TRUE(shot.save(QString::fromStdString((test::artifacts() / "trim-preview-handles.png").string())));
    EXPECT_NEAR(widget.trimBar()->lower(), 2.5, 1e-9);
    EXPECT_NEAR(widget.trimBar()->upper(), 7, 1e-9);
}
