// What a conversion run reports while it works. Each callback is optional; an empty one is
// not called.
#pragma once

#include "converter_engine/job_failure.h"
#include "converter_engine/media_probe.h"

#include <functional>
#include <optional>
#include <string>

namespace kestrova::engine {

// Threads: `onProgress` runs on the thread that reads ffmpeg's output while a child runs and
// on the job's own thread otherwise; every other callback runs on the job's thread (the one
// that called `run`). None runs after `run` has returned. Keep them short and never wait in
// one for the job itself: a callback that waits for `run` to return never returns.
struct JobCallbacks {
    // The probed source, once, right after the probe.
    std::function<void(const MediaInfo& source)> onSourceProbed;
    // A warning that does not stop the job; zero or more times.
    std::function<void(const std::string& text)> onWarning;
    std::function<void(JobPhase phase)> onPhase;
    // The probed finished file, once, from verification.
    std::function<void(const MediaInfo& output)> onOutputProbed;
    // Overall progress in [0, 1], or nullopt when no fraction can be given.
    std::function<void(std::optional<double> fraction)> onProgress;
};

} // namespace kestrova::engine
