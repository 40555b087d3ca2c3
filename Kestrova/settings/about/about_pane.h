// The About pane as the app gives it to the Settings window, over the running app's services.
#pragma once

#include "Kestrova/settings/support/support_actions.h"
#include "Kestrova/kit/settings_pane.h"

#include <memory>

namespace kestrova::app {

class Alerts;
class LivePreferences;
class ScreenInfo;

// `support` null: this build has no support actions yet and the pane says so.
SettingsPane aboutSettingsPane(LivePreferences& preferences, const ScreenInfo& screen, Alerts& alerts,
                               std::shared_ptr<SupportActions> support);

} // namespace kestrova::app
