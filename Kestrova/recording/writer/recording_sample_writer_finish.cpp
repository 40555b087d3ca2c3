// Ending a segment: settling its end time, checking the audio reaches it, extending the video
// with one last frame and closing the file, with one report.
#include "Kestrova/recording/writer/recording_sample_writer.h"

#include "Kestrova/recording/writer/sample_writer_texts.h"

#include <algorithm>
#include <cmath>

namespace kestrova::app {

namespace {

// Finish arithmetic counts in ticks of 1/600 second; `kTick` is one tick, which is also the
// duration the terminal frame is given.
constexpr std::int32_t kFinishVideoTimescale = 600;
const MediaTime kTick = MediaTime::make(1, kFinishVideoTimescale);
// How long `waitForVideoInput` waits for the video input to accept a frame before it gives up and
// closes the file without one.
constexpr double kDrainWaitSeconds = 0.2;

} // namespace

void RecordingSampleWriter::finish(bool endedWithStream, std::optional<MediaTime> streamEndTime)
{
    // Only the first call does anything; later calls return without a second report.
    if (m_finishing)
        return;
    m_finishing = true;
    flushHeldCadenceFrame();
    m_endedWithStream = endedWithStream;
    if (endedWithStream)
        settleStreamEnd(streamEndTime);
    // Pre-roll buffers still held are dropped, so no audio from before the start is written after
    // finish begins.
    for (auto& audio : m_audio)
        if (audio)
            audio->preroll.clear();

    // If the writer never reached writing, or there is no epoch, there is no file to close. The
    // report carries the first error found: the writer's own failure, then the sink's error, else
    // `noVideo`. A sink still in `unknown` status is cancelled first.
    if (m_writer->status() != AssetWriterSink::Status::writing || !m_epoch) {
        m_latestVideo.reset();
        if (m_writer->status() == AssetWriterSink::Status::unknown)
            m_writer->cancelWriting();
        if (m_failure)
            report(std::unexpected(*m_failure));
        else if (auto error = m_writer->error())
            report(std::unexpected(*error));
        else
            report(std::unexpected(RecordingError::of(RecordingError::Code::noVideo)));
        return;
    }
    // A missing start acknowledgement is recorded as a failure, but the file is still closed
    // below.
    if (!m_startAcknowledged)
        fail(writerError(kWriterStoppedBeforeAudioReady));
    // Audio inputs are marked finished before any terminal frame, so from here on only video can
    // still be appended.
    for (auto& audio : m_audio)
        if (audio)
            m_writer->markAsFinished(audio->input);
    // With no stop time, or one not after the epoch, the file is closed with no session end and
    // `noVideo` is recorded.
    if (!m_stopTime || !(*m_stopTime > *m_epoch)) {
        fail(RecordingError::of(RecordingError::Code::noVideo));
        finalizeFile(std::nullopt);
        return;
    }
    // When the take did not end with the stream, each present audio track must have accepted audio
    // up to the stop time. Each track that falls short records its own failure, and the file is
    // still closed.
    if (!m_endedWithStream) {
        for (AudioSource source : kAudioSources) {
            const auto& audio = track(source);
            if (audio && !(audio->lastAcceptedEnd && *audio->lastAcceptedEnd >= *m_stopTime)) {
                const auto name = source == AudioSource::system ? kAudioSourceSystemName : kAudioSourceMicrophoneName;
                fail(writerError(std::string(name) + std::string(kWriterAudioEndedSuffix)));
            }
        }
    }
    // Example: epoch 10 s, last video PTS 12.5 s gives lastTick 1500/600 s. With a stop time of 13
    // s, end is 13 s and terminal is 13 s − 1/600 s, which lies past lastTick, so the latest frame
    // is repeated there. With a stop time of 12.5 s, end is 12.5 s + 1/600 s and terminal equals
    // lastTick, so the file closes with no extra frame.
    const MediaTime last = m_lastVideoPTS ? *m_lastVideoPTS : *m_epoch;
    const MediaTime lastTick = (last - *m_epoch).convertScale(kFinishVideoTimescale);
    const MediaTime end = later(*m_epoch + lastTick + kTick, *m_stopTime);
    const MediaTime terminal = end - kTick;
    if (m_failure || !m_latestVideo || !((terminal - *m_epoch).convertScale(kFinishVideoTimescale) > lastTick)) {
        finalizeFile(end);
        return;
    }
    // A ready input gets the terminal frame now, unless finalization has already begun; otherwise
    // finish waits for readiness or the timeout.
    if (m_writer->isReadyForMoreMediaData(WriterInput::video)) {
        if (!m_writerFinalizationStarted)
            writeTerminalFrameAndFinalize(terminal, end);
        return;
    }
    waitForVideoInput(terminal, end);
}

bool RecordingSampleWriter::audioReachesStop() const
{
    // Without a stop time or epoch there is nothing to reach, so this counts as true.
    if (!m_stopTime || !m_epoch)
        return true;
    return std::ranges::all_of(m_audio, [&](const std::optional<AudioTrack>& audio) {
        return !audio || (audio->lastAcceptedEnd && *audio->lastAcceptedEnd >= *m_stopTime);
    });
}

void RecordingSampleWriter::settleStreamEnd(std::optional<MediaTime> streamEndTime)
{
    // The earliest end over the last video end and each track's last accepted audio end: no track
    // may be cut past where another stops.
    std::optional<MediaTime> earliest = m_lastVideoEnd;
    for (const auto& audio : m_audio)
        if (audio && audio->lastAcceptedEnd)
            earliest = earliest ? earlier(*earliest, *audio->lastAcceptedEnd) : *audio->lastAcceptedEnd;
    std::optional<MediaTime> candidate = earliest;
    // The stream's own end time is used only without audio. It must be numeric, finite and after
    // the epoch, and it is never taken earlier than the media already written.
    if (streamEndTime && !hasAudio() && m_epoch) {
        const MediaTime& time = *streamEndTime;
        if (time.isNumeric() && std::isfinite(time.seconds()) && time > *m_epoch)
            candidate = earliest ? later(time, *earliest) : time;
        else
            fail(writerError(kWriterNoValidEndTime));
    }
    // A stop time already set can only move earlier here.
    if (candidate)
        m_stopTime = m_stopTime ? earlier(*m_stopTime, *candidate) : *candidate;
}

void RecordingSampleWriter::writeTerminalFrameAndFinalize(const MediaTime& terminal, const MediaTime& end)
{
    // The terminal frame is the latest frame again, at `terminal`, lasting one tick.
    if (!m_failure && m_latestVideo) {
        const SampleBuffer last = *m_latestVideo;
        appendVideo(last, terminal, kTick);
    }
    finalizeFile(end);
}

void RecordingSampleWriter::waitForVideoInput(const MediaTime& terminal, const MediaTime& end)
{
    // The readiness callback holds only a weak reference; the delayed task below is what keeps the
    // writer alive until one of them closes the file.
    std::weak_ptr<RecordingSampleWriter> weak = weak_from_this();
    m_writer->requestMediaDataWhenReady(WriterInput::video, *m_queue, [weak, terminal, end] {
        auto self = weak.lock();
        // `m_writerFinalizationStarted` makes the later of the two callbacks return without
        // writing a second frame.
        if (!self || self->m_writerFinalizationStarted || !self->m_writer->isReadyForMoreMediaData(WriterInput::video))
            return;
        self->writeTerminalFrameAndFinalize(terminal, end);
    });
    // Holds the writer: whichever of the two closes the file first wins.
    auto self = shared_from_this();
    m_queue->postAfter(kDrainWaitSeconds, [self, terminal, end] {
        if (self->m_writerFinalizationStarted)
            return;
        if (self->m_writer->isReadyForMoreMediaData(WriterInput::video)) {
            self->writeTerminalFrameAndFinalize(terminal, end);
            return;
        }
        // Still not ready after the wait: the sink's error, or the could-not-keep-up text, is
        // recorded and the file is closed without the terminal frame.
        self->fail(self->sinkErrorOr(kWriterCouldNotKeepUp));
        self->finalizeFile(end);
    });
}

void RecordingSampleWriter::finalizeFile(std::optional<MediaTime> endTime)
{
    // Runs once, whichever path reaches it first.
    if (m_writerFinalizationStarted)
        return;
    m_writerFinalizationStarted = true;
    m_latestVideo.reset();
    // A sink that left writing cannot be finished; the report uses the recorded failure, else the
    // sink's error or the finalization text.
    if (m_writer->status() != AssetWriterSink::Status::writing) {
        report(std::unexpected(m_failure ? *m_failure : sinkErrorOr(kWriterFinalizationFailed)));
        return;
    }
    // The session end is set only when an end is known; the no-video path passes none.
    if (endTime)
        m_writer->endSession(*endTime);
    m_writer->markAsFinished(WriterInput::video);
    // Holds the writer until the report, as its owner may let go of it after `finish`. The hold
    // moves on with the report, so the sink's thread never ends up owning the writer.
    m_writer->finishWriting([self = shared_from_this()]() mutable {
        // The completion is moved onto the queue, so `completeFinish` runs there and the last
        // reference leaves with that task.
        auto queue = self->m_queue;
        queue->post([self = std::move(self)] { self->completeFinish(); });
    });
}

void RecordingSampleWriter::completeFinish()
{
    // A failure recorded at any earlier step wins over a completed file.
    if (m_failure) {
        report(std::unexpected(*m_failure));
        return;
    }
    if (m_writer->status() == AssetWriterSink::Status::completed && m_stopTime) {
        // Success reports the take's length in seconds: epoch 10 s and stop 13 s give 3.0.
        report((*m_stopTime - *m_epoch).seconds());
        return;
    }
    report(std::unexpected(sinkErrorOr(kWriterFinalizationFailed)));
}

void RecordingSampleWriter::report(const FinishResult& result)
{
    // Without a handler the result is dropped.
    if (m_onFinished)
        m_onFinished(result);
}

} // namespace kestrova::app
