/*
 * Maps each settings remedy to its lowercase raw name; a value outside the enum returns an empty
 * view.
 */
#include "Kestrova/recording/recording_session_state.h"

namespace kestrova::app {

std::string_view rawValue(RecordingSettingsRemedy remedy)
{
    switch (remedy) {
    case RecordingSettingsRemedy::permission: return "permission";
    case RecordingSettingsRemedy::microphone: return "microphone";
    }
    return {};
}

} // namespace kestrova::app
