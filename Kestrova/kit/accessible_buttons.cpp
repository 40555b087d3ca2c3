#include "Kestrova/kit/accessible_buttons.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMetaObject>
#include <QStyle>
#include <QStyleOptionButton>

namespace kestrova::app {

namespace {

// The button's text as read: "&x" is a shortcut mark, "&&" a written "&".
QString readText(const QString& text)
{
    QString read;
    read.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && ++i == text.size())
            break;
        read += text[i];
    }
    return read;
}

class AccessibleButton : public QAccessibleWidget {
public:
    AccessibleButton(QAbstractButton* button, QAccessible::Role role) : QAccessibleWidget(button, role) {}

    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }

    // Named by its own text, as Qt's buttons are, before a label that names it as its buddy.
    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty() && !button()->text().isEmpty())
            return readText(button()->text());
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.pressed = button()->isDown();
        state.checkable = button()->isCheckable();
        state.checked = button()->isChecked();
        return state;
    }
};

// A button a screen reader presses as a click does.
class PressableButton : public AccessibleButton {
public:
    using AccessibleButton::AccessibleButton;

    QStringList actionNames() const override
    {
        QStringList names;
        if (button()->isEnabled())
            names << pressAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override
    {
        if (name != pressAction()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        // One click per call, queued: the caller's reply does not wait for what the click runs.
        if (button()->isEnabled())
            QMetaObject::invokeMethod(button(), &QAbstractButton::click, Qt::QueuedConnection);
    }
};

class PressCountingInterface final : public PressableButton {
public:
    explicit PressCountingInterface(PressCountingButton* button) : PressableButton(button, QAccessible::Button) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = AccessibleButton::state();
        state.defaultButton = static_cast<QPushButton*>(button())->isDefault();
        return state;
    }
};

class InstantMenuInterface final : public AccessibleButton {
public:
    explicit InstantMenuInterface(InstantMenuButton* button) : AccessibleButton(button, QAccessible::ButtonMenu) {}

    QToolButton* toolButton() const { return static_cast<QToolButton*>(widget()); }

    QAccessible::Role role() const override { return toolButton()->menu() ? QAccessible::ButtonMenu : QAccessible::Button; }

    QAccessible::State state() const override
    {
        QAccessible::State state = AccessibleButton::state();
        state.hasPopup = toolButton()->menu() != nullptr;
        return state;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (button()->isEnabled())
            names << (toolButton()->menu() ? showMenuAction() : pressAction());
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override
    {
        if (name != showMenuAction() && name != pressAction()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        if (!button()->isEnabled())
            return;
        // As a press does; queued, since the open menu holds its own event loop until it closes.
        if (toolButton()->menu())
            QMetaObject::invokeMethod(toolButton(), &QToolButton::showMenu, Qt::QueuedConnection);
        else
            QMetaObject::invokeMethod(button(), &QAbstractButton::click, Qt::QueuedConnection);
    }
};

// One of a set of choices: a radio button whose "Toggle" (the action Qt's radio buttons offer,
// which screen readers run on them) is a click, as "Press" is.
class ChoiceInterface : public PressableButton {
public:
    explicit ChoiceInterface(QAbstractButton* button) : PressableButton(button, QAccessible::RadioButton) {}

    QStringList actionNames() const override
    {
        QStringList names = PressableButton::actionNames();
        if (button()->isEnabled())
            names.insert(1, toggleAction());
        return names;
    }

    void doAction(const QString& name) override
    {
        PressableButton::doAction(name == toggleAction() ? pressAction() : name);
    }
};

class ChoiceCardInterface final : public ChoiceInterface {
public:
    explicit ChoiceCardInterface(ChoiceCard* card) : ChoiceInterface(card) {}
};

class ChoiceRadioInterface final : public ChoiceInterface {
public:
    explicit ChoiceRadioInterface(ChoiceRadioButton* radio) : ChoiceInterface(radio) {}

    // As Qt's own radio button reports: the part a click takes, not the row it stretches over.
    QRect rect() const override
    {
        const auto* radio = static_cast<ChoiceRadioButton*>(widget());
        if (!radio->isVisible())
            return {};
        return radio->clickRect().translated(radio->mapToGlobal(QPoint(0, 0)));
    }
};

QAccessibleInterface* buttonInterface(const QString& className, QObject* object)
{
    if (className == QLatin1String(ChoiceRadioButton::staticMetaObject.className())) {
        if (auto* radio = qobject_cast<ChoiceRadioButton*>(object))
            return new ChoiceRadioInterface(radio);
    }
    if (className == QLatin1String(ChoiceCard::staticMetaObject.className())) {
        if (auto* card = qobject_cast<ChoiceCard*>(object))
            return new ChoiceCardInterface(card);
    }
    if (className == QLatin1String(PressCountingButton::staticMetaObject.className())) {
        if (auto* button = qobject_cast<PressCountingButton*>(object))
            return new PressCountingInterface(button);
    }
    if (className == QLatin1String(InstantMenuButton::staticMetaObject.className())) {
        if (auto* button = qobject_cast<InstantMenuButton*>(object))
            return new InstantMenuInterface(button);
    }
    return nullptr;
}

// Installed with the first such button. Asking for the button's interface here would cache one
// while the widgets around are still being made.
void installButtonInterfaces()
{
    static const bool installed = [] {
        QAccessible::installFactory(&buttonInterface);
        return true;
    }();
    (void)installed;
}

} // namespace

PressCountingButton::PressCountingButton(const QString& text, QWidget* parent) : QPushButton(parent)
{
    installButtonInterfaces();
    setText(text);
}

ChoiceCard::ChoiceCard(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    installButtonInterfaces();
}

ChoiceRadioButton::ChoiceRadioButton(const QString& text, QWidget* parent) : QRadioButton(text, parent)
{
    installButtonInterfaces();
}

QRect ChoiceRadioButton::clickRect() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    return style()->subElementRect(QStyle::SE_RadioButtonClickRect, &option, this);
}

InstantMenuButton::InstantMenuButton(QWidget* parent) : QToolButton(parent)
{
    setPopupMode(QToolButton::InstantPopup);
    installButtonInterfaces();
}

} // namespace kestrova::app
