#include "Kestrova/recording/writer/encoder_backlog.h"

#include <algorithm>

namespace kestrova::app {

void EncoderBacklog::queued(std::size_t bytes, const std::optional<MediaTime>& videoTime)
{
    m_bytes += bytes;
    m_peakBytes = std::max(m_peakBytes, m_bytes);
    if (videoTime && videoTime->isNumeric()) {
        m_videoTimes.push_back(*videoTime);
        m_peakVideo = later(m_peakVideo, queuedVideo());
    }
}

void EncoderBacklog::sent(std::size_t bytes, bool wasVideo)
{
    m_bytes -= std::min(bytes, m_bytes);
    if (wasVideo && !m_videoTimes.empty())
        m_videoTimes.pop_front();
    m_leastVideo = earlier(m_leastVideo, queuedVideo());
}

void EncoderBacklog::clear()
{
    m_bytes = 0;
    m_videoTimes.clear();
    m_leastVideo = MediaTime::make(0, 1);
}

void EncoderBacklog::encoderWroteOutput()
{
    if (m_encoderWriting)
        return;
    m_encoderWriting = true;
    m_leastVideo = queuedVideo();
}

MediaTime EncoderBacklog::queuedVideo() const
{
    if (m_videoTimes.size() < 2)
        return MediaTime::make(0, 1);
    return later(MediaTime::make(0, 1), m_videoTimes.back() - m_videoTimes.front());
}

bool EncoderBacklog::acceptsMore(std::size_t bytes) const
{
    if (m_bytes + bytes > kCeilingBytes)
        return false;
    return !m_encoderWriting || queuedVideo() < m_leastVideo + mostQueuedVideo();
}

bool EncoderBacklog::isBehind(std::size_t pictureBytes) const
{
    if (m_bytes + 2 * pictureBytes + kReserveBytes > kCeilingBytes)
        return true;
    return m_encoderWriting && !(queuedVideo() < m_leastVideo + behindQueuedVideo());
}

MediaTime EncoderBacklog::pictureSpacing() const
{
    const MediaTime zero = MediaTime::make(0, 1);
    if (!m_encoderWriting)
        return zero;
    MediaTime over = queuedVideo() - (m_leastVideo + behindQueuedVideo());
    if (over < zero)
        return zero;
    MediaTime spacing = MediaTime::make(1, 15);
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
    if (m_lastNewPicture && (m_repeating || !newPicture))
        m_longestRepeat = later(m_longestRepeat, at - *m_lastNewPicture);
    if (newPicture || !m_lastNewPicture) {
        m_lastNewPicture = at;
        m_repeating = false;
    } else {
        m_repeating = true;
    }
}

} // namespace kestrova::app
