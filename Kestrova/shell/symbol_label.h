// Labels that show a symbol of the icon theme, drawn at the interface scale.
#pragma once

#include <string_view>

class QLabel;
class QWidget;

namespace kestrova::app {

class LivePreferences;

// GUI thread. A label of `size` points whose symbol is drawn when it first paints.
QLabel* symbolLabel(std::string_view symbol, int size, QWidget* parent);

// Redraws the symbol labels inside `widget` at the scale, now and after every change.
void scaleSymbols(QWidget* widget, const LivePreferences& preferences);

} // namespace kestrova::app
