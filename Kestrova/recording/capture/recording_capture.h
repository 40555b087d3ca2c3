// One segment's capture on X11: the screen stream and the enabled audio feed one segment
// writer on one sample queue. Built for a request by `RecordingCapture::make`; started and
// stopped once. Its calls block; the app runs them on threads it owns.
#pragma once

#include "Kestrova/recording/capture/capture_lifecycle.h"
#include "Kestrova/recording/capture/recording_capture_controlling.h"
#include "Kestrova/recording/capture/segment_capture.h"
#include "kestrova_base/log/logger.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kestrova::app {

class RecordingCapture final : public SegmentCapture {
public:
    struct Services {
        std::filesystem::path ffmpeg;     // the helpers folder's ffmpeg
        std::string displayName;          // empty: $DISPLAY
        std::string pulseServer;          // empty: the session's
        const base::Logger* logger = nullptr; // the "recording" category when absent
    };

    [[nodiscard]] static std::expected<std::unique_ptr<RecordingCapture>, RecordingFailure> make(const RecordingCaptureRequest& request,
                                                                                   const Services& services);
    // Whether the target can still be recorded, read afresh from the X server; blocks while it
    // answers, so never on the GUI thread. Fails only when the display cannot be read.
    [[nodiscard]] static std::expected<bool, RecordingFailure> isSourceAvailable(const RecordingTarget& target,
                                                                   const std::set<std::uint32_t>& excludedWindowIDs,
                                                                   const std::string& displayName = {});

    static constexpr double kStartTimeoutSeconds = CaptureLifecycle::kStartTimeoutSeconds;
    static constexpr double kStopPauseSeconds = CaptureLifecycle::kStopPauseSeconds;
    static constexpr double kFinishTimeoutSeconds = CaptureLifecycle::kFinishTimeoutSeconds;

private:
    explicit RecordingCapture(const Services& services) : SegmentCapture(services.logger) {}
    // The recording diagnostics keep the line as the last capture started.
    void noteStarted() const override;
};

// "mode=<mode> requestedFPS=<fps> output=<w>x<h> displaysAtConfiguration=[<display lines>]".
std::string captureConfigurationSummary(RecordingMode mode, const std::vector<std::string>& displayLines,
                                        std::int64_t framesPerSecond, RecordingSize outputSize);

} // namespace kestrova::app
