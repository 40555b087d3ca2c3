// The desktop events a take watches, read from this Linux session: logind's PrepareForSleep
// on the system bus, a pidfd per watched process, the sound server's source removals and the
// X server's RandR changes.
#pragma once

#include "Kestrova/recording/recording_system_events.h"
#include "kestrova_base/log/logger.h"

#include <memory>
#include <string>

namespace kestrova::app {

struct LinuxRecordingSystemEventsOptions {
    std::string systemBusAddress; // empty: the system bus
    std::string soundServer;      // empty: the session's sound server
    std::string x11Display;       // empty: $DISPLAY
    base::Logger logger = base::categoryLogger(base::LogCategory::recording);
};

// Made and used on the GUI thread, whose event loop delivers every callback. A source that
// cannot be reached (no system bus, no sound server, no X server, no pidfd) leaves its watch
// silent and says why in the log. Destroying the object stops every watch it made, joining
// their threads; handles still held are then inert.
std::unique_ptr<RecordingSystemEvents> makeLinuxRecordingSystemEvents(LinuxRecordingSystemEventsOptions options = {});

} // namespace kestrova::app
