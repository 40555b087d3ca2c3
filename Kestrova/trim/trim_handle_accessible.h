// The trim handles as screen readers use them: sliders whose value is the handle's time and
// whose Increase and Decrease move it one frame, as the arrow keys do. GUI thread.
#pragma once

namespace kestrova::app {

class TrimBar;

// Reads the bar's two handles as sliders and reports their values as they move. Called once per
// bar, from its constructor.
void makeTrimHandlesAccessible(TrimBar* bar);

} // namespace kestrova::app
