// A pane an area gives the Settings window: the tab it fills and how to build it. Apart from
// the window so that areas below the shell can offer panes.
#pragma once

#include "Kestrova/kit/settings_selection.h"

#include <functional>

class QWidget;

namespace kestrova::app {

struct SettingsPane {
    SettingsTab tab = SettingsTab::general;
    std::function<QWidget*(QWidget* parent)> make;
};

} // namespace kestrova::app
