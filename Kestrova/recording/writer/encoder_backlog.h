// How much a segment's encoder input may hold, which frames get a new picture, and when the
// encoder counts as stalled. Memory alone bounds the queue: however much video waits, the input
// stays ready while the encoder takes anything, so a busy desktop's stall of a few seconds
// costs pictures, not the take. An encoder falling behind is given fewer new pictures, not none:
// the others show the last picture again, which costs it next to nothing, and the further behind
// it is the fewer new ones it gets, down to about four a second; a new picture that would leave
// no room for sound and one more picture is replaced by the last one for as long as that lasts.
// Only an encoder that has taken nothing for several seconds while input waits is stalled. A
// child still starting (no encoded output yet) is not behind: the frames that come meanwhile
// wait in the queue whole. A gap in capture (the app itself did not run) is no work for the
// encoder and counts for little. Once it writes, the video waiting for it is bounded in time as
// well, since even repeats cost an encoder something and a crash of the app loses what waits
// here (the encoder finishes what it was given): a frame that would leave more than about a
// second waiting is let go (once it reads, as a starved encoder may read for seconds before it
// writes anything), and the oldest queued frames more than that behind the newest are
// dropped as the encoder takes input (a start's queue; a frame kept waiting by an encoder too
// slow for one frame); the file shows the last picture through their time, as through a gap in
// capture. Pure; its owner serialises the calls.
#pragma once

#include "Kestrova/recording/writer/media_time.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

namespace kestrova::app {

class EncoderBacklog {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t kCeilingBytes = 128u * 1024 * 1024;
    // Once the encoder writes, half a second more video waiting than the least since: behind.
    static MediaTime behindQueuedVideo() { return MediaTime::make(1, 2); }
    // Kept free of pictures for sound and the heads of repeated pictures: with both sources
    // about a quarter of a minute of them, longer than a stall may last.
    static constexpr std::size_t kReserveBytes = 8u * 1024 * 1024;
    // From one queued frame to the next, at most this counts as video waiting: a longer gap is
    // time the capture did not run, which the encoder has nothing to do for.
    static MediaTime longestCountedGap() { return MediaTime::make(1, 4); }
    // Taking nothing for this long while input waits: the encoder is stalled.
    static constexpr Clock::duration kStallLimit = std::chrono::seconds(8);
    // Once it writes, the most video that may wait for the encoder: what a crash of the app loses.
    static MediaTime longestLag() { return MediaTime::make(1, 1); }

    // A chunk joined the queue; `videoTime` is a frame's presentation time.
    void queued(std::size_t bytes, const std::optional<MediaTime>& videoTime);
    // The oldest chunk left the queue (into the pipe, or dropped).
    void sent(std::size_t bytes, bool wasVideo);
    // Everything queued was dropped.
    void clear();
    // The encoder has written its first output.
    void encoderWroteOutput();
    // The encoder has read a whole frame: it runs, though it may write nothing for a while yet.
    void encoderReadFrame() { m_encoderReading = true; }
    // The encoder took input at `at`, or had taken everything there was: a stall counts from
    // the last such time.
    void inputTaken(Clock::time_point at);

    // Whether a further chunk of `bytes` fits under the ceiling.
    bool acceptsMore(std::size_t bytes) const;
    // Whether input waits and the encoder has taken none of it from the stall limit before `now`.
    bool stalled(Clock::time_point now) const;
    // Whether a new picture of `pictureBytes` should be replaced by the last one, which costs
    // the encoder next to nothing: when the queue could not take it and one more besides the
    // reserve (on a busy machine an encoder's start alone can fill the ceiling), and once it
    // writes, also when half a second more video waits than the least since. A start's queue
    // below that keeps every picture.
    bool isBehind(std::size_t pictureBytes) const;

    // The least time from one new picture to the next: none while the encoder keeps up; once it
    // writes and is behind, a fifteenth of a second, doubling with each further quarter second
    // of video waiting, up to a quarter of a second.
    MediaTime pictureSpacing() const;
    static MediaTime longestPictureSpacing() { return MediaTime::make(1, 4); }
    // Whether the frame at `at` gets a new picture of `pictureBytes` rather than the last one
    // again: the queue has room for it (see isBehind) and the last new picture is at least the
    // spacing old.
    bool takesNewPicture(std::size_t pictureBytes, const MediaTime& at) const;
    // A frame at `at` joined the queue with a new picture, or with the last one again because
    // the encoder was behind; or was let go, which shows the last picture through its time too.
    void pictureQueued(const MediaTime& at, bool newPicture);

    // The video that would wait for the encoder were a frame at `at` to join: from the oldest
    // queued frame through the frames let go since the newest queued one to `at`, each gap
    // counted as queuedVideo counts it; zero while no frame waits.
    MediaTime lagAt(const MediaTime& at) const;
    // Whether a frame at `at` is let go rather than queued: the encoder has read a frame or
    // writes, and the video waiting would pass the longest lag. Until it has read a frame (a
    // child still starting) no frame is let go.
    bool letsGo(const MediaTime& at) const;
    // The frame at `at` was let go: its time still counts as video waiting until a later frame
    // joins the queue and the encoder has taken everything before it. The last picture is held
    // through it (pictureQueued, as a frame given it again).
    void frameLetGo(const MediaTime& at);
    // Whether the oldest queued frame is dropped rather than given to the encoder: it writes, and
    // from that frame to the newest queued or let go is more than the longest lag. The newest
    // queued frame is never dropped.
    bool shedsOldest() const;
    // The oldest queued frame, of `bytes`, was dropped. The file shows the picture it has shown
    // since `pictureShownSince` (the frame that brought the encoder its last new picture) through
    // to the next queued frame. Its time still counts as video waiting until the encoder takes
    // a frame.
    void oldestShed(std::size_t bytes, const std::optional<MediaTime>& pictureShownSince);
    // The longest the segment shows one picture: from a frame given its own picture to the next
    // such frame (or the last frame so far), through the frames given it again and through any
    // gap in capture between them.
    MediaTime longestHeldPicture() const { return m_longestHeld; }
    // Held longer than this: the computer could not keep up, whatever the take shows.
    static MediaTime longestFairHold() { return MediaTime::make(1, 1); }

    std::size_t bytes() const { return m_bytes; }
    std::size_t peakBytes() const { return m_peakBytes; }
    // From the oldest queued frame (or the oldest dropped since the encoder last took one) to
    // the newest frame queued or let go since, each gap counted up to the longest counted gap:
    // zero with none queued, or one and none let go or dropped.
    MediaTime queuedVideo() const;
    MediaTime peakQueuedVideo() const { return m_peakVideo; }
    bool encoderWriting() const { return m_encoderWriting; }

private:
    struct QueuedFrame {
        MediaTime time;
        MediaTime counted; // from the frame queued before it, through any let go between
    };

    // From the newest frame queued or let go to `at`, as a gap counts.
    MediaTime countedGapTo(const MediaTime& at) const;

    std::size_t m_bytes = 0;
    std::size_t m_peakBytes = 0;
    std::deque<QueuedFrame> m_frames;
    MediaTime m_countedVideo = MediaTime::make(0, 1); // every queued frame's `counted`
    MediaTime m_letGoVideo = MediaTime::make(0, 1);   // from the newest queued frame to the newest let go
    MediaTime m_shedVideo = MediaTime::make(0, 1);    // from the oldest dropped frame to the oldest queued
    std::optional<MediaTime> m_lastFrameTime;          // the newest frame queued or let go
    MediaTime m_peakVideo = MediaTime::make(0, 1);
    MediaTime m_leastVideo = MediaTime::make(0, 1); // since the encoder began writing
    bool m_encoderWriting = false;
    bool m_encoderReading = false;
    std::optional<Clock::time_point> m_inputTakenAt;
    std::optional<MediaTime> m_lastNewPicture;
    MediaTime m_longestHeld = MediaTime::make(0, 1);
};

} // namespace kestrova::app
