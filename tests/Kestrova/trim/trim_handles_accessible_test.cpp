// The trim handles as a screen reader uses them: read as sliders with their time as the value,
// moved a frame at a time by Increase and Decrease as by the arrow keys.
#include "Kestrova/trim/trim_bar.h"

#include "tests/support/screen_reader_actions.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>

namespace kestrova::app {
namespace {

TEST(TrimHandles, ScreenReadersReadAndMoveThemAsTheArrowKeysDo)
{
    TrimBar bar;
    bar.resize(600, 36);
    // A 10-second timeline with a 0.1 step: both handles range over 0 to 10, and each action or
    // arrow key moves one 0.1 step.
    bar.setTimeline(10, 0.1);
    bar.setHandles(2, 8);
    // The spy counts handlesMoved across both handles.
    QSignalSpy moved(&bar, &TrimBar::handlesMoved);
    struct Case {
        QWidget* handle;
        const char* name;
        double at;
        const char* read;
    };
    const Case cases[] = {
        {bar.startHandle(), "Trim start", 2, "2 seconds"},
        {bar.endHandle(), "Trim end", 8, "8 seconds"},
    };
    // Each handle is moved up by the action, up by Right, down by the action and down by Left, so
    // it ends where it began. For the start handle that runs 2, 2.1, 2.2, 2.1, 2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(c.handle);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->role(), QAccessible::Slider);
        EXPECT_EQ(face->text(QAccessible::Name), QString::fromUtf8(c.name));
        EXPECT_EQ(face->text(QAccessible::Value), QString::fromUtf8(c.read));
        QAccessibleValueInterface* value = face->valueInterface();
        ASSERT_NE(value, nullptr);
        EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), c.at);
        EXPECT_DOUBLE_EQ(value->minimumValue().toDouble(), 0);
        EXPECT_DOUBLE_EQ(value->maximumValue().toDouble(), 10);
        // Reads the bar's lower value for the start handle and its upper value for the end handle,
        // so each move is checked on the bar itself.
        auto now = [&] { return c.handle == bar.startHandle() ? bar.lower() : bar.upper(); };
        EXPECT_TRUE(kestrova::test::screenReaderActions(face).contains(QAccessibleActionInterface::increaseAction()));
        EXPECT_TRUE(kestrova::test::doScreenReaderAction(face, QAccessibleActionInterface::increaseAction()));
        EXPECT_NEAR(now(), c.at + 0.1, 1e-9);
        QTest::keyClick(c.handle, Qt::Key_Right);
        EXPECT_NEAR(now(), c.at + 0.2, 1e-9);
        EXPECT_TRUE(kestrova::test::doScreenReaderAction(face, QAccessibleActionInterface::decreaseAction()));
        EXPECT_NEAR(now(), c.at + 0.1, 1e-9);
        QTest::keyClick(c.handle, Qt::Key_Left);
        EXPECT_NEAR(now(), c.at, 1e-9);
        // After the moves, the value interface still reports what the bar holds.
        EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), now());
    }
    // Four moves for each of the two handles give eight signals.
    EXPECT_EQ(moved.count(), 8) << "each move is told as a drag's is";
    // A value of one reads in the singular.
    bar.setHandles(1, 8);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(bar.startHandle())->text(QAccessible::Value),
              QStringLiteral("1 second"));
}

} // namespace
} // namespace kestrova::app
