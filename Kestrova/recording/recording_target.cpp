/*
 * Builds a target's identity text from its mode, display, window and process, writing each absent
 * number as 0.
 */
#include "Kestrova/recording/recording_target.h"

namespace kestrova::app {

std::string RecordingTarget::id() const
{
    std::string text(rawValue(mode));
    text += '-';
    text += std::to_string(displayID);
    text += '-';
    text += std::to_string(windowID.value_or(0));
    text += '-';
    text += std::to_string(applicationPID.value_or(0));
    return text;
}

} // namespace kestrova::app
