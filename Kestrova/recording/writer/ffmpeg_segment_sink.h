// The segment file's encoder: one ffmpeg per segment, fed live Matroska (raw I420 frames and
// float PCM) through a pipe and writing the MP4 into the segment file we created, passed as its
// descriptor 3. The child leads its own process group and is never killed by us: when this
// process ends, even by SIGKILL, its input ends and it finishes the file.
#pragma once

#include "Kestrova/recording/writer/asset_writer_sink.h"
#include "Kestrova/recording/writer/encoder_backlog.h"
#include "kestrova_base/files/unique_fd.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::app {

// Called on the writer's queue (see AssetWriterSink); two threads of its own write the stream
// into the pipe and wait for the child. The destructor ends the input and waits for the child
// to finish the file.
class FfmpegSegmentSink final : public AssetWriterSink {
public:
    struct Options {
        std::filesystem::path ffmpeg; // absolute: the helpers folder's ffmpeg
        // A new picture is converted only where its rows differ from the previous one's; off,
        // every new picture is converted whole (the result is the same).
        bool convertsChangedRowsOnly = true;
        // The clock a stall of the encoder is measured on: the steady clock when empty.
        std::function<std::chrono::steady_clock::time_point()> now;
    };

    // The file is created here, exclusively, never following a link, mode 0600: an existing
    // one is outputExists with its name; other failures are the system's error.
    [[nodiscard]] static std::expected<std::unique_ptr<FfmpegSegmentSink>, RecordingFailure> make(const SinkConfiguration& configuration,
                                                                                     Options options);
    static AssetWriterSinkFactory factory(Options options);

    // ffmpeg's arguments: Matroska from standard input to an MP4 on descriptor 3.
    static std::vector<std::string> arguments();

    // What waits for the pipe (see EncoderBacklog for when that is too much).
    struct Backlog {
        std::size_t bytes = 0;
        std::size_t peak = 0;
        MediaTime queuedVideo = MediaTime::make(0, 1);
        MediaTime peakQueuedVideo = MediaTime::make(0, 1);
        bool encoderWriting = false; // the child has written encoded output
    };
    Backlog backlog() const;
    // Pairs of picture rows converted so far (a 1080-row picture has 540): what the pictures
    // cost us before the pipe. Any thread.
    std::uint64_t convertedRowPairs() const { return m_convertedRowPairs.load(std::memory_order_relaxed); }
    // Frames that showed the previous picture again because the encoder was behind: given it
    // again, let go (see EncoderBacklog::letsGo), or dropped from the queue with a picture no
    // later frame shows. Any thread.
    std::uint64_t framesShownAgain() const { return m_framesShownAgain.load(std::memory_order_relaxed); }
    MediaTime longestHeldPicture() const override;

    ~FfmpegSegmentSink() override;

    bool addInput(WriterInput input) override;
    Status status() const override;
    std::optional<RecordingFailure> error() const override;
    bool startWriting() override;
    void startSession(const MediaTime& at) override;
    void endSession(const MediaTime& at) override;
    void cancelWriting() override;
    bool isReadyForMoreMediaData(WriterInput input) const override;
    bool append(WriterInput input, const SampleBuffer& buffer) override;
    void markAsFinished(WriterInput input) override;
    void requestMediaDataWhenReady(WriterInput input, SerialQueue& queue, std::function<void()> onReady) override;
    void finishWriting(std::function<void()> completion) override;

private:
    using Picture = std::vector<std::uint8_t>;
    // One block of the stream: its head (or the whole block), then a frame's picture, which
    // the repeats of a still frame share.
    struct Chunk {
        std::vector<std::uint8_t> head;
        std::shared_ptr<const Picture> picture;
        bool isVideo = false;
        bool newPicture = false; // a frame whose picture is not the one before it
        MediaTime time = MediaTime::make(0, 1); // a frame's presentation time
        // What the backlog counts for it: a picture shared with the frames after it is counted
        // once, on the oldest of them still queued.
        std::size_t counted = 0;
        std::size_t size() const { return head.size() + (picture ? picture->size() : 0); }
    };

    FfmpegSegmentSink(const SinkConfiguration& configuration, Options options, base::UniqueFd file);

    int trackNumber(WriterInput input) const;
    // Whether a frame may be let go when the encoder is too far behind: the last few let go
    // are queued when the file is closed, so the video still reaches the session's end.
    enum class FrameAdmission { byBacklog, always };
    bool appendVideo(const SampleBuffer& buffer, FrameAdmission admission);
    bool appendAudio(WriterInput input, const SampleBuffer& buffer);
    void emitAudio(WriterInput input, const SampleBuffer& buffer);
    std::shared_ptr<const Picture> pictureOf(const std::shared_ptr<const VideoImage>& image);
    void enqueue(Chunk chunk, const std::optional<MediaTime>& videoTime = std::nullopt);
    bool writeChunk(const Chunk& chunk, bool& stopped);
    void releaseReadPicturesLocked();
    void shedStaleFramesLocked();
    void feed();
    bool readyLocked() const;
    std::chrono::steady_clock::time_point now() const;
    // Whether the pipe could take nothing more now. With the lock held.
    bool pipeIsFullLocked() const;
    // The child took input into the pipe: a stall counts from here.
    void noteInputTaken();

    SinkConfiguration m_configuration;
    Options m_options;
    base::UniqueFd m_file;
    std::vector<WriterInput> m_inputs;
    std::optional<MediaTime> m_sessionStart;
    std::optional<MediaTime> m_sessionEnd;
    std::optional<SampleBuffer> m_heldAudio[2]; // the newest buffer per source, until the end is known
    std::size_t m_frameChunkBytes = 0;
    // The last image converted and its picture: a still screen's repeats are not converted again.
    std::shared_ptr<const VideoImage> m_lastImage;
    std::shared_ptr<const Picture> m_lastPicture;
    std::atomic<std::uint64_t> m_convertedRowPairs{0};
    std::atomic<std::uint64_t> m_framesShownAgain{0};
    // The newest frames let go (their times, with the newest one's picture), until one is queued.
    std::deque<SampleBuffer> m_letGo;
    bool m_reportedBehind = false;         // the writer's queue
    bool m_reportedCouldNotKeepUp = false; // the writer's queue

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    Status m_status = Status::unknown;
    std::optional<RecordingFailure> m_error;
    std::deque<Chunk> m_queue;
    std::vector<std::shared_ptr<Picture>> m_pictures; // read pictures nobody holds, for reuse
    // Pictures lent to the pipe, with the stream offset where each ends; the feeder's.
    std::deque<std::pair<std::shared_ptr<const Picture>, std::uint64_t>> m_lent;
    std::uint64_t m_bytesIntoPipe = 0; // the feeder's
    EncoderBacklog m_backlog;
    bool m_closing = false;  // no more input: the feeder ends the stream once the queue is empty
    bool m_broken = false;   // the pipe is gone: input is dropped until the child's end is known
    bool m_exited = false;
    std::uint64_t m_framesSent = 0; // whole into the pipe
    std::uint64_t m_framesShed = 0; // dropped from the queue, stale
    std::optional<MediaTime> m_pictureShownSince; // the frame that gave the encoder its last new picture
    mutable bool m_reportedNotReady = false; // logged once, with what filled the input
    std::function<void()> m_completion;
    std::function<void()> m_readyBlock;
    SerialQueue* m_readyQueue = nullptr;

    base::UniqueFd m_pipeWrite; // the feeder's
    base::UniqueFd m_stopFeeder;
    std::thread m_feeder;
    std::thread m_waiter;
};

} // namespace kestrova::app
