#include "Kestrova/recording/writer/ffmpeg_segment_sink.h"

#include "Kestrova/recording/writer/bgra_to_i420.h"
#include "Kestrova/recording/writer/encoder_output_watch.h"
#include "Kestrova/recording/writer/matroska_stream.h"
#include "converter_engine/tool_failure_texts.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/log/logger.h"
#include "kestrova_base/processes/process_runner.h"
#include "kestrova_base/processes/sys_process.h"
#include "kestrova_base/text/bounded_tail_buffer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <utility>

namespace kestrova::app {

namespace {

constexpr int kPipeBytes = 1024 * 1024;
constexpr std::size_t kPooledPictures = 4;
constexpr std::size_t kBlockOverhead = 64; // cluster and block heads
constexpr double kAudioRate = 48000;
constexpr std::int64_t kVideoTimescale = 600;
// Frames let go that are queued when the file is closed: the encoder's reordering ends a track
// at the decoding time of its last frames, so a lone last frame far from the one before would
// leave the track that much short.
constexpr std::size_t kLetGoTail = 4;

std::int64_t milliseconds(const MediaTime& time) { return time.convertScale(1000).value; }

float sampleAt(const AudioBufferList& list, bool planar, std::uint32_t channels, std::int64_t frame,
               std::uint32_t channel)
{
    float value = 0;
    if (planar)
        std::memcpy(&value, list.buffers[channel].data() + frame * 4, 4);
    else
        std::memcpy(&value, list.buffers[0].data() + (frame * channels + channel) * 4, 4);
    return value;
}

// Float PCM at 48 kHz with its data all there: what the stream's audio tracks carry.
bool usableAudio(const SampleBuffer& buffer)
{
    if (!buffer.audioFormat || !buffer.audio || buffer.sampleCount < 1 || !buffer.presentationTime.isNumeric())
        return false;
    const AudioFormat& format = *buffer.audioFormat;
    if (format.formatID != AudioFormat::kLinearPCM || !(format.flags & AudioFormat::kFlagFloat) ||
        (format.flags & AudioFormat::kFlagBigEndian) || format.bitsPerChannel != 32 || format.channelsPerFrame < 1 ||
        format.sampleRate != kAudioRate)
        return false;
    const auto frames = static_cast<std::size_t>(buffer.sampleCount);
    if (format.flags & AudioFormat::kFlagNonInterleaved) {
        if (buffer.audio->buffers.size() < format.channelsPerFrame)
            return false;
        for (std::uint32_t c = 0; c < format.channelsPerFrame; ++c)
            if (buffer.audio->buffers[c].size() < frames * 4)
                return false;
        return true;
    }
    return !buffer.audio->buffers.empty() && buffer.audio->buffers[0].size() >= frames * format.channelsPerFrame * 4;
}

RecordingFailure toolFailure(const std::string& tail)
{
    return RecordingServiceError{RecordingServiceError::Kind::other, engine::describeToolFailure(tail)};
}

} // namespace

std::vector<std::string> FfmpegSegmentSink::arguments()
{
    return {"-hide_banner", "-nostdin", "-f", "matroska", "-i", "pipe:0", "-map", "0",
            "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
            "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709",
            "-fps_mode", "passthrough", "-video_track_timescale", "600",
            "-c:a", "aac", "-b:a", "160k", "-ar", "48000", "-f", "mp4", "-y", "/dev/fd/3"};
}

std::expected<std::unique_ptr<FfmpegSegmentSink>, RecordingFailure>
FfmpegSegmentSink::make(const SinkConfiguration& configuration, Options options)
{
    auto file = base::openAt(AT_FDCWD, configuration.file.string(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!file) {
        if (file.error().code == EEXIST)
            return std::unexpected(RecordingError::outputExists(configuration.file.filename().string()));
        return std::unexpected(file.error());
    }
    return std::unique_ptr<FfmpegSegmentSink>(new FfmpegSegmentSink(configuration, std::move(options), std::move(*file)));
}

AssetWriterSinkFactory FfmpegSegmentSink::factory(Options options)
{
    return [options](const SinkConfiguration& configuration)
               -> std::expected<std::unique_ptr<AssetWriterSink>, RecordingFailure> {
        auto sink = make(configuration, options);
        if (!sink)
            return std::unexpected(sink.error());
        return std::unique_ptr<AssetWriterSink>(std::move(*sink));
    };
}

FfmpegSegmentSink::FfmpegSegmentSink(const SinkConfiguration& configuration, Options options, base::UniqueFd file)
    : m_configuration(configuration), m_options(std::move(options)), m_file(std::move(file))
{
    m_frameChunkBytes = i420Bytes(configuration.width, configuration.height) + kBlockOverhead;
}

FfmpegSegmentSink::~FfmpegSegmentSink()
{
    bool finishing = false;
    {
        std::lock_guard guard(m_lock);
        finishing = m_closing;
        m_closing = true;
    }
    m_changed.notify_all();
    // An unfinished stream ends where it is: the child finishes the file from what it has.
    if (m_stopFeeder && !finishing)
        base::signalEventFd(m_stopFeeder.get());
    if (m_feeder.joinable())
        m_feeder.join();
    if (m_waiter.joinable())
        m_waiter.join();
}

bool FfmpegSegmentSink::addInput(WriterInput input)
{
    std::lock_guard guard(m_lock);
    if (m_status != Status::unknown)
        return false;
    m_inputs.push_back(input);
    return true;
}

AssetWriterSink::Status FfmpegSegmentSink::status() const
{
    std::lock_guard guard(m_lock);
    return m_status;
}

std::optional<RecordingFailure> FfmpegSegmentSink::error() const
{
    std::lock_guard guard(m_lock);
    return m_error;
}

FfmpegSegmentSink::Backlog FfmpegSegmentSink::backlog() const
{
    std::lock_guard guard(m_lock);
    return {m_backlog.bytes(), m_backlog.peakBytes(), m_backlog.queuedVideo(), m_backlog.peakQueuedVideo(),
            m_backlog.encoderWriting()};
}

int FfmpegSegmentSink::trackNumber(WriterInput input) const
{
    for (std::size_t i = 0; i < m_inputs.size(); ++i)
        if (m_inputs[i] == input)
            return static_cast<int>(i) + 1;
    return 0;
}

bool FfmpegSegmentSink::startWriting()
{
    std::vector<MatroskaStream::AudioTrack> audio;
    for (WriterInput input : m_inputs)
        if (input != WriterInput::video)
            audio.push_back({input == WriterInput::systemAudio ? 2 : 1, kAudioRate});
    if (m_inputs.empty() || m_inputs.front() != WriterInput::video) {
        std::lock_guard guard(m_lock);
        m_status = Status::failed;
        return false;
    }
    auto failLaunch = [this](const base::SysError& error) {
        std::lock_guard guard(m_lock);
        m_status = Status::failed;
        m_error = error;
        return false;
    };
    auto pipe = base::makePipe();
    if (!pipe)
        return failLaunch(pipe.error());
    base::growPipe(pipe->writeEnd.get(), kPipeBytes);
    if (auto set = base::setNonBlocking(pipe->writeEnd.get()); !set)
        return failLaunch(set.error());
    auto stop = base::makeEventFd();
    if (!stop)
        return failLaunch(stop.error());
    m_pipeWrite = std::move(pipe->writeEnd);
    m_stopFeeder = std::move(*stop);

    // Shared: the waiter may still be inside set_value when this call has returned.
    auto launched = std::make_shared<std::promise<std::optional<base::SysError>>>();
    auto launch = launched->get_future();
    m_waiter = std::thread([this, readEnd = std::move(pipe->readEnd), launched]() mutable {
        base::BoundedTailBuffer errors(base::BoundedTailBuffer::kErrorTailCapacity);
        base::ProcessRunner runner;
        base::ProcessRunner::RunRequest request;
        request.executable = m_options.ffmpeg;
        request.arguments = arguments();
        request.stdinFd = readEnd.get();
        request.fd3 = m_file.get();
        request.survivesOurExit = true;
        EncoderOutputWatch output;
        request.onStderr = [this, &errors, &output](std::string_view chunk) {
            errors.append(chunk);
            if (!output.sawOutput() && output.feed(chunk)) {
                std::lock_guard guard(m_lock);
                m_backlog.encoderWroteOutput();
            }
        };
        // The child holds the read end now; ours would keep a dead child's pipe from breaking.
        request.onLaunched = [&] {
            readEnd.reset();
            launched->set_value(std::nullopt);
        };
        auto ran = runner.run(std::move(request));
        if (!ran || !*ran) {
            launched->set_value(ran ? base::SysError{"spawn " + m_options.ffmpeg.string(), ECANCELED} : ran.error());
            return;
        }
        std::optional<RecordingFailure> fileFailure;
        const auto& status = **ran;
        const bool exitedCleanly = status.exitCode == 0 && !status.killedBySignal;
        const std::string tail = errors.tailText(base::BoundedTailBuffer::kTailLines);
        // A full drive is the user's to fix and reads as such; a file ffmpeg could not finish
        // writing is never a segment, even when it exited 0.
        if (engine::toolRanOutOfSpace(tail)) {
            fileFailure = base::SysError{"ffmpeg", ENOSPC};
        } else if (exitedCleanly) {
            // The file must be whole on the disk before it counts as a segment.
            auto info = base::fstatFd(m_file.get());
            if (!info)
                fileFailure = info.error();
            else if (auto synced = base::fsyncFd(m_file.get()); !synced)
                fileFailure = synced.error();
            else if (info->st_size <= 0)
                fileFailure = toolFailure(tail);
        }
        std::function<void()> completion;
        {
            std::lock_guard guard(m_lock);
            m_exited = true;
            if (m_closing && exitedCleanly && !fileFailure) {
                m_status = Status::completed;
            } else {
                m_status = Status::failed;
                if (fileFailure)
                    m_error = fileFailure;
                else if (!tail.empty())
                    m_error = toolFailure(tail);
                m_broken = true;
            }
            completion = std::move(m_completion);
            m_completion = nullptr;
        }
        m_changed.notify_all();
        if (completion)
            completion();
    });
    if (auto failure = launch.get()) {
        m_waiter.join();
        return failLaunch(*failure);
    }
    {
        std::lock_guard guard(m_lock);
        if (m_status == Status::unknown)
            m_status = Status::writing;
        m_backlog.inputTaken(now());
    }
    enqueue({MatroskaStream::header(m_configuration.width, m_configuration.height, audio), nullptr, false});
    m_feeder = std::thread([this] { feed(); });
    return status() == Status::writing;
}

void FfmpegSegmentSink::startSession(const MediaTime& at) { m_sessionStart = at; }

void FfmpegSegmentSink::endSession(const MediaTime& at)
{
    m_sessionEnd = at;
    for (WriterInput input : {WriterInput::systemAudio, WriterInput::microphone}) {
        auto& held = m_heldAudio[input == WriterInput::systemAudio ? 0 : 1];
        if (held) {
            emitAudio(input, *held);
            held.reset();
        }
    }
}

void FfmpegSegmentSink::cancelWriting()
{
    std::lock_guard guard(m_lock);
    if (m_status != Status::unknown)
        return;
    m_status = Status::cancelled;
    // The file we made is empty: it goes, unless something else has taken its place.
    struct stat ours{};
    struct stat there{};
    if (::fstat(m_file.get(), &ours) == 0 && ::lstat(m_configuration.file.c_str(), &there) == 0 &&
        base::sameFile(ours, there) && ours.st_size == 0)
        ::unlink(m_configuration.file.c_str());
}

// Ready while the queue has room for sound and repeated pictures (a new picture may still be
// replaced by the last one) and the encoder takes input. One that has taken nothing for seconds
// with the pipe full is stalled; a pipe with room means the child reads, and it was this process
// that did not run (the feeder goes on at once).
bool FfmpegSegmentSink::readyLocked() const
{
    if (m_status == Status::failed)
        return true; // the append that follows reports why
    if (m_status != Status::writing || m_closing)
        return false;
    if (m_broken)
        return true;
    return m_backlog.acceptsMore(kBlockOverhead) && !(m_backlog.stalled(now()) && pipeIsFullLocked());
}

bool FfmpegSegmentSink::pipeIsFullLocked() const
{
    if (!m_pipeWrite)
        return true;
    pollfd fd{m_pipeWrite.get(), POLLOUT, 0};
    return ::poll(&fd, 1, 0) == 0;
}

std::chrono::steady_clock::time_point FfmpegSegmentSink::now() const
{
    return m_options.now ? m_options.now() : std::chrono::steady_clock::now();
}

void FfmpegSegmentSink::noteInputTaken()
{
    std::lock_guard guard(m_lock);
    m_backlog.inputTaken(now());
}

bool FfmpegSegmentSink::isReadyForMoreMediaData(WriterInput) const
{
    std::string why;
    {
        std::lock_guard guard(m_lock);
        if (readyLocked())
            return true;
        if (m_status == Status::writing && !m_closing && !m_reportedNotReady) {
            m_reportedNotReady = true;
            why = std::string(m_backlog.acceptsMore(kBlockOverhead) ? "encoder stalled, nothing taken for seconds: "
                                                                    : "encoder input full: ") +
                  std::to_string(m_backlog.bytes()) + " bytes, " + std::to_string(m_backlog.queuedVideo().seconds()) +
                  " s of video waiting, " + std::to_string(m_framesSent) + " frames taken, encoder " +
                  (m_backlog.encoderWriting() ? "writing" : "still starting");
        }
    }
    if (!why.empty())
        base::categoryLogger(base::LogCategory::recording).log("%{public}s", why);
    return false;
}

bool FfmpegSegmentSink::append(WriterInput input, const SampleBuffer& buffer)
{
    {
        std::lock_guard guard(m_lock);
        if (m_status != Status::writing || m_closing)
            return false;
        if (m_broken)
            return true; // dropped: the child's end is about to be known
    }
    if (!m_sessionStart || trackNumber(input) == 0)
        return false;
    return input == WriterInput::video ? appendVideo(buffer, FrameAdmission::byBacklog) : appendAudio(input, buffer);
}

bool FfmpegSegmentSink::appendVideo(const SampleBuffer& buffer, FrameAdmission admission)
{
    const VideoImage* image = buffer.image.get();
    const int width = m_configuration.width;
    const int height = m_configuration.height;
    if (!image || image->width != width || image->height != height || image->stride < 4 * std::size_t(width) ||
        image->bgra.size() < image->stride * std::size_t(height - 1) + 4 * std::size_t(width) ||
        !buffer.presentationTime.isNumeric())
        return false;
    const MediaTime relative = buffer.presentationTime - *m_sessionStart;
    if (relative < MediaTime::make(0, 1) || (m_sessionEnd && buffer.presentationTime >= *m_sessionEnd))
        return true; // outside the session: cut off
    const std::int64_t tick = relative.convertScale(kVideoTimescale).value;
    const std::int64_t ms = milliseconds(MediaTime::make(tick, kVideoTimescale));
    std::optional<std::int64_t> durationMs;
    if (buffer.duration.isNumeric() && buffer.duration > MediaTime::make(0, 1)) {
        const std::int64_t ticks = std::max<std::int64_t>(1, buffer.duration.convertScale(kVideoTimescale).value);
        durationMs = milliseconds(MediaTime::make(tick + ticks, kVideoTimescale)) - ms;
    }
    // An encoder falling behind (a busy machine) is given fewer new pictures, the others showing
    // the last one again, which it encodes for next to nothing, until it has caught up: the take
    // goes on at the rate the machine allows instead of ending. Only one that takes nothing for
    // seconds ends it (see readyLocked). One a second or more behind is given no frame at all
    // until it has taken some: a crash of this process loses what waits here.
    bool letGo = false;
    bool repeat = false;
    bool behind = false;
    {
        std::lock_guard guard(m_lock);
        letGo = admission == FrameAdmission::byBacklog && m_lastPicture && m_backlog.letsGo(buffer.presentationTime);
        if (letGo)
            m_backlog.frameLetGo(buffer.presentationTime);
        else
            repeat = m_lastPicture && !m_backlog.takesNewPicture(m_frameChunkBytes, buffer.presentationTime);
        behind = letGo || repeat || m_backlog.isBehind(m_frameChunkBytes);
    }
    if (behind && !m_reportedBehind) {
        m_reportedBehind = true;
        base::categoryLogger(base::LogCategory::recording)
            .log("%{public}s", std::string("encoder behind: fewer new pictures until it catches up"));
    }
    Chunk chunk;
    if (letGo) {
        // Only the newest picture is held: the others are its times.
        for (SampleBuffer& earlier : m_letGo)
            earlier = buffer.retimed(earlier.presentationTime, earlier.duration);
        if (m_letGo.size() == kLetGoTail)
            m_letGo.pop_front();
        m_letGo.push_back(buffer);
        m_framesShownAgain.fetch_add(1, std::memory_order_relaxed);
    } else {
        m_letGo.clear();
        if (repeat) {
            chunk.picture = m_lastPicture;
            m_framesShownAgain.fetch_add(1, std::memory_order_relaxed);
        } else {
            chunk.picture = pictureOf(buffer.image);
        }
        chunk.isVideo = true;
        chunk.newPicture = !repeat;
        chunk.time = buffer.presentationTime;
        chunk.head.reserve(kBlockOverhead);
        MatroskaStream::appendBlockPrefix(chunk.head, 1, ms, chunk.picture->size(), durationMs);
    }
    bool couldNotKeepUp = false;
    {
        std::lock_guard guard(m_lock);
        m_backlog.pictureQueued(buffer.presentationTime, !repeat && !letGo);
        couldNotKeepUp = m_backlog.longestHeldPicture() > EncoderBacklog::longestFairHold();
    }
    if (couldNotKeepUp && !m_reportedCouldNotKeepUp) {
        m_reportedCouldNotKeepUp = true;
        base::categoryLogger(base::LogCategory::recording)
            .log("%{public}s", std::string("the computer could not keep up: one picture was shown for more than a "
                                           "second (shown again while the encoder was behind, or no frame came)"));
    }
    if (!letGo)
        enqueue(std::move(chunk), buffer.presentationTime);
    return true;
}

MediaTime FfmpegSegmentSink::longestHeldPicture() const
{
    std::lock_guard guard(m_lock);
    return m_backlog.longestHeldPicture();
}

std::shared_ptr<const FfmpegSegmentSink::Picture> FfmpegSegmentSink::pictureOf(const std::shared_ptr<const VideoImage>& image)
{
    // Held, not compared by address: a freed image's address may come back with other pixels.
    if (image == m_lastImage && m_lastPicture)
        return m_lastPicture;
    // Most of a screen stays as it was from one frame to the next: the rows that did are
    // taken from the last picture instead of being converted again.
    const bool follows = m_options.convertsChangedRowsOnly && m_lastImage && m_lastPicture &&
                         m_lastImage->stride == image->stride && m_lastImage->width == image->width &&
                         m_lastImage->height == image->height;
    std::shared_ptr<Picture> picture;
    if (follows && m_lastPicture.use_count() == 1) {
        // The pipe has taken every frame that showed the last picture and nobody else can get
        // it: it is changed in place, after the feeder's last read of it.
        std::atomic_thread_fence(std::memory_order_acquire);
        picture = std::const_pointer_cast<Picture>(m_lastPicture);
    } else {
        std::lock_guard guard(m_lock);
        if (!m_pictures.empty()) {
            picture = std::move(m_pictures.back());
            m_pictures.pop_back();
        }
    }
    if (!picture)
        picture = std::make_shared<Picture>();
    picture->resize(i420Bytes(image->width, image->height));
    int pairs = (image->height + 1) / 2;
    if (follows)
        pairs = convertChangedBgraToI420(image->bgra.data(), m_lastImage->bgra.data(), image->stride, image->width,
                                         image->height, m_lastPicture->data(), picture->data());
    else
        convertBgraToI420(image->bgra.data(), image->stride, image->width, image->height, picture->data());
    m_convertedRowPairs.fetch_add(static_cast<std::uint64_t>(pairs), std::memory_order_relaxed);
    m_lastImage = image;
    m_lastPicture = picture;
    return m_lastPicture;
}

bool FfmpegSegmentSink::appendAudio(WriterInput input, const SampleBuffer& buffer)
{
    if (!usableAudio(buffer))
        return false;
    auto& held = m_heldAudio[input == WriterInput::systemAudio ? 0 : 1];
    // The newest buffer waits: only once the session's end is known can its tail be cut.
    if (held)
        emitAudio(input, *held);
    held = buffer;
    return true;
}

void FfmpegSegmentSink::emitAudio(WriterInput input, const SampleBuffer& buffer)
{
    const AudioFormat& format = *buffer.audioFormat;
    const MediaTime pts = buffer.presentationTime;
    const std::int64_t frames = buffer.sampleCount;
    std::int64_t skip = 0;
    if (pts < *m_sessionStart)
        skip = static_cast<std::int64_t>(std::llround((*m_sessionStart - pts).seconds() * kAudioRate));
    std::int64_t count = frames - skip;
    if (m_sessionEnd)
        count = std::min<std::int64_t>(count, std::llround((*m_sessionEnd - pts).seconds() * kAudioRate) - skip);
    if (count <= 0)
        return;
    const MediaTime first = pts + MediaTime::make(skip, static_cast<std::int64_t>(kAudioRate));
    const std::int64_t ms = std::max<std::int64_t>(0, milliseconds(first - *m_sessionStart));
    const std::uint32_t channelsIn = format.channelsPerFrame;
    const std::uint32_t channelsOut = input == WriterInput::systemAudio ? 2 : 1;
    const bool planar = format.flags & AudioFormat::kFlagNonInterleaved;
    const AudioBufferList& list = *buffer.audio;

    std::vector<std::uint8_t> block;
    const std::size_t payload = static_cast<std::size_t>(count) * channelsOut * 4;
    block.reserve(kBlockOverhead + payload);
    MatroskaStream::appendBlockPrefix(block, trackNumber(input), ms, payload, std::nullopt);
    std::size_t at = block.size();
    block.resize(at + payload);
    for (std::int64_t f = skip; f < skip + count; ++f) {
        for (std::uint32_t c = 0; c < channelsOut; ++c) {
            float value = 0;
            if (channelsOut == 1 && channelsIn > 1) {
                for (std::uint32_t k = 0; k < channelsIn; ++k)
                    value += sampleAt(list, planar, channelsIn, f, k);
                value /= static_cast<float>(channelsIn);
            } else {
                value = sampleAt(list, planar, channelsIn, f, std::min(c, channelsIn - 1));
            }
            std::memcpy(block.data() + at, &value, 4);
            at += 4;
        }
    }
    enqueue({std::move(block), nullptr, false});
}

void FfmpegSegmentSink::enqueue(Chunk chunk, const std::optional<MediaTime>& videoTime)
{
    {
        std::lock_guard guard(m_lock);
        if (m_broken)
            return;
        chunk.counted = chunk.size();
        if (chunk.picture) {
            const auto newest = std::find_if(m_queue.rbegin(), m_queue.rend(), [](const Chunk& c) { return c.isVideo; });
            if (newest != m_queue.rend() && newest->picture == chunk.picture)
                chunk.counted = chunk.head.size();
        }
        m_backlog.queued(chunk.counted, videoTime);
        m_queue.push_back(std::move(chunk));
    }
    m_changed.notify_all();
}

void FfmpegSegmentSink::markAsFinished(WriterInput input)
{
    std::lock_guard guard(m_lock);
    if (input == WriterInput::video) {
        m_readyBlock = nullptr;
        m_readyQueue = nullptr;
    }
}

void FfmpegSegmentSink::requestMediaDataWhenReady(WriterInput input, SerialQueue& queue, std::function<void()> onReady)
{
    if (input != WriterInput::video)
        return;
    std::lock_guard guard(m_lock);
    m_readyBlock = std::move(onReady);
    m_readyQueue = &queue;
}

void FfmpegSegmentSink::finishWriting(std::function<void()> completion)
{
    // The last frames let go end the video where the writer meant it to.
    for (const SampleBuffer& last : std::exchange(m_letGo, {}))
        if (m_sessionStart)
            appendVideo(last, FrameAdmission::always);
    if (const std::uint64_t shownAgain = framesShownAgain())
        base::categoryLogger(base::LogCategory::recording)
            .log("%{public}s", "encoder behind: " + std::to_string(shownAgain) +
                                   " frames showed the last picture again; one picture shown for up to " +
                                   std::to_string(longestHeldPicture().seconds()) + " s");
    std::string waited;
    {
        std::lock_guard guard(m_lock);
        waited = "most video waiting for the encoder: " + std::to_string(m_backlog.peakQueuedVideo().seconds()) +
                 " s; " + std::to_string(m_framesShed) + " waiting frames dropped for newer ones";
    }
    base::categoryLogger(base::LogCategory::recording).log("%{public}s", waited);
    for (WriterInput input : {WriterInput::systemAudio, WriterInput::microphone}) {
        auto& held = m_heldAudio[input == WriterInput::systemAudio ? 0 : 1];
        if (held && m_sessionStart)
            emitAudio(input, *held);
        held.reset();
    }
    bool exited = false;
    {
        std::lock_guard guard(m_lock);
        m_closing = true;
        exited = m_exited;
        if (!exited)
            m_completion = std::move(completion);
    }
    m_changed.notify_all();
    if (exited && completion)
        completion();
}

// Writes one chunk whole; false when the pipe broke. `stopped` when told to stop meanwhile.
// The head is copied into the pipe; a picture's pages are lent to it (vmsplice), which saves the
// kernel a copy of every frame: the picture stays untouched until the child has read it (see
// releaseReadPictures).
bool FfmpegSegmentSink::writeChunk(const Chunk& chunk, bool& stopped)
{
    const std::size_t total = chunk.size();
    std::size_t done = 0;
    while (done < total) {
        ssize_t n = 0;
        if (done < chunk.head.size()) {
            n = ::write(m_pipeWrite.get(), chunk.head.data() + done, chunk.head.size() - done);
        } else {
            const std::size_t from = done - chunk.head.size();
            iovec part{const_cast<std::uint8_t*>(chunk.picture->data()) + from, chunk.picture->size() - from};
            n = ::vmsplice(m_pipeWrite.get(), &part, 1, SPLICE_F_NONBLOCK);
        }
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            m_bytesIntoPipe += static_cast<std::uint64_t>(n);
            noteInputTaken();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd fds[2] = {{m_pipeWrite.get(), POLLOUT, 0}, {m_stopFeeder.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return false;
            if (fds[1].revents) {
                stopped = true;
                return true;
            }
            continue;
        }
        return false; // EPIPE: the child is gone
    }
    return true;
}

// Lets go of the lent pictures the child has read: everything written minus what the pipe
// still holds. With the lock held.
void FfmpegSegmentSink::releaseReadPicturesLocked()
{
    int inPipe = 0;
    if (m_pipeWrite && ::ioctl(m_pipeWrite.get(), FIONREAD, &inPipe) != 0)
        return;
    const std::uint64_t read = m_bytesIntoPipe - std::min<std::uint64_t>(m_bytesIntoPipe, static_cast<std::uint64_t>(inPipe));
    while (!m_lent.empty() && m_lent.front().second <= read) {
        std::shared_ptr<const Picture> picture = std::move(m_lent.front().first);
        m_lent.pop_front();
        m_backlog.encoderReadFrame();
        // Only the pipe held it: nobody can take it from here on.
        if (picture.use_count() == 1 && m_pictures.size() < kPooledPictures)
            m_pictures.push_back(std::const_pointer_cast<Picture>(std::move(picture)));
    }
}

// Drops the oldest queued frames while they lie further behind the newest than the encoder may
// lag (a start's backlog, or a frame an encoder too slow for one frame kept waiting): a crash of
// this process loses what waits here. The sound stays. With the lock held.
void FfmpegSegmentSink::shedStaleFramesLocked()
{
    auto isVideo = [](const Chunk& c) { return c.isVideo; };
    while (m_backlog.shedsOldest()) {
        const auto oldest = std::find_if(m_queue.begin(), m_queue.end(), isVideo);
        if (oldest == m_queue.end())
            return;
        const auto next = std::find_if(std::next(oldest), m_queue.end(), isVideo);
        if (next == m_queue.end())
            return;
        std::size_t released = oldest->counted;
        if (oldest->picture && next->picture == oldest->picture) {
            // The next frame shows the same picture: the count moves on to it, and so does the
            // picture's first showing.
            if (oldest->counted == oldest->size() && next->counted < next->size()) {
                next->counted += oldest->picture->size();
                released -= oldest->picture->size();
            }
            next->newPicture = next->newPicture || oldest->newPicture;
        } else if (oldest->newPicture) {
            m_framesShownAgain.fetch_add(1, std::memory_order_relaxed);
        }
        m_backlog.oldestShed(released, m_pictureShownSince);
        m_queue.erase(oldest);
        ++m_framesShed;
    }
}

// Writes the queue into the pipe in order; ends the stream once closing and empty, or at once
// when told to stop or when the pipe breaks.
void FfmpegSegmentSink::feed()
{
    for (;;) {
        Chunk chunk;
        {
            std::unique_lock guard(m_lock);
            // Everything queued is in the pipe: a stall can only begin with the next chunk.
            if (m_queue.empty())
                m_backlog.inputTaken(now());
            m_changed.wait(guard, [&] { return !m_queue.empty() || m_closing || m_broken; });
            if (m_broken || m_queue.empty())
                break;
            if (!m_closing)
                shedStaleFramesLocked();
            chunk = std::move(m_queue.front());
            m_queue.pop_front();
            if (chunk.isVideo && chunk.newPicture)
                m_pictureShownSince = chunk.time;
        }
        bool stopped = false;
        const bool broken = !writeChunk(chunk, stopped);
        std::function<void()> readyBlock;
        SerialQueue* readyQueue = nullptr;
        {
            std::lock_guard guard(m_lock);
            std::size_t released = chunk.counted;
            if (chunk.picture && chunk.counted == chunk.size()) {
                // The next frame shows the same picture: the count moves on to it.
                const auto next = std::find_if(m_queue.begin(), m_queue.end(), [](const Chunk& c) { return c.isVideo; });
                if (next != m_queue.end() && next->picture == chunk.picture && next->counted < next->size()) {
                    next->counted += chunk.picture->size();
                    released -= chunk.picture->size();
                }
            }
            m_backlog.sent(released, chunk.isVideo);
            if (chunk.isVideo && !broken)
                ++m_framesSent;
            if (chunk.picture)
                m_lent.emplace_back(std::move(chunk.picture), m_bytesIntoPipe);
            if (!broken)
                releaseReadPicturesLocked();
            if (broken) {
                m_broken = true;
                m_queue.clear();
                m_backlog.clear();
            }
            if (m_readyBlock && readyLocked()) {
                readyBlock = m_readyBlock;
                readyQueue = m_readyQueue;
            }
        }
        if (readyBlock)
            readyQueue->post(readyBlock);
        if (stopped || broken)
            break;
    }
    // End of input: the child finishes the file. Pictures still lent to the pipe stay ours
    // until the child has gone (the destructor waits for it).
    std::lock_guard guard(m_lock);
    releaseReadPicturesLocked();
    m_pipeWrite.reset();
}

} // namespace kestrova::app
