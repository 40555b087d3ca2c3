/*
 * Tracks a segment's encoder queue in bytes and in video time, and uses both to choose whether
 * each frame is queued with a new picture, queued with the last picture again, or let go, and
 * whether the oldest queued frame is dropped. queued, sent and oldestShed keep m_bytes and the
 * per-frame counted gaps in step with the queue. frameLetGo adds time without adding a frame.
 * queuedVideo joins the shed, counted and let-go totals into one span that letsGo, shedsOldest,
 * isBehind and pictureSpacing compare against their limits.
 */
#include "Kestrova/recording/writer/encoder_backlog.h"

#include <algorithm>

namespace kestrova::app {

namespace {

// Zero time: the reply when there is nothing to measure, and the floor for every gap.
constexpr MediaTime kNoTime = MediaTime::make(0, 1);

} // namespace

MediaTime EncoderBacklog::countedGapTo(const MediaTime& at) const
{
    if (!m_lastFrameTime)
        return kNoTime;
    // Clamps the gap to between zero and a quarter second: with the newest frame at 2.0 s, a frame
    // at 3.0 s counts 0.25 s and one at 1.9 s counts 0.
    return earlier(later(kNoTime, at - *m_lastFrameTime), longestCountedGap());
}

void EncoderBacklog::queued(std::size_t bytes, const std::optional<MediaTime>& videoTime)
{
    m_bytes += bytes;
    m_peakBytes = std::max(m_peakBytes, m_bytes);
    if (!videoTime || !videoTime->isNumeric())
        return;
    // This frame's counted gap absorbs the time of the frames let go before it, so the let-go
    // total restarts at zero.
    const MediaTime counted = m_letGoVideo + countedGapTo(*videoTime);
    m_letGoVideo = kNoTime;
    m_lastFrameTime = *videoTime;
    m_frames.push_back({*videoTime, counted});
    m_countedVideo = m_countedVideo + counted;
    m_peakVideo = later(m_peakVideo, queuedVideo());
}

void EncoderBacklog::sent(std::size_t bytes, bool wasVideo)
{
    // Clamped so that releasing more than is counted leaves zero instead of wrapping.
    m_bytes -= std::min(bytes, m_bytes);
    if (wasVideo && !m_frames.empty()) {
        m_countedVideo = m_countedVideo - m_frames.front().counted;
        m_frames.pop_front();
        m_shedVideo = kNoTime;
        // The encoder has every frame queued: the time of those let go after them waits no more.
        if (m_frames.empty())
            m_letGoVideo = kNoTime;
    }
    m_leastVideo = earlier(m_leastVideo, queuedVideo());
}

void EncoderBacklog::clear()
{
    m_bytes = 0;
    m_frames.clear();
    m_countedVideo = kNoTime;
    m_letGoVideo = kNoTime;
    m_shedVideo = kNoTime;
    m_leastVideo = kNoTime;
}

void EncoderBacklog::encoderWroteOutput()
{
    if (m_encoderWriting)
        return;
    m_encoderWriting = true;
    // The least waiting video is measured from the moment output first appears.
    m_leastVideo = queuedVideo();
}

void EncoderBacklog::inputTaken(Clock::time_point at)
{
    m_inputTakenAt = at;
}

MediaTime EncoderBacklog::queuedVideo() const
{
    // The oldest frame's own gap lies behind it, already taken.
    if (m_frames.empty())
        return kNoTime;
    // The front frame's gap is subtracted because it lies before the oldest waiting frame.
    return m_shedVideo + m_countedVideo - m_frames.front().counted + m_letGoVideo;
}

MediaTime EncoderBacklog::lagAt(const MediaTime& at) const
{
    if (m_frames.empty() || !at.isNumeric())
        return kNoTime;
    return queuedVideo() + countedGapTo(at);
}

bool EncoderBacklog::letsGo(const MediaTime& at) const
{
    return (m_encoderWriting || m_encoderReading) && longestLag() < lagAt(at);
}

bool EncoderBacklog::shedsOldest() const
{
    // Leaves out the shed time and the front's gap, so this measures from the second frame to the
    // newest; requiring two frames keeps the newest.
    return m_encoderWriting && m_frames.size() > 1 &&
           longestLag() < m_countedVideo - m_frames.front().counted + m_letGoVideo;
}

void EncoderBacklog::oldestShed(std::size_t bytes, const std::optional<MediaTime>& pictureShownSince)
{
    m_bytes -= std::min(bytes, m_bytes);
    if (m_frames.empty())
        return;
    m_countedVideo = m_countedVideo - m_frames.front().counted;
    m_frames.pop_front();
    if (m_frames.empty())
        return;
    // The new front's gap now lies behind the oldest queued frame, so it moves to the shed total
    // and stays counted.
    m_shedVideo = m_shedVideo + m_frames.front().counted;
    if (pictureShownSince)
        m_longestHeld = later(m_longestHeld, m_frames.front().time - *pictureShownSince);
}

void EncoderBacklog::frameLetGo(const MediaTime& at)
{
    if (m_frames.empty() || !at.isNumeric())
        return;
    m_letGoVideo = m_letGoVideo + countedGapTo(at);
    m_lastFrameTime = at;
    m_peakVideo = later(m_peakVideo, queuedVideo());
}

bool EncoderBacklog::acceptsMore(std::size_t bytes) const
{
    return m_bytes + bytes <= kCeilingBytes;
}

bool EncoderBacklog::stalled(Clock::time_point now) const
{
    return m_bytes > 0 && m_inputTakenAt && now - *m_inputTakenAt >= kStallLimit;
}

bool EncoderBacklog::isBehind(std::size_t pictureBytes) const
{
    // Needs room for this picture, one more, and the reserve.
    if (m_bytes + 2 * pictureBytes + kReserveBytes > kCeilingBytes)
        return true;
    return m_encoderWriting && !(queuedVideo() < m_leastVideo + behindQueuedVideo());
}

MediaTime EncoderBacklog::pictureSpacing() const
{
    if (!m_encoderWriting)
        return kNoTime;
    MediaTime over = queuedVideo() - (m_leastVideo + behindQueuedVideo());
    if (over < kNoTime)
        return kNoTime;
    MediaTime spacing = MediaTime::make(1, 15);
    // Over 0.6 s: spacing goes 1/15, 2/15, 4/15, then is capped at 1/4. With over at zero it stays
    // 1/15.
    for (const MediaTime step = MediaTime::make(1, 4); !(over < step) && spacing < longestPictureSpacing(); over = over - step)
        spacing = spacing + spacing;
    return earlier(spacing, longestPictureSpacing());
}

bool EncoderBacklog::takesNewPicture(std::size_t pictureBytes, const MediaTime& at) const
{
    if (m_bytes + 2 * pictureBytes + kReserveBytes > kCeilingBytes)
        return false;
    return !m_lastNewPicture || !(at - *m_lastNewPicture < pictureSpacing());
}

void EncoderBacklog::pictureQueued(const MediaTime& at, bool newPicture)
{
    if (!at.isNumeric())
        return;
    // Each frame lengthens the hold measured from the last new picture, including repeats and
    // gaps.
    if (m_lastNewPicture)
        m_longestHeld = later(m_longestHeld, at - *m_lastNewPicture);
    if (newPicture || !m_lastNewPicture)
        m_lastNewPicture = at;
}

} // namespace kestrova::app
