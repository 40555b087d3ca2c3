// Waiting for the keyboard focus to reach a window before a key is sent to it: on a busy
// machine the focus arrives a moment after the window is shown or active, and until then a key
// goes to the window below.
#pragma once

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace kestrova::test {

// True once the focus widget is inside `window`; false after 10 s.
inline bool focusArrivesIn(QWidget* window)
{
    return QTest::qWaitFor([window] {
        QWidget* focus = QApplication::focusWidget();
        return focus && focus->window() == window;
    }, 10000);
}

} // namespace kestrova::test
