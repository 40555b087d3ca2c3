// Puts this folder's views into the recording toolbar: the capture controls (audio switch,
// microphone menu, options menu), the level meters and the sound-settings button. GUI thread.
#pragma once

#include "Kestrova/recording/options/recording_options_services.h"
#include "Kestrova/recording/panel/recording_toolbar_view.h"

namespace kestrova::app {

// Sets the parts' captureControls, meters and remedy builders.
void addRecordingOptionsParts(RecordingToolbarParts& parts, const RecordingOptionsServices& services);

} // namespace kestrova::app
