// One segment's capture on X11: the screen stream and the enabled audio feed one segment
// writer on one sample queue. Built for a request by `RecordingCapture::make`; started and
// stopped once. Its calls block; the app runs them on threads it owns.
#pragma once

#include "Kestrova/recording/capture/capture_lifecycle.h"
#include "Kestrova/recording/capture/pulse_audio_capture.h"
#include "Kestrova/recording/capture/x11_screen_stream.h"
#include "Kestrova/recording/recording_error.h"
#include "Kestrova/recording/recording_preferences.h"
#include "Kestrova/recording/recording_target.h"
#include "Kestrova/recording/writer/recording_audio_meter.h"
#include "Kestrova/recording/writer/recording_sample_writer.h"
#include "Kestrova/recording/writer/thread_serial_queue.h"
#include "kestrova_base/log/logger.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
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
};

class RecordingCapture final : public RecordingCaptureControlling {
public:
    struct Services {
        std::filesystem::path ffmpeg;     // the helpers folder's ffmpeg
        std::string displayName;          // empty: $DISPLAY
        std::string pulseServer;          // empty: the session's
        const platform::Logger* logger = nullptr; // the "recording" category when absent
    };

    [[nodiscard]] static std::expected<std::unique_ptr<RecordingCapture>, RecordingFailure> make(const RecordingCaptureRequest& request,
                                                                                   const Services& services);
    // Whether the target can still be recorded, read afresh from the X server; blocks while it
    // answers, so never on the GUI thread. Fails only when the display cannot be read.
    [[nodiscard]] static std::expected<bool, RecordingFailure> isSourceAvailable(const RecordingTarget& target,
                                                                   const std::set<std::uint32_t>& excludedWindowIDs,
                                                                   const std::string& displayName = {});
    ~RecordingCapture() override;

    std::shared_ptr<RecordingAudioMeter> meter() const override { return m_meter; }
    RecordingSize outputSize() const override { return m_outputSize; }
    double elapsed() const override { return m_lifecycle.elapsed(); }
    bool isFinished() const override { return m_lifecycle.isFinished(); }
    void setOnInterruption(std::function<void(const std::string&)> callback) override
    {
        m_lifecycle.setOnInterruption(std::move(callback));
    }
    [[nodiscard]] std::expected<void, RecordingFailure> start() override;
    [[nodiscard]] std::expected<void, RecordingFailure> stop() override;

    // The configuration line logged when the capture has started.
    const std::string& configurationSummary() const { return m_summary; }

    static constexpr double kStartTimeoutSeconds = CaptureLifecycle::kStartTimeoutSeconds;
    static constexpr double kStopPauseSeconds = CaptureLifecycle::kStopPauseSeconds;
    static constexpr double kFinishTimeoutSeconds = CaptureLifecycle::kFinishTimeoutSeconds;

private:
    RecordingCapture() = default;

    Services m_services;
    RecordingMode m_mode = RecordingMode::display;
    RecordingSize m_outputSize;
    std::string m_summary;
    std::shared_ptr<RecordingAudioMeter> m_meter = std::make_shared<RecordingAudioMeter>();
    std::shared_ptr<ThreadSerialQueue> m_queue = std::make_shared<ThreadSerialQueue>();
    std::shared_ptr<RecordingSampleWriter> m_writer;
    std::unique_ptr<X11ScreenStream> m_screen;
    std::unique_ptr<PulseAudioCapture> m_systemAudio;
    std::unique_ptr<PulseAudioCapture> m_microphone;

    // What the writer's and the streams' threads report into.
    CaptureLifecycle m_lifecycle;
};

// "mode=<mode> requestedFPS=<fps> output=<w>x<h> displaysAtConfiguration=[<display lines>]".
std::string captureConfigurationSummary(RecordingMode mode, const std::vector<std::string>& displayLines,
                                        std::int64_t framesPerSecond, RecordingSize outputSize);

} // namespace kestrova::app
