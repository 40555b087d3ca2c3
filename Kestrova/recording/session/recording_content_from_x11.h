// The X11 session's displays and windows as the source chooser reads them, with each
// window's process named. Any thread (reads /proc).
#pragma once

#include "Kestrova/recording/capture/x11_shareable_content.h"
#include "Kestrova/recording/recording_shareable_content.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kestrova::app {

// A process's name; empty when it cannot be told.
using RecordingProcessNamer = std::function<std::string(std::int32_t processID)>;

// The process's command name from /proc; empty when the process has gone or is unreadable.
std::string procProcessName(std::int32_t processID);

// Displays, the windows on screen (mapped; bottom to top, as listed) and one application per
// process that owns one of them, in the order its first window appears. A process without a readable name keeps
// its windows but owns none of them, so they read as the unnamed "App".
RecordingShareableContent recordingShareableContent(const X11ShareableContent& content,
                                                   const RecordingProcessNamer& processName = procProcessName);

} // namespace kestrova::app
