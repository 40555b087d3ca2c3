#include "Kestrova/recording/panel/capture_panel.h"

#include "Kestrova/kit/accessible_roles.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QWindow>

namespace kestrova::app {

CapturePanel::CapturePanel(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    // A window of its own, not a pane: screen readers list it with the app's windows.
    setAccessibleRole(staticMetaObject, QAccessible::Window);
}

void CapturePanel::closeEvent(QCloseEvent* event)
{
    if (shouldClose && !shouldClose()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void CapturePanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    emit resized();
}

void CapturePanel::mousePressEvent(QMouseEvent* event)
{
    if (m_movableByBackground && event->button() == Qt::LeftButton && windowHandle()) {
        windowHandle()->startSystemMove();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void CapturePanel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        emit activationChanged(isActiveWindow());
}

bool CapturePanel::event(QEvent* event)
{
    // The native window exists from the first showing; its screen changes are watched from then.
    if (event->type() == QEvent::Show && !m_watchingScreen && windowHandle()) {
        m_watchingScreen = true;
        connect(windowHandle(), &QWindow::screenChanged, this, [this] { emit screenChanged(); });
    }
    return QWidget::event(event);
}

} // namespace kestrova::app
