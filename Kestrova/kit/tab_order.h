// Tab follows what the window shows: its stops in the order its layouts place them, also for
// parts made after their neighbours (which Qt would otherwise put at the end of the chain).
#pragma once

class QWidget;

namespace kestrova::app {

// GUI thread. The keyboard stops under `root`, top to bottom and left to right as its layouts
// (and a scroll area's content) arrange them; a widget that takes the focus is one stop with
// whatever lies inside it. The first stop keeps its place in the window's chain; the others
// follow it in that order. Cheap when the order is already right.
void orderTabStopsAsShown(QWidget* root);

// GUI thread. The first of those stops that would show with `root` and can take the focus now;
// none when there is none. A window that gives it its first focus opens where Tab starts, which
// Qt's own first focus (the first stop in the window's chain) is not when the stops were made
// after their neighbours.
QWidget* firstTabStopAsShown(QWidget* root);

} // namespace kestrova::app
