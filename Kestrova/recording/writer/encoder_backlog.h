// How much a segment's encoder input may hold before the encoder counts as not keeping up. A
// child still starting (no encoded output yet) is not behind: its queue may grow to the byte
// ceiling, and the frames that come meanwhile wait in it whole. Once it has written output, the
// queued video may also rise at most two seconds above the least it has held since then: two
// seconds in all once the start's backlog is worked off, which a busy desktop's scheduling
// hiccup stays under while an encoder that cannot keep up does not. (Two seconds counted from
// nothing would end every take whose encoder took longer than that to start, the moment it did.)
// An encoder falling behind is given fewer new pictures, not none: the others show the last
// picture again, which costs it next to nothing, and the further behind it is the fewer new ones
// it gets, down to about four a second. Holding one picture until it has caught up would freeze
// the take for as long as a slow encoder takes to work off its queue. Pure; its owner serialises
// the calls.
#pragma once

#include "Kestrova/recording/writer/media_time.h"

#include <cstddef>
#include <deque>
#include <optional>

namespace kestrova::app {

class EncoderBacklog {
public:
    static constexpr std::size_t kCeilingBytes = 128u * 1024 * 1024;
    static MediaTime mostQueuedVideo() { return MediaTime::make(2, 1); }
    // A quarter of that: the encoder is falling behind.
    static MediaTime behindQueuedVideo() { return MediaTime::make(1, 2); }
    // Kept free of pictures for sound and the heads of repeated pictures: with both sources
    // about a quarter of a minute of them, so an encoder that starts later still than the
    // pictures allow does not end the take at once.
    static constexpr std::size_t kReserveBytes = 8u * 1024 * 1024;

    // A chunk joined the queue; `videoTime` is a frame's presentation time.
    void queued(std::size_t bytes, const std::optional<MediaTime>& videoTime);
    // The oldest chunk left the queue (into the pipe, or dropped).
    void sent(std::size_t bytes, bool wasVideo);
    // Everything queued was dropped.
    void clear();
    // The encoder has written its first output.
    void encoderWroteOutput();

    // Whether a further chunk of `bytes` may join.
    bool acceptsMore(std::size_t bytes) const;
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
    // the encoder was behind.
    void pictureQueued(const MediaTime& at, bool newPicture);
    // The longest one picture stood for frames that were given it again: from its own frame to
    // the next new picture, or to the last frame given it so far.
    MediaTime longestRepeat() const { return m_longestRepeat; }
    // Repeats longer than this: the computer could not keep up, whatever the take shows.
    static MediaTime longestFairRepeat() { return MediaTime::make(1, 1); }

    std::size_t bytes() const { return m_bytes; }
    std::size_t peakBytes() const { return m_peakBytes; }
    // From the oldest queued frame to the newest: zero with fewer than two.
    MediaTime queuedVideo() const;
    MediaTime peakQueuedVideo() const { return m_peakVideo; }
    bool encoderWriting() const { return m_encoderWriting; }

private:
    std::size_t m_bytes = 0;
    std::size_t m_peakBytes = 0;
    std::deque<MediaTime> m_videoTimes;
    MediaTime m_peakVideo = MediaTime::make(0, 1);
    MediaTime m_leastVideo = MediaTime::make(0, 1); // since the encoder began writing
    bool m_encoderWriting = false;
    std::optional<MediaTime> m_lastNewPicture;
    bool m_repeating = false; // frames after the last new picture were given it again
    MediaTime m_longestRepeat = MediaTime::make(0, 1);
};

} // namespace kestrova::app
