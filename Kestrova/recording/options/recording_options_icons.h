// The audio symbols of the recording toolbar ("speaker.wave.2", "speaker.slash", "mic",
// "mic.slash"): the desktop theme's icon when it has one, else the one bundled here.
#pragma once

#include <QIcon>

#include <string_view>

namespace kestrova::app {

// GUI thread. A null icon for a symbol not listed above.
QIcon recordingAudioIcon(std::string_view symbol);

} // namespace kestrova::app
