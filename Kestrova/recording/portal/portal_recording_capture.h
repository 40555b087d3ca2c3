// One segment's capture on a Wayland desktop: the shared screen's PipeWire stream (the whole
// screen, an area cut out of it, or the shared window) and the PulseAudio audio feed one segment
// writer on one sample queue, as the X11 capture does. Built for a request by `make` from a
// screen-sharing grant; started and stopped once. Its calls block; the app runs them on threads
// it owns.
#pragma once

#include "Kestrova/recording/capture/capture_lifecycle.h"
#include "Kestrova/recording/capture/pulse_audio_capture.h"
#include "Kestrova/recording/capture/recording_capture.h"
#include "Kestrova/recording/portal/pipewire_screen_stream.h"
#include "Kestrova/recording/portal/portal_screen_share.h"

#include <atomic>
#include <memory>
#include <utility>

namespace kestrova::app {

class PortalRecordingCapture final : public RecordingCaptureControlling {
public:
    struct Services {
        std::filesystem::path ffmpeg;     // the helpers folder's ffmpeg
        std::string pulseServer;          // empty: the session's
        const platform::Logger* logger = nullptr; // the "recording" category when absent
    };

    // App targets fail as sourceUnavailable: the desktop shares screens and windows only.
    [[nodiscard]] static std::expected<std::unique_ptr<PortalRecordingCapture>, RecordingFailure>
    make(const RecordingCaptureRequest& request, const std::shared_ptr<PortalScreenShare>& share, const Services& services);
    ~PortalRecordingCapture() override;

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

private:
    PortalRecordingCapture() = default;
    [[nodiscard]] std::expected<void, RecordingFailure> makeAudio(const RecordingPreferences& preferences);

    Services m_services;
    RecordingSize m_outputSize;
    std::string m_summary;
    std::shared_ptr<PortalScreenShare> m_share;
    std::shared_ptr<RecordingAudioMeter> m_meter = std::make_shared<RecordingAudioMeter>();
    std::shared_ptr<ThreadSerialQueue> m_queue = std::make_shared<ThreadSerialQueue>();
    std::shared_ptr<RecordingSampleWriter> m_writer;
    std::unique_ptr<PipeWireScreenStream> m_screen;
    std::unique_ptr<PulseAudioCapture> m_systemAudio;
    std::unique_ptr<PulseAudioCapture> m_microphone;
    // Set once the screen has handed on its first picture; sound counts from then on.
    std::shared_ptr<std::atomic<bool>> m_seenVideo = std::make_shared<std::atomic<bool>>(false);

    // What the writer's and the streams' threads report into.
    CaptureLifecycle m_lifecycle;
};

} // namespace kestrova::app
