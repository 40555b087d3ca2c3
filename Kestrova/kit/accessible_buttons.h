// Buttons whose accessible actions run what a click runs, where Qt's own do not: Qt's "Press"
// on a push button animates a click and folds the presses of 100 ms into one, and its
// "ShowMenu" on a tool button that opens its menu on a press does nothing; and a button drawn as
// a card is read by its class, not as the choice it is. GUI thread.
#pragma once

#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

namespace kestrova::app {

// A push button where every press counts (a frame step): each accessible "Press" is one click.
class PressCountingButton : public QPushButton {
    Q_OBJECT
public:
    explicit PressCountingButton(const QString& text, QWidget* parent = nullptr);
};

// A tool button that opens its menu on a press; its accessible "ShowMenu" opens it the same way.
class InstantMenuButton : public QToolButton {
    Q_OBJECT
public:
    explicit InstantMenuButton(QWidget* parent = nullptr);
};

// A card that is one of a set of choices, only one of them chosen at a time (the owner keeps it
// so): read as a radio button, checked while chosen; its accessible "Press" and "Toggle" are a
// click, as a ChoiceRadioButton's are.
class ChoiceCard : public QAbstractButton {
    Q_OBJECT
public:
    explicit ChoiceCard(QWidget* parent = nullptr);
};

// A radio button whose accessible actions, "Press" and "Toggle" (the one Qt's radio buttons
// offer), are a click: the choice is made as a click makes it, not only checked. The click is
// queued, so a screen reader's call is answered before what the choice runs (the whole interface
// rescales, a folder panel opens), not after it (the reader gives up after a moment).
class ChoiceRadioButton : public QRadioButton {
    Q_OBJECT
public:
    explicit ChoiceRadioButton(const QString& text, QWidget* parent = nullptr);

    // Where a click chooses it (its mark and text), in its own coordinates.
    QRect clickRect() const;
};

} // namespace kestrova::app
