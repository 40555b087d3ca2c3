// An icon looked up only when it is first drawn or measured.
#pragma once

#include <QIcon>

#include <functional>

namespace kestrova::app {

// GUI thread. An icon that calls `resolve` the first time it is drawn or measured and is that
// icon from then on. Finding a name in the desktop's icon theme reads the theme's index files
// and folders, and a bundled SVG loads Qt's SVG plugin; a window being built should not wait
// for icons it does not draw yet (a hidden banner's, a menu's, the toolbar's overflow button's).
// Only for icons that never resolve to a null icon: this one is never null.
QIcon deferredIcon(std::function<QIcon()> resolve);

} // namespace kestrova::app
