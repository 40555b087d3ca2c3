// A screen reader's "ShowMenu" on a menu button, and whether the menu opened.
#pragma once

#include <QAccessible>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <string>

namespace kestrova::test {

// Empty when the button offers "ShowMenu" and its menu opens through it (the menu is closed
// again); otherwise what went wrong.
inline std::string accessibleShowMenuProblem(QToolButton* button)
{
    QMenu* menu = button->menu();
    if (!menu)
        return "no menu";
    QAccessibleActionInterface* actions = QAccessible::queryAccessibleInterface(button)->actionInterface();
    if (!actions)
        return "no accessible actions";
    if (!actions->actionNames().contains(QAccessibleActionInterface::showMenuAction()))
        return "offers only: " + actions->actionNames().join(QStringLiteral(", ")).toStdString();
    // The open menu runs its own loop until it closes: a timer looks at it from inside.
    bool opened = false;
    QTimer look;
    look.setInterval(20);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (menu->isVisible()) {
            opened = true;
            menu->close();
        }
    });
    look.start();
    actions->doAction(QAccessibleActionInterface::showMenuAction());
    if (!QTest::qWaitFor([&] { return opened; }, 5000))
        return "the menu did not open";
    return {};
}

} // namespace kestrova::test
