#include "Kestrova/kit/default_button_policy.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPushButton>

namespace kestrova::app {

namespace {

bool isReturnKey(const QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// NOTE: Qt asks the platform theme which keys press a focused button, combo box or checkable
// group box, and GNOME's theme names Return and Enter beside Space. Elsewhere these controls
// leave the two keys to their window; a default button (or one still auto-default) takes them
// itself under every theme.
bool leavesReturnToItsWindow(const QObject* watched)
{
    if (const auto* button = qobject_cast<const QPushButton*>(watched))
        return !button->isDefault() && !button->autoDefault();
    if (const auto* combo = qobject_cast<const QComboBox*>(watched))
        return !combo->isEditable();
    return qobject_cast<const QAbstractButton*>(watched) || qobject_cast<const QGroupBox*>(watched);
}

// NOTE: a QPushButton inside a dialog is auto-default unless told otherwise, so the focused one
// (Cancel, Add clip…) would answer Return instead of the dialog's default button.
class DefaultButtonPolicy final : public QObject {
public:
    explicit DefaultButtonPolicy(QObject* parent, const QString& name) : QObject(parent) { setObjectName(name); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Polish) {
            if (auto* button = qobject_cast<QPushButton*>(watched))
                button->setAutoDefault(false);
        } else if (isReturnKey(event) && leavesReturnToItsWindow(watched)) {
            // Taken here but not accepted: Qt offers the key to the parents and the window next,
            // exactly as when the control itself ignores it.
            event->ignore();
            return true;
        }
        return false;
    }
};

} // namespace

bool pressesFocusedButton(const QKeyEvent& event)
{
    return event.key() == Qt::Key_Space || event.key() == Qt::Key_Select;
}

void keepReturnForDefaultButtons()
{
    QCoreApplication* application = QCoreApplication::instance();
    const QString name = QStringLiteral("defaultButtonPolicy");
    if (!application || application->findChild<QObject*>(name, Qt::FindDirectChildrenOnly))
        return;
    application->installEventFilter(new DefaultButtonPolicy(application, name));
    // Buttons polished before now.
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* button = qobject_cast<QPushButton*>(widget))
            button->setAutoDefault(false);
}

} // namespace kestrova::app
