// The desktop events that can end a take without the user pressing Stop: the computer going
// to sleep, the recorded app's process ending, an audio input going away and the displays
// changing. Every watch calls back on the GUI thread until its handle is released; releasing
// a handle inside its own callback is allowed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::app {

class RecordingSystemEvents {
public:
    using Handle = std::shared_ptr<void>;

    virtual ~RecordingSystemEvents() = default;

    // The system is about to suspend or hibernate.
    virtual Handle watchSleep(std::function<void()> willSleep) = 0;
    // The process `pid` ended; called at most once. A process that is already gone is
    // reported soon after the watch begins.
    virtual Handle watchProcessExit(pid_t pid, std::function<void(pid_t)> exited) = 0;
    // An audio input disappeared; the argument is its unique ID as the microphone list gives it.
    virtual Handle watchMicrophoneRemoval(std::function<void(const std::string& uniqueID)> removed) = 0;
    // The display configuration changed; the argument lists the display IDs now present, in
    // the capture layer's numbering.
    virtual Handle watchDisplays(std::function<void(const std::vector<std::uint32_t>& displayIDs)> changed) = 0;
};

} // namespace kestrova::app
