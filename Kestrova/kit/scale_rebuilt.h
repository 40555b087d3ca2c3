// A view whose fonts and sizes are fixed when it is built, held so that a live change of the
// interface scale builds it again at the new scale in its place.
#pragma once

#include <functional>

class QWidget;

namespace kestrova::app {

class LivePreferences;

// GUI thread. The holder takes the built view's size policy; `make` is called now and after
// every change of the scale, with the holder as parent, and the view it built before goes.
QWidget* rebuiltAtEachScale(const LivePreferences& preferences,
                            std::function<QWidget*(QWidget* parent, double scale)> make, QWidget* parent = nullptr);

} // namespace kestrova::app
