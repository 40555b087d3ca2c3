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

} // namespace kestrova::app
