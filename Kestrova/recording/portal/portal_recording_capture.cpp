#include "Kestrova/recording/portal/portal_recording_capture.h"

#include "Kestrova/recording/capture/capture_texts.h"
#include "Kestrova/recording/capture/x11_screen_stream.h"
#include "Kestrova/recording/portal/portal_texts.h"
#include "Kestrova/recording/recording_geometry.h"
#include "Kestrova/recording/writer/ffmpeg_segment_sink.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <thread>

namespace kestrova::app {

namespace {

constexpr double kStartTimeoutSeconds = RecordingCapture::kStartTimeoutSeconds;
constexpr double kStopPauseSeconds = RecordingCapture::kStopPauseSeconds;
constexpr double kFinishTimeoutSeconds = RecordingCapture::kFinishTimeoutSeconds;

std::unexpected<RecordingFailure> serviceError(const std::string& message)
{
    return std::unexpected(RecordingFailure(RecordingServiceError{RecordingServiceError::Kind::other, message}));
}

} // namespace

struct PortalRecordingCapture::Events {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<MediaTime> startTime;
    std::optional<MediaTime> stopTime;
    std::optional<RecordingFailure> startFailure;
    std::optional<RecordingSampleWriter::FinishResult> finished;
    bool streamStopped = false;
    bool streamEndedUnexpectedly = false;
    std::optional<MediaTime> streamEndTime;
    bool stopping = false;
    bool interruptionDelivered = false;
    std::function<void(const std::string&)> onInterruption;

    // At most once, and never once a stop was asked for.
    void interrupt(const std::string& message)
    {
        std::function<void(const std::string&)> callback;
        {
            std::lock_guard lock(mutex);
            if (stopping || interruptionDelivered) return;
            interruptionDelivered = true;
            callback = onInterruption;
        }
        if (callback) callback(message);
    }

    // The stream ended by itself: the segment ends here.
    void streamEnded(const std::string& message)
    {
        {
            std::lock_guard lock(mutex);
            if (streamEndedUnexpectedly) return;
            streamEndTime = X11ScreenStream::now();
            streamEndedUnexpectedly = true;
            streamStopped = true;
            if (!startTime && !startFailure)
                startFailure = RecordingServiceError{RecordingServiceError::Kind::other, message};
            changed.notify_all();
        }
        interrupt(message);
    }

    template <typename Done>
    bool wait(double seconds, Done done)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::duration<double>(seconds), done);
    }
};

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
    capture->m_events = std::make_shared<Events>();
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

    std::weak_ptr<Events> events = capture->m_events;
    RecordingSampleWriter::Configuration configuration;
    configuration.file = request.url;
    configuration.audioMeter = capture->m_meter;
    configuration.recordsSystemAudio = request.preferences.systemAudio;
    configuration.recordsMicrophone = request.preferences.microphoneID.has_value();
    configuration.queue = capture->m_queue;
    configuration.width = capture->m_outputSize.width;
    configuration.height = capture->m_outputSize.height;
    configuration.onStarted = [events](const MediaTime& epoch) {
        if (auto e = events.lock()) {
            std::lock_guard lock(e->mutex);
            e->startTime = epoch;
            e->changed.notify_all();
        }
    };
    configuration.onFailure = [events](const RecordingFailure& failure) {
        auto e = events.lock();
        if (!e) return;
        {
            std::lock_guard lock(e->mutex);
            if (!e->startTime && !e->startFailure) e->startFailure = failure;
            e->changed.notify_all();
        }
        e->interrupt(recordingErrorMessage(failure));
    };
    configuration.onFinished = [events](const RecordingSampleWriter::FinishResult& result) {
        if (auto e = events.lock()) {
            std::lock_guard lock(e->mutex);
            e->finished = result;
            // A writer that finished before it started never will.
            if (!e->startTime && !e->startFailure) e->startFailure = RecordingError::of(RecordingError::Code::noVideo);
            e->changed.notify_all();
        }
    };
    auto writer = RecordingSampleWriter::make(configuration, FfmpegSegmentSink::factory({services.ffmpeg, double(fps)}));
    if (!writer) return std::unexpected(writer.error());
    capture->m_writer = *writer;
    capture->m_writer->setSelectsVideoCadence(fps == 60);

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
        auto e = events.lock();
        if (!e) return;
        // A shared window's stream ends when the window closes: the take is saved as it is.
        if (isWindow && message == portal_texts::kSharingEnded)
            e->interrupt(std::string(capture_texts::kWindowClosed));
        else
            e->streamEnded(message);
    };
    auto made = PipeWireScreenStream::make(std::move(screen), delegate);
    if (!made) return serviceError(made.error());
    capture->m_screen = std::move(*made);
    if (auto audio = capture->makeAudio(request.preferences); !audio) return std::unexpected(audio.error());
    return capture;
}

std::expected<void, RecordingFailure> PortalRecordingCapture::makeAudio(const RecordingPreferences& preferences)
{
    std::weak_ptr<Events> events = m_events;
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
            if (auto e = events.lock())
                e->interrupt(recordingErrorMessage(RecordingError::of(RecordingError::Code::missingMicrophone)));
        };
        audio.onStoppedWithError = [events](const std::string& message) {
            if (auto e = events.lock()) e->interrupt(message);
        };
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

void PortalRecordingCapture::setOnInterruption(std::function<void(const std::string&)> callback)
{
    std::lock_guard lock(m_events->mutex);
    m_events->onInterruption = std::move(callback);
}

std::expected<void, RecordingFailure> PortalRecordingCapture::start()
{
    m_screen->start();
    const bool answered = m_events->wait(kStartTimeoutSeconds, [&] { return m_events->startTime || m_events->startFailure; });
    if (!answered) return std::unexpected(RecordingFailure(RecordingError::of(RecordingError::Code::timedOut)));
    {
        std::lock_guard lock(m_events->mutex);
        if (!m_events->startTime) return std::unexpected(*m_events->startFailure);
    }
    const platform::Logger& logger = m_services.logger ? *m_services.logger : platform::categoryLogger(platform::LogCategory::recording);
    logger.log("capture started: %{public}s", m_summary);
    return {};
}

std::expected<void, RecordingFailure> PortalRecordingCapture::stop()
{
    bool fixStopTime = false;
    {
        std::lock_guard lock(m_events->mutex);
        m_events->stopping = true;
        if (!m_events->stopTime && !m_events->streamEndedUnexpectedly) {
            m_events->stopTime = X11ScreenStream::now();
            fixStopTime = true;
        }
    }
    if (fixStopTime) {
        const MediaTime stopTime = *m_events->stopTime;
        m_queue->post([writer = m_writer, stopTime] { writer->requestStop(stopTime); });
        // Frames already on their way still count.
        std::this_thread::sleep_for(std::chrono::duration<double>(kStopPauseSeconds));
    }
    m_screen->stop();
    if (m_systemAudio) m_systemAudio->stop();
    if (m_microphone) m_microphone->stop();
    bool endedWithStream = false;
    std::optional<MediaTime> streamEnd;
    {
        std::lock_guard lock(m_events->mutex);
        m_events->streamStopped = true;
        endedWithStream = m_events->streamEndedUnexpectedly;
        if (endedWithStream) streamEnd = m_events->streamEndTime.value_or(MediaTime::invalid());
    }
    m_queue->post([writer = m_writer, endedWithStream, streamEnd] { writer->finish(endedWithStream, streamEnd); });
    if (!m_events->wait(kFinishTimeoutSeconds, [&] { return m_events->finished.has_value(); }))
        return std::unexpected(RecordingFailure(RecordingError::of(RecordingError::Code::timedOut)));
    std::lock_guard lock(m_events->mutex);
    if (!*m_events->finished) return std::unexpected(m_events->finished->error());
    return {};
}

double PortalRecordingCapture::elapsed() const
{
    std::lock_guard lock(m_events->mutex);
    if (m_events->finished && *m_events->finished) return **m_events->finished;
    if (!m_events->startTime) return 0;
    const MediaTime end = m_events->stopTime ? *m_events->stopTime
                          : m_events->streamEndTime ? *m_events->streamEndTime : X11ScreenStream::now();
    const double seconds = (end - *m_events->startTime).seconds();
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

bool PortalRecordingCapture::isFinished() const
{
    std::lock_guard lock(m_events->mutex);
    return m_events->streamStopped && m_events->finished.has_value();
}

} // namespace kestrova::app
