/*
 * Runs one segment's writing as a state machine on a single queue. Before time zero (the epoch) it
 * keeps only one frame and holds audio buffers in a preroll. Once an epoch is chosen and audio or
 * video reaches it, the sink starts, the kept frame and preroll are written, and later buffers are
 * appended as they arrive. Video times are checked on a 1/600 s grid so frames never share a tick
 * or go back. With cadence selection on, close frames are held back and output times snap to a
 * 1/60 s grid. The first failure is kept, reported once, and stops all further appending.
 */
#include "Kestrova/recording/writer/recording_sample_writer.h"

#include "Kestrova/recording/writer/sample_writer_texts.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>

namespace kestrova::app {

namespace {

// At 60 fps a frame is 10 of these ticks.
constexpr std::int32_t kWriterVideoTimescale = 600;
constexpr std::int32_t kNanoTimescale = 1'000'000'000;
// Time zero is never earlier than 0.2 s after any recorded source's first audio buffer.
const MediaTime kAudioWarmUp = MediaTime::make(200'000'000, kNanoTimescale);
const MediaTime kZero = MediaTime::make(0, 1);
// The cadence's windows, in 1/480 s.
const MediaTime kCadenceHoldWindow = MediaTime::make(6, 480);
// A held frame is written only when the next frame arrives at least 11/480 s (about 22.9 ms) after
// the last written one.
const MediaTime kCadenceNextGap = MediaTime::make(11, 480);
// A held frame must also sit at least 3/480 s (6.25 ms) after the last written frame.
const MediaTime kCadenceHeldDistance = MediaTime::make(3, 480);
const MediaTime kCadenceGridStep = MediaTime::make(1, 60);
// Output times within 2/480 s (about 4.2 ms) of the next 1/60 s grid point are moved onto it.
const MediaTime kCadenceSnap = MediaTime::make(2, 480);

// Anything at the place, a dangling link included.
bool somethingAt(const std::filesystem::path& file)
{
    // lstat does not follow links, so a dangling link counts. Any error other than "no such entry"
    // also counts as occupied.
    struct stat info{};
    return ::lstat(file.c_str(), &info) == 0 || errno != ENOENT;
}

} // namespace

std::string_view RecordingSampleWriter::rawValue(AudioSource source)
{
    return source == AudioSource::system ? kAudioSourceSystemRaw : kAudioSourceMicrophoneRaw;
}

RecordingFailure RecordingSampleWriter::writerError(std::string_view message)
{
    return RecordingServiceError{RecordingServiceError::Kind::other, std::string(message)};
}

RecordingSampleWriter::RecordingSampleWriter(Configuration configuration)
    : m_queue(std::move(configuration.queue)),
      m_onStarted(std::move(configuration.onStarted)),
      m_onFailure(std::move(configuration.onFailure)),
      m_onFinished(std::move(configuration.onFinished)),
      m_audioMeter(std::move(configuration.audioMeter)),
      m_url(std::move(configuration.file))
{
}

std::expected<std::shared_ptr<RecordingSampleWriter>, RecordingFailure>
RecordingSampleWriter::make(Configuration configuration, const AssetWriterSinkFactory& makeSink)
{
    // This check runs before the sink factory is called, so no sink is made for an occupied place.
    if (somethingAt(configuration.file))
        return std::unexpected(RecordingError::outputExists(configuration.file.filename().string()));
    SinkConfiguration sinkConfiguration{configuration.file, static_cast<int>(configuration.width),
                                        static_cast<int>(configuration.height)};
    auto sink = makeSink(sinkConfiguration);
    if (!sink)
        return std::unexpected(sink.error());
    const bool system = configuration.recordsSystemAudio;
    const bool microphone = configuration.recordsMicrophone;
    // new is used because the constructor is private, which make_shared cannot reach.
    std::shared_ptr<RecordingSampleWriter> writer(new RecordingSampleWriter(std::move(configuration)));
    writer->m_writer = std::move(*sink);
    if (!writer->m_writer->addInput(WriterInput::video))
        return std::unexpected(writerError(kWriterCannotConfigureTracks));
    // Inputs are added in a fixed order: video, then system audio, then microphone, each only when
    // enabled.
    for (AudioSource source : kAudioSources) {
        const bool enabled = source == AudioSource::system ? system : microphone;
        if (!enabled)
            continue;
        const WriterInput input = source == AudioSource::system ? WriterInput::systemAudio : WriterInput::microphone;
        if (!writer->m_writer->addInput(input))
            return std::unexpected(writerError(std::string(kWriterCannotAddAudioPrefix) + std::string(rawValue(source)) +
                                               std::string(kWriterCannotAddAudioSuffix)));
        AudioTrack track;
        track.input = input;
        // Reserving the preroll's full limit up front keeps buffers held before the epoch from
        // reallocating.
        track.preroll.reserve(kPrerollLimit);
        writer->track(source) = std::move(track);
    }
    return writer;
}

void RecordingSampleWriter::streamDidOutputSampleBuffer(const SampleBuffer& buffer, StreamOutputType type)
{
    // Set for every buffer, including invalid ones and other types, so a caller can tell that the
    // stream delivered anything at all.
    m_receivedStreamOutput = true;
    if (m_audioMeter)
        m_audioMeter->streamDidOutputSampleBuffer(buffer, type);
    switch (type) {
    case StreamOutputType::microphone: receiveAudio(AudioSource::microphone, buffer); return;
    case StreamOutputType::audio: receiveAudio(AudioSource::system, buffer); return;
    case StreamOutputType::screen: break;
    default: return;
    }
    // Any positive screen time moves the last video end forward, even for a frame that is not
    // complete and is never written.
    if (buffer.presentationTime.isNumeric() && buffer.presentationTime > kZero)
        m_lastVideoEnd = m_lastVideoEnd ? later(*m_lastVideoEnd, buffer.presentationTime) : buffer.presentationTime;
    if (buffer.frameStatus && *buffer.frameStatus == kFrameStatusComplete)
        receiveVideo(buffer);
}

void RecordingSampleWriter::receiveVideo(const SampleBuffer& buffer)
{
    if (m_finishing || m_failure)
        return;
    if (!buffer.isValid || !buffer.image || !buffer.presentationTime.isNumeric())
        return;
    const MediaTime time = buffer.presentationTime;
    if (m_stopTime && time >= *m_stopTime)
        return;
    // Before the epoch only the newest frame is kept. Once a pending epoch exists, frames after it
    // are not kept, so the frame written at the epoch lies at or before it.
    if (!m_epoch) {
        if (!m_pendingEpoch || time <= *m_pendingEpoch)
            m_latestVideo = buffer;
        startSessionIfReady(time);
        if (!m_epoch)
            return;
    }
    // Starting the session may itself have failed.
    if (m_failure)
        return;
    if (m_selectsVideoCadence)
        selectCadenceFrame(buffer);
    else
        appendVideo(buffer, std::nullopt, MediaTime::invalid());
}

void RecordingSampleWriter::receiveAudio(AudioSource source, const SampleBuffer& buffer)
{
    auto& slot = track(source);
    if (!slot || m_finishing || m_failure)
        return;
    AudioTrack& audio = *slot;
    // A malformed audio buffer fails the whole segment instead of being skipped.
    if (!buffer.isValid || !buffer.presentationTime.isNumeric() || buffer.sampleCount < 1) {
        fail(writerError(kWriterInvalidAudioTiming));
        return;
    }
    // Without a duration it is derived from the sample count: 1024 samples at 48000 Hz give 21 333
    // 333 ns.
    MediaTime duration = buffer.duration;
    if (!duration.isNumeric() && buffer.audioFormat && buffer.audioFormat->formatID == AudioFormat::kLinearPCM &&
        std::isfinite(buffer.audioFormat->sampleRate) && buffer.audioFormat->sampleRate > 0)
        duration = MediaTime::fromSeconds(static_cast<double>(buffer.sampleCount) / buffer.audioFormat->sampleRate,
                                          kNanoTimescale);
    if (!duration.isNumeric() || !(duration > kZero)) {
        fail(writerError(kWriterUnknownAudioDuration));
        return;
    }
    const MediaTime pts = buffer.presentationTime;
    const MediaTime end = pts + duration;
    // lastEnd and firstPTS record every well-formed buffer, including those at or past the stop
    // time that are not written.
    audio.lastEnd = end;
    if (!audio.firstPTS)
        audio.firstPTS = pts;
    if (m_stopTime && pts >= *m_stopTime)
        return;
    // Timestamps must strictly increase; a repeated or earlier one fails the segment.
    if (audio.lastPTS && !(pts > *audio.lastPTS)) {
        fail(writerError(kWriterAudioTimestampsDidNotIncrease));
        return;
    }
    audio.lastPTS = pts;
    if (!m_epoch) {
        // At most 256 buffers are held before the epoch; the 257th fails the segment.
        if (audio.preroll.size() > kPrerollLimit - 1) {
            fail(writerError(kWriterPrerollFilled));
            return;
        }
        audio.preroll.emplace_back(buffer, end);
        // With no candidate, the start check uses the kept frame's time.
        startSessionIfReady(std::nullopt);
        return;
    }
    if (append(audio.input, buffer)) {
        audio.lastAcceptedEnd = end;
        acknowledgeStartIfReady();
    }
}

void RecordingSampleWriter::startSessionIfReady(std::optional<MediaTime> candidate)
{
    // Nothing starts without a kept frame, and never once a stop was requested.
    if (m_epoch || m_stopTime || !m_latestVideo)
        return;
    MediaTime start;
    // The epoch is fixed once, as the later of the kept frame's time and each source's first time
    // plus 0.2 s. Example: a frame at 10.00 s and system audio from 9.95 s give 10.15 s.
    if (!m_pendingEpoch) {
        start = m_latestVideo->presentationTime;
        for (AudioSource source : kAudioSources) {
            const auto& audio = track(source);
            if (!audio)
                continue;
            // Returning before the pending epoch is set means a later buffer repeats this whole
            // computation.
            if (!audio->firstPTS)
                return; // wait for that source
            start = later(start, *audio->firstPTS + kAudioWarmUp);
        }
        m_pendingEpoch = start;
    }
    start = *m_pendingEpoch;
    const MediaTime candidateTime = candidate ? *candidate : m_latestVideo->presentationTime;
    bool audioReaches = true;
    for (AudioSource source : kAudioSources) {
        const auto& audio = track(source);
        if (audio && !(audio->lastEnd && *audio->lastEnd >= start))
            audioReaches = false;
    }
    // Writing starts when every recorded source's audio reaches the epoch, or when the candidate
    // frame is at or past it, whichever happens first.
    if (!audioReaches && !(candidateTime >= start))
        return;
    if (!m_writer->startWriting()) {
        fail(sinkErrorOr(kWriterStartupFailed));
        return;
    }
    m_writer->startSession(start);
    m_epoch = start;
    const SampleBuffer first = *m_latestVideo;
    // The kept frame is written at the epoch itself, whatever its own time, so the video begins at
    // zero.
    appendVideo(first, *m_epoch, MediaTime::invalid());
    for (AudioSource source : kAudioSources) {
        auto& audio = track(source);
        if (!audio)
            continue;
        // Preroll buffers are written in arrival order, including those ending before the epoch.
        // After a failure the rest are skipped, but the preroll is still cleared.
        for (const auto& [held, end] : audio->preroll) {
            if (m_failure)
                continue;
            if (append(audio->input, held))
                audio->lastAcceptedEnd = end;
        }
        audio->preroll.clear();
    }
    acknowledgeStartIfReady();
}

void RecordingSampleWriter::appendVideo(const SampleBuffer& buffer, std::optional<MediaTime> presentationTime,
                                        const MediaTime& duration)
{
    if (!m_epoch)
        return;
    const MediaTime output = presentationTime ? *presentationTime : buffer.presentationTime;
    // Example: frames at epoch + 0.0165 s and epoch + 0.0170 s both round to tick 10, so the
    // second is dropped.
    const MediaTime tick = (output - *m_epoch).convertScale(kWriterVideoTimescale);
    if (m_lastVideoPTS && !(tick > (*m_lastVideoPTS - *m_epoch).convertScale(kWriterVideoTimescale)))
        return; // no two frames share a tick, none goes back in time
    // NOTE: our pictures carry no colour tags of their own; the file's BT.709 description comes
    // from the encoder's settings alone.
    if (!append(WriterInput::video, buffer.retimed(output, duration)))
        return;
    // Only a written frame moves the last time and becomes the kept frame.
    m_lastVideoPTS = output;
    m_latestVideo = buffer;
    // The end uses the given duration, else the buffer's own positive duration, else the output
    // time alone.
    MediaTime end = output;
    if (duration.isNumeric())
        end = output + duration;
    else if (buffer.duration.isNumeric() && buffer.duration > kZero)
        end = output + buffer.duration;
    m_lastVideoEnd = m_lastVideoEnd ? later(*m_lastVideoEnd, end) : end;
    // The count lets emitCadenceFrame tell whether this call actually wrote the frame.
    ++m_videoSamples;
}

bool RecordingSampleWriter::append(WriterInput input, const SampleBuffer& buffer)
{
    if (m_failure)
        return false;
    // A sink that is not ready fails the segment instead of having the buffer queued.
    if (!m_writer->isReadyForMoreMediaData(input)) {
        fail(writerError(kWriterCouldNotKeepUp));
        return false;
    }
    if (m_writer->append(input, buffer))
        return true;
    fail(sinkErrorOr(kWriterRejectedBuffer));
    return false;
}

void RecordingSampleWriter::acknowledgeStartIfReady()
{
    // onStarted fires once, and only after each recorded source's written audio reaches the epoch.
    // A stop requested before then means it never fires.
    if (m_startAcknowledged || m_failure || m_stopTime || !m_epoch)
        return;
    for (AudioSource source : kAudioSources) {
        const auto& audio = track(source);
        if (audio && !(audio->lastAcceptedEnd && *audio->lastAcceptedEnd >= *m_epoch))
            return;
    }
    m_startAcknowledged = true;
    if (m_onStarted)
        m_onStarted(*m_epoch);
}

void RecordingSampleWriter::selectCadenceFrame(const SampleBuffer& buffer)
{
    if (!m_epoch)
        return;
    const MediaTime time = buffer.presentationTime;
    // Frames at or before the epoch are dropped, since the frame written at the epoch already
    // covers that time.
    if (time <= *m_epoch)
        return;
    if (!m_cadenceLastPTS) {
        emitCadenceFrame(buffer);
        return;
    }
    if (time <= *m_cadenceLastPTS)
        return;
    const MediaTime gap = time - *m_cadenceLastPTS;
    // Example: with the last frame written at 0 ms, a frame at 10 ms is held and replaces any
    // earlier held frame.
    if (gap < kCadenceHoldWindow) {
        if (!m_cadenceHeld || time > m_cadenceHeld->presentationTime)
            m_cadenceHeld = buffer;
        return;
    }
    if (m_cadenceHeld) {
        const SampleBuffer held = *m_cadenceHeld;
        m_cadenceHeld.reset();
        // Example: last written at 0 ms, held at 8 ms, current at 25 ms. 25 >= 22.9 and 8 >= 6.25,
        // so both are written; otherwise the held frame is dropped.
        if (gap >= kCadenceNextGap && held.presentationTime - *m_cadenceLastPTS >= kCadenceHeldDistance)
            emitCadenceFrame(held);
    }
    emitCadenceFrame(buffer);
}

void RecordingSampleWriter::emitCadenceFrame(const SampleBuffer& buffer)
{
    const MediaTime time = buffer.presentationTime;
    MediaTime output = time;
    if (m_cadenceLastOutputPTS) {
        // Example: after an output at 100.000 s, a frame at 100.0180 s lies within 4.2 ms of
        // 100.0167 s and is written at 100.0167 s.
        const MediaTime expected = *m_cadenceLastOutputPTS + kCadenceGridStep;
        if (time >= expected - kCadenceSnap && time <= expected + kCadenceSnap)
            output = expected;
    }
    const long long before = m_videoSamples;
    appendVideo(buffer, output, MediaTime::invalid());
    // appendVideo returns without a word on a shared tick or a failure, so cadence state moves
    // only when the count rose.
    if (m_videoSamples > before) {
        m_cadenceLastPTS = time;
        m_cadenceLastOutputPTS = output;
    }
}

void RecordingSampleWriter::flushHeldCadenceFrame()
{
    if (!m_cadenceHeld)
        return;
    const SampleBuffer held = *m_cadenceHeld;
    m_cadenceHeld.reset();
    // The held frame is dropped after a failure, at or past the stop time, or when it sits under
    // 3/480 s after the last written frame.
    if (m_failure)
        return;
    if (m_stopTime && !(held.presentationTime < *m_stopTime))
        return;
    if (m_cadenceLastPTS && !(held.presentationTime - *m_cadenceLastPTS >= kCadenceHeldDistance))
        return;
    emitCadenceFrame(held);
}

void RecordingSampleWriter::fail(const RecordingFailure& failure)
{
    if (m_failure)
        return;
    m_failure = failure;
    // Dropping the kept and held frames releases their buffers. After this, every other path
    // returns early.
    m_latestVideo.reset();
    m_cadenceHeld.reset();
    if (m_onFailure)
        m_onFailure(failure);
}

RecordingFailure RecordingSampleWriter::sinkErrorOr(std::string_view message) const
{
    if (auto error = m_writer->error())
        return *error;
    return writerError(message);
}

void RecordingSampleWriter::requestStop(const MediaTime& time)
{
    // The first stop time stays. An unusable time fails the segment without setting one, so a
    // later call can still set it.
    if (m_stopTime)
        return;
    if (time.isNumeric())
        m_stopTime = time;
    else
        fail(writerError(kWriterClockUnavailable));
}

} // namespace kestrova::app
