/*
 * Implements what every segment capture shares: one writer, the audio sources and the feed that
 * carries samples to the writer, all around one CaptureLifecycle and one serial sample queue.
 * Stream callbacks never reach the writer directly. They post each buffer onto the queue, where
 * the writer is reached through a weak pointer. Teardown stops the screen stream and audio first,
 * then waits until tasks already on the queue have run.
 */
#include "Kestrova/recording/capture/segment_capture.h"

#include "Kestrova/recording/writer/encoder_backlog.h"

namespace kestrova::app {

SegmentCapture::~SegmentCapture()
{
    // Runs in the base destructor, after derived members are gone; a capture whose members must
    // outlive its streams calls releaseSources earlier itself.
    releaseSources();
}

void SegmentCapture::releaseSources()
{
    // Sources first, so nothing more reaches the queue; the queue then drains before the writer goes.
    m_screen.reset();
    m_systemAudio.reset();
    m_microphone.reset();
    // The empty task runs only after every task posted before it, so when sync returns, all
    // buffers already queued have reached the writer.
    m_queue->sync([] {});
}

std::expected<void, RecordingFailure> SegmentCapture::start()
{
    // The lifecycle runs the screen stream's starter and calls noteStarted once the first start
    // succeeds.
    return m_lifecycle.start(m_startScreen, [this] { noteStarted(); });
}

std::expected<void, RecordingFailure> SegmentCapture::stop()
{
    return m_lifecycle.stop(m_writer, *m_queue, [this] {
        // The screen stops before the audio sources; sources that were never made are skipped.
        m_stopScreen();
        if (m_systemAudio) m_systemAudio->stop();
        if (m_microphone) m_microphone->stop();
    });
}

bool SegmentCapture::couldNotKeepUp() const
{
    // Returns false until a writer exists. Otherwise it compares the writer's longest-held picture
    // with the backlog's fair hold.
    return m_writer && m_writer->longestHeldPicture() > EncoderBacklog::longestFairHold();
}

const base::Logger& SegmentCapture::logger() const
{
    // Falls back to the recording category when no logger was given at construction.
    return m_logger ? *m_logger : base::categoryLogger(base::LogCategory::recording);
}

void SegmentCapture::noteStarted() const
{
    logger().log("capture started: %{public}s", m_summary);
}

std::expected<void, RecordingFailure> SegmentCapture::makeWriter(const RecordingCaptureRequest& request,
                                                                 const std::filesystem::path& ffmpeg)
{
    auto writer = m_lifecycle.makeWriter({.file = request.url,
                                          .size = m_outputSize,
                                          .framesPerSecond = request.preferences.framesPerSecond,
                                          .recordsSystemAudio = request.preferences.systemAudio,
                                          .recordsMicrophone = request.preferences.microphoneID.has_value(),
                                          .meter = m_meter,
                                          .queue = m_queue,
                                          .ffmpeg = ffmpeg});
    if (!writer) return std::unexpected(writer.error());
    m_writer = std::move(*writer);
    return {};
}

std::function<void(const SampleBuffer&)> SegmentCapture::feed(StreamOutputType type) const
{
    // The callback holds the queue strongly and the writer weakly, so buffers posted after the
    // writer is released are dropped instead of keeping it alive.
    return [queue = std::shared_ptr<SerialQueue>(m_queue), weakWriter = std::weak_ptr(m_writer), type](const SampleBuffer& buffer) {
        queue->post([weakWriter, buffer, type] {
            if (auto writer = weakWriter.lock()) writer->streamDidOutputSampleBuffer(buffer, type);
        });
    };
}

PulseAudioCapture::Delegate SegmentCapture::audioDelegate(StreamOutputType type,
                                                          std::shared_ptr<const std::atomic<bool>> soundFrom) const
{
    const CaptureLifecycle::Reporter events = reporter();
    PulseAudioCapture::Delegate audio;
    audio.onSamples = [feed = feed(type), soundFrom](const SampleBuffer& buffer) {
        // Every sample is dropped until soundFrom turns true; a null soundFrom lets all samples
        // through.
        if (soundFrom && !soundFrom->load()) return;
        feed(buffer);
    };
    // Losing a source reports the missing-microphone error through the lifecycle, for the
    // system-audio source as well, since both share this delegate.
    audio.onSourceRemoved = [events](const std::string&) {
        events.interrupt(recordingErrorMessage(RecordingError::of(RecordingError::Code::missingMicrophone)));
    };
    audio.onStoppedWithError = [events](const std::string& message) { events.interrupt(message); };
    return audio;
}

std::expected<void, RecordingFailure> SegmentCapture::makeAudio(const RecordingPreferences& preferences,
                                                                std::optional<PulseAudioCapture::Configuration> systemAudio,
                                                                const std::string& pulseServer,
                                                                std::shared_ptr<const std::atomic<bool>> soundFrom)
{
    if (systemAudio) {
        auto made = PulseAudioCapture::make(std::move(*systemAudio), audioDelegate(StreamOutputType::audio, soundFrom));
        // A system-audio failure keeps the source's message as an "other" service error, while a
        // microphone failure below becomes the missing-microphone error.
        if (!made)
            return std::unexpected(RecordingFailure(RecordingServiceError{RecordingServiceError::Kind::other, made.error()}));
        m_systemAudio = std::move(*made);
    }
    if (preferences.microphoneID) {
        PulseAudioCapture::Configuration microphone;
        microphone.server = pulseServer;
        microphone.source = PulseAudioCapture::Source::microphone;
        microphone.microphoneName = *preferences.microphoneID;
        auto made = PulseAudioCapture::make(microphone, audioDelegate(StreamOutputType::microphone, soundFrom));
        if (!made) return std::unexpected(RecordingFailure(RecordingError::of(RecordingError::Code::missingMicrophone)));
        m_microphone = std::move(*made);
    }
    return {};
}

} // namespace kestrova::app
