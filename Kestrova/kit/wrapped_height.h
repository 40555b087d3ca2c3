// The height a window of set width needs for its wrapped lines.
#pragma once

class QWidget;

namespace kestrova::app {

// Keeps `window` as tall as its layout needs at its current width, now and whenever its layout
// changes (a new text, font or scale). Qt sizes a window by its preferred width, where a long
// line (a folder path) still fits on one, so at a set width the wrapped line took its room from
// the rows around it. GUI thread.
void keepHeightToWrappedLines(QWidget& window);

} // namespace kestrova::app
