/*
 * Gives screen readers a busy progress bar for each BusyBar and a one-step Increase and Decrease
 * for spin boxes. The factory is installed on the first BusyBar built. It answers only objects
 * whose class name is exactly BusyBar's, so a subclass gets Qt's own interface.
 */
#include "Kestrova/kit/accessible_ranges.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QVariant>

namespace kestrova::app {

namespace {

class BusyBarInterface final : public QAccessibleWidget {
public:
    explicit BusyBarInterface(BusyBar* bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.busy = true;
        return state;
    }
};

QAccessibleInterface* busyBarInterface(const QString& className, QObject* object)
{
    if (className != QLatin1String(BusyBar::staticMetaObject.className()))
        return nullptr;
    auto* bar = qobject_cast<BusyBar*>(object);
    return bar ? new BusyBarInterface(bar) : nullptr;
}

} // namespace

void useAccessibleSteps(QAbstractSpinBox* box, const QString& name)
{
    box->setAccessibleName(name);
    // Qt's interface reads the step from "stepSize"; a newer one reads "singleStep", as it should.
    box->setProperty("stepSize", box->property("singleStep"));
}

BusyBar::BusyBar(const QString& name, QWidget* parent) : QProgressBar(parent)
{
    // The static initializer runs the install once, however many bars are made.
    static const bool installed = [] {
        QAccessible::installFactory(&busyBarInterface);
        return true;
    }();
    (void)installed;
    // A range of 0 to 0 is what makes a QProgressBar show an indeterminate busy animation with no
    // value.
    setRange(0, 0);
    setTextVisible(false);
    setAccessibleName(name);
}

} // namespace kestrova::app
