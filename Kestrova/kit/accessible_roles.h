// Roles for widgets that Qt reads as the wrong kind of thing: a window made from a plain QWidget
// reads as a "filler" pane to screen readers, not as a window. GUI thread.
#pragma once

#include <QAccessible>
#include <QMetaObject>

namespace kestrova::app {

// Every widget of exactly this class reads as `role`. Call before such a widget is first read
// (its constructor is the place).
void setAccessibleRole(const QMetaObject& type, QAccessible::Role role);

} // namespace kestrova::app
