/*
 * Exposes each handle of a TrimBar to assistive tools as a slider whose value is that handle's
 * time in seconds. makeTrimHandlesAccessible installs the interface factory once and connects the
 * bar's handlesMoved signal, so each move reports both handles' new values while accessibility is
 * active. Each read asks the bar again, and every change, set as a value or through the increase
 * and decrease actions, goes through the bar's nudge in whole frames.
 */
#include "Kestrova/trim/trim_handle_accessible.h"

#include "Kestrova/kit/ui_string.h"
#include "Kestrova/queue/trim_time_text.h"
#include "Kestrova/trim/preview_texts.h"
#include "Kestrova/trim/trim_bar.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <cmath>

namespace kestrova::app {

namespace {

class TrimHandleInterface final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    TrimHandleInterface(QWidget* handle, TrimBar* bar) : QAccessibleWidget(handle, QAccessible::Slider), m_bar(bar) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return uiString(trimHandleValueText(trimTimeText(seconds())));
        return QAccessibleWidget::text(kind);
    }

    QVariant currentValue() const override { return seconds(); }
    QVariant minimumValue() const override { return 0.0; }
    QVariant maximumValue() const override { return m_bar->duration(); }
    QVariant minimumStepSize() const override { return m_bar->frameSeconds(); }

    // As far as whole frames go, the way the arrow keys move it.
    void setCurrentValue(const QVariant& value) override
    {
        bool number = false;
        const double to = value.toDouble(&number);
        if (!number || !std::isfinite(to))
            return;
        // The request is rounded to the nearest whole frame: with 0.04 second frames, going from
        // 1.0 to 1.1 is 2.5 frames, which lround makes 3; less than half a frame moves nothing.
        const long frames = std::lround((to - seconds()) / m_bar->frameSeconds());
        if (frames != 0)
            m_bar->nudge(widget(), static_cast<int>(frames));
    }

    QStringList actionNames() const override
    {
        QStringList names;
        // Increase and decrease are offered, and obeyed, only while the handle is enabled.
        if (widget()->isEnabled())
            names << increaseAction() << decreaseAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override
    {
        if (name == increaseAction() || name == decreaseAction()) {
            if (widget()->isEnabled())
                m_bar->nudge(widget(), name == increaseAction() ? 1 : -1);
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    // Which handle this is gets settled on each read, by comparing with the bar's start handle.
    double seconds() const { return widget() == m_bar->startHandle() ? m_bar->lower() : m_bar->upper(); }

    TrimBar* m_bar;
};

// The handles are the bar's only children, plain widgets. A handle is read while it is being
// made, before the bar knows which one it is: that is asked later, on each read.
QAccessibleInterface* handleInterface(const QString& className, QObject* object)
{
    // Only plain QWidget objects whose parent is a TrimBar get this interface; anything else is
    // left to other factories.
    if (!object || !object->isWidgetType() || className != QLatin1String("QWidget"))
        return nullptr;
    auto* bar = qobject_cast<TrimBar*>(object->parent());
    return bar ? new TrimHandleInterface(static_cast<QWidget*>(object), bar) : nullptr;
}

void reportValue(QWidget* handle, double seconds)
{
    QAccessibleValueChangeEvent event(handle, seconds);
    QAccessible::updateAccessibility(&event);
}

} // namespace

void makeTrimHandlesAccessible(TrimBar* bar)
{
    // The static makes the factory install once however many bars call this.
    static const bool installed = [] {
        QAccessible::installFactory(&handleInterface);
        return true;
    }();
    (void)installed;
    QObject::connect(bar, &TrimBar::handlesMoved, bar, [bar](double lower, double upper, double) {
        if (!QAccessible::isActive())
            return;
        reportValue(bar->startHandle(), lower);
        reportValue(bar->endHandle(), upper);
    });
}

} // namespace kestrova::app
