/*
 * Fills the toolbar's three builder slots with lambdas. Each lambda holds its own copy of the
 * services and builds one new view under the parent the toolbar passes, so every call yields a
 * fresh widget.
 */
#include "Kestrova/recording/options/recording_options_parts.h"

#include "Kestrova/recording/options/recording_audio_controls.h"
#include "Kestrova/recording/options/recording_level_meter.h"
#include "Kestrova/recording/options/recording_settings_remedy_button.h"

namespace kestrova::app {

void addRecordingOptionsParts(RecordingToolbarParts& parts, const RecordingOptionsServices& services)
{
    parts.captureControls = [services](QWidget* parent) { return new RecordingAudioControls(services, parent); };
    parts.meters = [services](QWidget* parent) {
        return new RecordingAudioMeters(*services.session, *services.preferences, parent);
    };
    parts.remedy = [services](QWidget* parent) { return new RecordingRemedyRow(services, parent); };
}

} // namespace kestrova::app
