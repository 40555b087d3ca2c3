/*
 * Keeps a window's height matched to its height-for-width layout. fit resizes once, and an event
 * filter owned by the window calls fit again on each layout request.
 */
#include "Kestrova/kit/wrapped_height.h"

#include <QEvent>
#include <QLayout>
#include <QWidget>

namespace kestrova::app {
namespace {

void fit(QWidget& window)
{
    QLayout* layout = window.layout();
    // Layouts that do not report height-for-width are left to Qt's own sizing.
    if (!layout || !layout->hasHeightForWidth())
        return;
    // Activating first makes the layout's heights current before they are read.
    layout->activate();
    const int needed = layout->totalHeightForWidth(window.width());
    // A zero result or an unchanged height issues no resize.
    if (needed > 0 && needed != window.height())
        window.resize(window.width(), needed);
}

// Sees a layout request after the window's layout has handled it.
class WrappedHeightKeeper final : public QObject {
public:
    explicit WrappedHeightKeeper(QWidget& window) : QObject(&window), m_window(window) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_window && event->type() == QEvent::LayoutRequest)
            fit(m_window);
        // The event is never consumed, so the window still handles it.
        return false;
    }

private:
    QWidget& m_window;
};

} // namespace

void keepHeightToWrappedLines(QWidget& window)
{
    // The filter is parented to the window and goes with it. Each call adds another filter.
    window.installEventFilter(new WrappedHeightKeeper(window));
    fit(window);
}

} // namespace kestrova::app
