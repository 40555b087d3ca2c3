#include "Kestrova/recording/portal/portal_recording_capture.h"

#include "Kestrova/recording/capture/capture_texts.h"
#include "Kestrova/recording/portal/portal_texts.h"
#include "Kestrova/recording/recording_geometry.h"

#include <atomic>

namespace kestrova::app {

namespace {

std::unexpected<RecordingFailure> serviceError(const std::string& message)
{
    return std::unexpected(RecordingFailure(RecordingServiceError{RecordingServiceError::Kind::other, message}));
}

} // namespace

std::expected<std::unique_ptr<PortalRecordingCapture>, RecordingFailure>
PortalRecordingCapture::make(const RecordingCaptureRequest& request, const std::shared_ptr<PortalScreenShare>& share,
                             const Services& services)
{
    const RecordingTarget& target = request.target;
    const auto unavailable = std::unexpected(RecordingFailure(RecordingError::of(RecordingError::Code::sourceUnavailable)));
    if (!share || target.mode == RecordingMode::app) return unavailable;
    const bool isWindow = target.mode == RecordingMode::window;
    if (isWindow && !target.windowID) return unavailable;
    const auto stream = share->stream(target.mode, isWindow ? *target.windowID : target.displayID);
    if (!stream) return unavailable;

    const RecordingSize streamSize{static_cast<double>(stream->width), static_cast<double>(stream->height)};
    RecordingSize source = streamSize;
    if (target.area) {
        auto valid = validateRecordingArea(*target.area, streamSize);
        if (!valid || *valid != *target.area) return std::unexpected(RecordingFailure(RecordingError::of(RecordingError::Code::invalidArea)));
        source = {target.area->width, target.area->height};
    } else if (target.mode == RecordingMode::area) {
        return std::unexpected(RecordingFailure(RecordingError::of(RecordingError::Code::invalidArea)));
    }

    std::unique_ptr<PortalRecordingCapture> capture(new PortalRecordingCapture());
    capture->m_services = services;
    capture->m_share = share;
    if (request.outputSize) {
        capture->m_outputSize = *request.outputSize;
    } else {
        // The portal speaks in logical pixels; the frames are scaled to them.
        auto size = recordingOutputSize(request.preferences.maximumDimension, source, 1.0);
        if (!size) return std::unexpected(RecordingFailure(size.error()));
        capture->m_outputSize = *size;
    }
    const std::int64_t fps = request.preferences.framesPerSecond;
    const std::string size = std::to_string(stream->width) + "x" + std::to_string(stream->height);
    const std::uint32_t number = isWindow ? *target.windowID : target.displayID;
    capture->m_summary = captureConfigurationSummary(
        target.mode, {std::string(isWindow ? "window=" : "display=") + std::to_string(number) + " mode=" + size + " pixels=" + size + " scale=1.0"},
        fps, capture->m_outputSize);

    const CaptureLifecycle::Reporter events = capture->m_lifecycle.reporter();
    auto writer = capture->m_lifecycle.makeWriter({.file = request.url,
                                                   .size = capture->m_outputSize,
                                                   .framesPerSecond = fps,
                                                   .recordsSystemAudio = request.preferences.systemAudio,
                                                   .recordsMicrophone = request.preferences.microphoneID.has_value(),
                                                   .meter = capture->m_meter,
                                                   .queue = capture->m_queue,
                                                   .ffmpeg = services.ffmpeg});
    if (!writer) return std::unexpected(writer.error());
    capture->m_writer = *writer;

    auto remote = share->openPipeWireRemote();
    if (!remote) return std::unexpected(remote.error());
    PipeWireScreenStream::Configuration screen;
    screen.remote = std::move(*remote);
    screen.nodeID = stream->nodeID;
    screen.logicalWidth = stream->width;
    screen.logicalHeight = stream->height;
    screen.area = target.area;
    screen.framesPerSecond = static_cast<int>(fps);
    screen.outputWidth = static_cast<int>(capture->m_outputSize.width);
    screen.outputHeight = static_cast<int>(capture->m_outputSize.height);
    screen.drawsCursor = request.preferences.showsCursor && share->cursorMode() == PortalCursorMode::metadata;
    std::weak_ptr<RecordingSampleWriter> weakWriter = capture->m_writer;
    std::shared_ptr<SerialQueue> queue = capture->m_queue;
    PipeWireScreenStream::Delegate delegate;
    std::shared_ptr<std::atomic<bool>> seenVideo = capture->m_seenVideo;
    delegate.onFrame = [queue, weakWriter, seenVideo](const SampleBuffer& buffer) {
        queue->post([weakWriter, buffer] {
            if (auto w = weakWriter.lock()) w->streamDidOutputSampleBuffer(buffer, StreamOutputType::screen);
        });
        seenVideo->store(true);
    };
    delegate.onStoppedWithError = [events, isWindow](const std::string& message) {
        // A shared window's stream ends when the window closes: the take is saved as it is.
        if (isWindow && message == portal_texts::kSharingEnded)
            events.interrupt(std::string(capture_texts::kWindowClosed));
        else
            events.streamEnded(message);
    };
    auto made = PipeWireScreenStream::make(std::move(screen), delegate);
    if (!made) return serviceError(made.error());
    capture->m_screen = std::move(*made);
    if (auto audio = capture->makeAudio(request.preferences); !audio) return std::unexpected(audio.error());
    return capture;
}

std::expected<void, RecordingFailure> PortalRecordingCapture::makeAudio(const RecordingPreferences& preferences)
{
    const CaptureLifecycle::Reporter events = m_lifecycle.reporter();
    std::weak_ptr<RecordingSampleWriter> weakWriter = m_writer;
    std::shared_ptr<SerialQueue> queue = m_queue;
    std::shared_ptr<std::atomic<bool>> seenVideo = m_seenVideo;
    auto audioDelegate = [queue, weakWriter, events, seenVideo](StreamOutputType type) {
        PulseAudioCapture::Delegate audio;
        audio.onSamples = [queue, weakWriter, type, seenVideo](const SampleBuffer& buffer) {
            // PipeWire takes a while to link the shared screen; sound from before its first
            // picture would only fill the writer's pre-roll.
            if (!seenVideo->load()) return;
            queue->post([weakWriter, buffer, type] {
                if (auto w = weakWriter.lock()) w->streamDidOutputSampleBuffer(buffer, type);
            });
        };
        audio.onSourceRemoved = [events](const std::string&) {
            events.interrupt(recordingErrorMessage(RecordingError::of(RecordingError::Code::missingMicrophone)));
        };
        audio.onStoppedWithError = [events](const std::string& message) { events.interrupt(message); };
        return audio;
    };
    // The portal names no process behind a shared window: its sound is the system's.
    if (preferences.systemAudio) {
        PulseAudioCapture::Configuration audio;
        audio.server = m_services.pulseServer;
        auto made = PulseAudioCapture::make(audio, audioDelegate(StreamOutputType::audio));
        if (!made) return serviceError(made.error());
        m_systemAudio = std::move(*made);
    }
    if (preferences.microphoneID) {
        PulseAudioCapture::Configuration audio;
        audio.server = m_services.pulseServer;
        audio.source = PulseAudioCapture::Source::microphone;
        audio.microphoneName = *preferences.microphoneID;
        auto made = PulseAudioCapture::make(audio, audioDelegate(StreamOutputType::microphone));
        if (!made) return std::unexpected(RecordingFailure(RecordingError::of(RecordingError::Code::missingMicrophone)));
        m_microphone = std::move(*made);
    }
    return {};
}

PortalRecordingCapture::~PortalRecordingCapture()
{
    // Sources first, so nothing more reaches the queue; the queue then drains before the writer goes.
    m_screen.reset();
    m_systemAudio.reset();
    m_microphone.reset();
    m_queue->sync([] {});
}

std::expected<void, RecordingFailure> PortalRecordingCapture::start()
{
    return m_lifecycle.start([this] { m_screen->start(); }, [this] {
        const platform::Logger& logger = m_services.logger ? *m_services.logger : platform::categoryLogger(platform::LogCategory::recording);
        logger.log("capture started: %{public}s", m_summary);
    });
}

std::expected<void, RecordingFailure> PortalRecordingCapture::stop()
{
    return m_lifecycle.stop(m_writer, *m_queue, [this] {
        m_screen->stop();
        if (m_systemAudio) m_systemAudio->stop();
        if (m_microphone) m_microphone->stop();
    });
}

} // namespace kestrova::app
