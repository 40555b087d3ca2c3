// Tab through a window whose parts were made after their neighbours: once ordered, the keyboard
// follows the layouts (a scroll area's content included), not the order the widgets were made.
#include "Kestrova/kit/tab_order.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <vector>

namespace kestrova::app {
namespace {

std::vector<QWidget*> tabRound(QWidget* from, int stops)
{
    from->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> order{QApplication::focusWidget()};
    for (int i = 1; i < stops; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(QApplication::focusWidget());
    }
    return order;
}

TEST(TabOrder, LateMadePartsTakeTheirPlaceAsShown)
{
    auto window = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(window.get());
    auto* top = new QLineEdit(window.get());
    column->addWidget(top);
    auto* scroll = new QScrollArea(window.get());
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* inner = new QVBoxLayout(content);
    auto* slot = new QVBoxLayout;
    inner->addLayout(slot);
    auto* innerButton = new QPushButton(QStringLiteral("inner"), content);
    inner->addWidget(innerButton);
    scroll->setWidget(content);
    column->addWidget(scroll);
    auto* bottom = new QPushButton(QStringLiteral("bottom"), window.get());
    column->addWidget(bottom);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    // Made last, shown first inside the scroll area, and a row of two beside each other.
    auto* late = new QWidget(content);
    auto* row = new QHBoxLayout(late);
    auto* left = new QPushButton(QStringLiteral("left"), late);
    auto* right = new QPushButton(QStringLiteral("right"), late);
    row->addWidget(left);
    row->addWidget(right);
    slot->addWidget(late);
    late->show();
    scroll->setFocusPolicy(Qt::NoFocus);

    EXPECT_NE(tabRound(top, 5), (std::vector<QWidget*>{top, left, right, innerButton, bottom}))
        << "made last, reached last";
    orderTabStopsAsShown(window.get());
    EXPECT_EQ(tabRound(top, 6), (std::vector<QWidget*>{top, left, right, innerButton, bottom, top}));
    // Again: nothing changes.
    orderTabStopsAsShown(window.get());
    EXPECT_EQ(tabRound(top, 6), (std::vector<QWidget*>{top, left, right, innerButton, bottom, top}));
}

} // namespace
} // namespace kestrova::app
