// Where the keyboard stands stays in sight: a scroll area around controls is no Tab stop of its
// own (also when its controls came after it was shown), and the control Tab or Backtab reaches
// from outside the area is scrolled into view; Qt's hand-off from a disabled control is not.
#include "Kestrova/kit/keyboard_focus_policy.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <vector>

namespace kestrova::app {
namespace {

struct Window {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QLineEdit* top = nullptr;
    QScrollArea* area = nullptr;
    QWidget* content = nullptr;
    std::vector<QPushButton*> inside;
    QPushButton* bottom = nullptr;

    // `rows` buttons in a scroll area far shorter than they are, between two controls.
    explicit Window(int rows)
    {
        auto* column = new QVBoxLayout(window.get());
        top = new QLineEdit(window.get());
        column->addWidget(top);
        area = new QScrollArea(window.get());
        area->setWidgetResizable(true);
        area->setFixedHeight(120);
        content = new QWidget;
        new QVBoxLayout(content);
        for (int i = 0; i < rows; ++i)
            inside.push_back(addRow());
        area->setWidget(content);
        column->addWidget(area);
        bottom = new QPushButton(QStringLiteral("bottom"), window.get());
        column->addWidget(bottom);
    }

    QPushButton* addRow()
    {
        auto* button = new QPushButton(QStringLiteral("row %1").arg(content->layout()->count()), content);
        content->layout()->addWidget(button);
        return button;
    }

    bool show()
    {
        window->show();
        window->activateWindow();
        return QTest::qWaitForWindowActive(window.get());
    }

    bool inSight(QWidget* w) const
    {
        const QRect shown(w->mapTo(area->viewport(), QPoint(0, 0)), w->size());
        return area->viewport()->rect().contains(shown);
    }

    void tab(Qt::Key key = Qt::Key_Tab) { QTest::keyClick(QApplication::focusWidget(), key); }
};

TEST(KeyboardFocusPolicy, TabGoesIntoTheAreaAndScrollsWhatItReachesIntoView)
{
    keepKeyboardFocusInView();
    Window w(20);
    ASSERT_TRUE(w.show());
    EXPECT_EQ(w.area->focusPolicy(), Qt::NoFocus);

    // Scrolled to the end, then Tab from above: the first row comes into view.
    w.area->verticalScrollBar()->setValue(w.area->verticalScrollBar()->maximum());
    w.top->setFocus(Qt::TabFocusReason);
    w.tab();
    ASSERT_EQ(QApplication::focusWidget(), w.inside.front()) << "the area was a stop";
    EXPECT_TRUE(w.inSight(w.inside.front()));

    // Scrolled to the top, then Backtab from below: the last row comes into view.
    w.area->verticalScrollBar()->setValue(0);
    w.bottom->setFocus(Qt::TabFocusReason);
    w.tab(Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), w.inside.back());
    EXPECT_TRUE(w.inSight(w.inside.back()));

    // A click leaves the view alone.
    w.area->verticalScrollBar()->setValue(0);
    w.inside[1]->setFocus(Qt::MouseFocusReason);
    w.inside.back()->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(w.area->verticalScrollBar()->value(), 0);
}

TEST(KeyboardFocusPolicy, QtsHandOffFromADisabledControlLeavesTheViewAlone)
{
    keepKeyboardFocusInView();
    Window w(20);
    ASSERT_TRUE(w.show());
    const int end = w.area->verticalScrollBar()->maximum();
    w.area->verticalScrollBar()->setValue(end);
    w.top->setFocus(Qt::OtherFocusReason);
    // Qt hands the focus on to the first row, out of sight; the view stays where the user put it.
    w.top->setEnabled(false);
    ASSERT_EQ(QApplication::focusWidget(), w.inside.front());
    EXPECT_EQ(w.area->verticalScrollBar()->value(), end);
}

TEST(KeyboardFocusPolicy, AnAreaWhoseControlsCameLaterPassesTheFocusOn)
{
    keepKeyboardFocusInView();
    Window w(0);
    ASSERT_TRUE(w.show());
    QPushButton* late = w.addRow();
    late->show();
    w.top->setFocus(Qt::TabFocusReason);
    w.tab();
    EXPECT_EQ(QApplication::focusWidget(), late);
    EXPECT_EQ(w.area->focusPolicy(), Qt::NoFocus);
}

} // namespace
} // namespace kestrova::app
