#include "Kestrova/kit/default_button_policy.h"

#include <QApplication>
#include <QEvent>
#include <QPushButton>

namespace kestrova::app {

namespace {

// NOTE: a QPushButton inside a dialog is auto-default unless told otherwise, so the focused one
// (Cancel, Add clip…) would answer Return instead of the dialog's default button.
class DefaultButtonPolicy final : public QObject {
public:
    explicit DefaultButtonPolicy(QObject* parent, const QString& name) : QObject(parent) { setObjectName(name); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Polish)
            if (auto* button = qobject_cast<QPushButton*>(watched))
                button->setAutoDefault(false);
        return false;
    }
};

} // namespace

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
