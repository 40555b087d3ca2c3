// Return and Enter in a dialog press its default button whatever control has the focus, under
// the plain platform theme and GNOME's alike (the "gnome/" registration); Space still presses
// the focused control.
#include "Kestrova/kit/default_button_policy.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace kestrova::app {
namespace {

// A control placed in the dialog: `make` builds it under a parent, and `state` reads what pressing
// it would change. A null `state` means the click count of the plain push button is read instead.
struct Control {
    const char* name;
    std::function<QWidget*(QWidget*)> make;
    std::function<QString(QWidget*)> state; // what a press changes
};

// Reads the checked flag as "0" or "1". The widget must be a QAbstractButton, because the
// static_cast does not check it.
QString checkedState(QWidget* w) { return QString::number(static_cast<QAbstractButton*>(w)->isChecked()); }

const Control kControls[] = {
    {"push button", [](QWidget* p) { return new QPushButton(QStringLiteral("Add clip"), p); }, nullptr},
    {"checkable chip",
     [](QWidget* p) {
         auto* chip = new QPushButton(QStringLiteral("H.264"), p);
         chip->setCheckable(true);
         return chip;
     },
     checkedState},
    {"tool button",
     [](QWidget* p) {
         auto* tool = new QToolButton(p);
         tool->setText(QStringLiteral("Options"));
         tool->setCheckable(true);
         tool->setFocusPolicy(Qt::StrongFocus);
         return tool;
     },
     checkedState},
    {"check box", [](QWidget* p) { return new QCheckBox(QStringLiteral("Remember"), p); }, checkedState},
    {"radio button", [](QWidget* p) { return new QRadioButton(QStringLiteral("Custom folder"), p); }, checkedState},
    {"combo box",
     [](QWidget* p) {
         // For the combo box, the state read is whether its popup list is visible, because Space
         // opens that list rather than checking anything.
         auto* combo = new QComboBox(p);
         combo->addItems({QStringLiteral("Separate clips"), QStringLiteral("One file")});
         return combo;
     },
     [](QWidget* w) { return QString::number(static_cast<QComboBox*>(w)->view()->isVisible()); }},
    {"checkable group box",
     [](QWidget* p) {
         auto* group = new QGroupBox(QStringLiteral("Output"), p);
         group->setCheckable(true);
         group->setFocusPolicy(Qt::StrongFocus);
         return group;
     },
     [](QWidget* w) { return QString::number(static_cast<QGroupBox*>(w)->isChecked()); }},
};

TEST(DefaultButtonPolicy, ReturnAndEnterPressTheDefaultButtonWhateverHasTheFocus)
{
    // The policy is installed before the dialog and its controls are built.
    keepReturnForDefaultButtons();
    QDialog dialog;
    auto* column = new QVBoxLayout(&dialog);
    auto* apply = new QPushButton(QStringLiteral("Apply"), &dialog);
    // Apply is the dialog's default button. `applied` counts its clicks, so each key can be
    // checked to press it exactly once.
    apply->setDefault(true);
    int applied = 0;
    QObject::connect(apply, &QPushButton::clicked, &dialog, [&] { ++applied; });
    std::vector<QWidget*> made;
    for (const Control& control : kControls) {
        made.push_back(control.make(&dialog));
        column->addWidget(made.back());
    }
    // Apply goes last in the column, after every control under test, so it is never the control
    // that holds the focus in the loop.
    column->addWidget(apply);
    int plainPresses = 0;
    // made[0] is the plain push button, the first entry of kControls and the one whose `state` is
    // null; its clicks feed plainPresses.
    QObject::connect(static_cast<QPushButton*>(made[0]), &QPushButton::clicked, &dialog, [&] { ++plainPresses; });
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));

    for (std::size_t i = 0; i < made.size(); ++i) {
        const Control& control = kControls[i];
        QWidget* widget = made[i];
        // Takes a snapshot of the control's state as a string, so the values before and after a
        // key can be compared directly.
        auto state = [&] { return control.state ? control.state(widget) : QString::number(plainPresses); };
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            SCOPED_TRACE(std::string(control.name) + (key == Qt::Key_Return ? " / Return" : " / Enter"));
            // The focus is set and then checked to have landed, so that the key really starts from
            // this control.
            widget->setFocus(Qt::MouseFocusReason);
            ASSERT_EQ(QApplication::focusWidget(), widget);
            const QString before = state();
            applied = 0;
            QTest::keyClick(QApplication::focusWidget(), key);
            // A key the control had consumed would change its state, e.g. a check box going from
            // "0" to "1", or plainPresses going from 0 to 1.
            EXPECT_EQ(state(), before) << "the focused control took the key";
            EXPECT_EQ(applied, 1) << "the default button was not pressed";
        }
        SCOPED_TRACE(std::string(control.name) + " / Space");
        // Space must still act on the focused control: its state changes, and Apply stays
        // unpressed.
        widget->setFocus(Qt::TabFocusReason);
        const QString before = state();
        applied = 0;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        EXPECT_NE(state(), before) << "Space no longer presses the focused control";
        EXPECT_EQ(applied, 0);
        // Space opened the combo's popup. The popup is hidden and the dialog made active again, so
        // the next control starts from the active dialog.
        if (auto* combo = qobject_cast<QComboBox*>(widget))
            combo->hidePopup();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    }

    // The default button itself answers Return when it has the focus.
    apply->setFocus(Qt::TabFocusReason);
    applied = 0;
    // The key is sent straight to Apply while it holds the focus, so no other control is between
    // it and the key.
    QTest::keyClick(apply, Qt::Key_Return);
    EXPECT_EQ(applied, 1);
}

} // namespace
} // namespace kestrova::app
