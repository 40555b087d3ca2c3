// What the X11 and the portal captures share: a screen stream and the enabled audio feeding one
// segment writer on one sample queue, started and stopped once through CaptureLifecycle. Each
// capture makes its own screen stream, audio sources and configuration line in its `make`. Its
// calls block; the app runs them on threads it owns.
#pragma once

#include "Kestrova/recording/capture/capture_lifecycle.h"
#include "Kestrova/recording/capture/pulse_audio_capture.h"
#include "Kestrova/recording/capture/recording_capture_controlling.h"
#include "Kestrova/recording/writer/recording_audio_meter.h"
#include "Kestrova/recording/writer/recording_sample_writer.h"
#include "Kestrova/recording/writer/sample_buffer.h"
#include "Kestrova/recording/writer/thread_serial_queue.h"
#include "kestrova_base/log/logger.h"

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace kestrova::app {

class SegmentCapture : public RecordingCaptureControlling {
public:
    ~SegmentCapture() override;
    SegmentCapture(const SegmentCapture&) = delete;
    SegmentCapture& operator=(const SegmentCapture&) = delete;

    std::shared_ptr<RecordingAudioMeter> meter() const final { return m_meter; }
    RecordingSize outputSize() const final { return m_outputSize; }
    double elapsed() const final { return m_lifecycle.elapsed(); }
    bool isFinished() const final { return m_lifecycle.isFinished(); }
    void setOnInterruption(std::function<void(const std::string&)> callback) final
    {
        m_lifecycle.setOnInterruption(std::move(callback));
    }
    [[nodiscard]] std::expected<void, RecordingFailure> start() final;
    [[nodiscard]] std::expected<void, RecordingFailure> stop() final;
    bool couldNotKeepUp() const final;
    bool hasFailed() const final { return m_lifecycle.hasFailed(); }

    // The configuration line logged when the capture has started.
    const std::string& configurationSummary() const { return m_summary; }

protected:
    // The "recording" category when `logger` is absent.
    explicit SegmentCapture(const base::Logger* logger) : m_logger(logger) {}

    // The writer of the request's segment file at the output size, reporting into the lifecycle.
    [[nodiscard]] std::expected<void, RecordingFailure> makeWriter(const RecordingCaptureRequest& request,
                                                     const std::filesystem::path& ffmpeg);
    // Hands one stream's buffers to the writer on the sample queue; nothing once the writer is gone.
    std::function<void(const SampleBuffer&)> feed(StreamOutputType type) const;
    // The system audio from `systemAudio` when set, and the chosen microphone when the
    // preferences name one. Sound before `soundFrom` turns true is dropped (null: none is).
    [[nodiscard]] std::expected<void, RecordingFailure> makeAudio(const RecordingPreferences& preferences,
                                                    std::optional<PulseAudioCapture::Configuration> systemAudio,
                                                    const std::string& pulseServer,
                                                    std::shared_ptr<const std::atomic<bool>> soundFrom = nullptr);
    // Takes the screen stream, which has start() and stop(); it goes first when the capture does.
    template <typename Screen>
    void setScreen(std::unique_ptr<Screen> screen)
    {
        Screen* stream = screen.get();
        m_startScreen = [stream] { stream->start(); };
        m_stopScreen = [stream] { stream->stop(); };
        m_screen = std::shared_ptr<void>(std::move(screen));
    }
    // Ends the screen stream and the audio, then lets the queue drain; again does nothing. For
    // a capture whose own members must outlive its streams.
    void releaseSources();
    CaptureLifecycle::Reporter reporter() const { return m_lifecycle.reporter(); }
    const base::Logger& logger() const;
    // Once the first start succeeded: logs the configuration line.
    virtual void noteStarted() const;

    RecordingSize m_outputSize;
    std::string m_summary;

private:
    PulseAudioCapture::Delegate audioDelegate(StreamOutputType type, std::shared_ptr<const std::atomic<bool>> soundFrom) const;

    const base::Logger* m_logger = nullptr;
    std::shared_ptr<RecordingAudioMeter> m_meter = std::make_shared<RecordingAudioMeter>();
    std::shared_ptr<ThreadSerialQueue> m_queue = std::make_shared<ThreadSerialQueue>();
    std::shared_ptr<RecordingSampleWriter> m_writer;
    std::shared_ptr<void> m_screen;
    std::function<void()> m_startScreen;
    std::function<void()> m_stopScreen;
    std::unique_ptr<PulseAudioCapture> m_systemAudio;
    std::unique_ptr<PulseAudioCapture> m_microphone;

    // What the writer's and the streams' threads report into.
    CaptureLifecycle m_lifecycle;
};

} // namespace kestrova::app
