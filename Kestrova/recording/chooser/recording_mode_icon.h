// The picture of each kind of source, shared by the picker's tiles and menu and the chooser's
// rows: the desktop theme's icon when it has one, a standard one otherwise. GUI thread.
#pragma once

#include "Kestrova/recording/recording_phase.h"

#include <QIcon>

namespace kestrova::app {

QIcon recordingModeIcon(RecordingMode mode);

} // namespace kestrova::app
