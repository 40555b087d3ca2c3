/*
 * Gives the focus back to an opener that is still visible, first activating its window unless the
 * caller asks to leave that window inactive.
 */
#include "Kestrova/kit/focus_return.h"

#include <QWidget>

namespace kestrova::app {

void returnFocusTo(QWidget* opener, OpenerWindow window)
{
    if (!opener || !opener->isVisible())
        return;
    if (window == OpenerWindow::activate)
        opener->window()->activateWindow();
    opener->setFocus(Qt::OtherFocusReason);
}

} // namespace kestrova::app
