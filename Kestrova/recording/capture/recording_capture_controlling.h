// One segment's capture as the session drives it, whichever desktop layer records: the request
// it is made for and the blocking calls the session makes on threads it owns.
#pragma once

#include "Kestrova/recording/recording_error.h"
#include "Kestrova/recording/recording_preferences.h"
#include "Kestrova/recording/recording_target.h"
#include "Kestrova/recording/writer/recording_audio_meter.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace kestrova::app {

struct RecordingCaptureRequest {
    RecordingTarget target;
    RecordingPreferences preferences;
    std::filesystem::path url;                    // the segment file to write
    std::set<std::uint32_t> excludedWindowIDs;    // the recording controls' own windows
    std::optional<RecordingSize> outputSize;      // planned by the session; else computed
};

class RecordingCaptureControlling {
public:
    virtual ~RecordingCaptureControlling() = default;
    virtual std::shared_ptr<RecordingAudioMeter> meter() const = 0;
    virtual RecordingSize outputSize() const = 0;
    virtual double elapsed() const = 0;
    virtual bool isFinished() const = 0;
    // Called at most once, from any thread, with a message for the user; never once a stop was
    // asked for.
    virtual void setOnInterruption(std::function<void(const std::string&)> callback) = 0;
    // Blocks until the segment has started (at most 20 s). A second call only waits again; the
    // stream never runs after a stop.
    [[nodiscard]] virtual std::expected<void, RecordingFailure> start() = 0;
    // Blocks until the segment file is finished. Callers that come while a stop runs share its
    // outcome; a later call after a failure tries again and keeps the stop time.
    [[nodiscard]] virtual std::expected<void, RecordingFailure> stop() = 0;
    // Whether the computer could not keep up: the segment shows one picture for more than a
    // second, given again while the encoder was behind or held through a gap in capture. Any
    // thread.
    virtual bool couldNotKeepUp() const { return false; }
    // Whether the segment's writer failed: its stop can then only report that failure. Any
    // thread.
    virtual bool hasFailed() const { return false; }
};

} // namespace kestrova::app
