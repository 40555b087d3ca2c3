/*
 * Wraps the backend that a loaded player module makes, turning each backend event into a Qt signal
 * and passing each call on to the backend when there is one. Without a backend, every command does
 * nothing and every query returns a neutral value, so callers need not check isAvailable first.
 */
#include "Kestrova/trim/video/video_player.h"

namespace kestrova::app {

VideoPlayer::VideoPlayer(const VideoModuleEntry* module, QObject* parent)
    : QObject(parent)
    , m_pictures(new PictureFeed(this))
{
    // The picture feed is made before this check, so pictures() is never null even when the player
    // is unavailable.
    if (!module)
        return;
    VideoBackendEvents events;
    events.mediaStatus = [this](VideoMediaStatus status) { emit mediaStatusChanged(status); };
    events.error = [this] { emit errorOccurred(); };
    events.position = [this](qint64 ms) { emit positionChanged(ms); };
    events.duration = [this](qint64 ms) { emit durationChanged(ms); };
    events.playing = [this](bool playing) { emit playingChanged(playing); };
    events.metaData = [this] { emit metaDataChanged(); };
    // This handler captures the feed pointer rather than this, and runs on the decoder's threads;
    // the feed emits directly on that thread.
    events.picture = [feed = m_pictures](const VideoPicture& picture) { feed->setPicture(picture); };
    // The events move into the backend; a null result leaves m_backend empty, which makes the
    // player unavailable.
    m_backend.reset(module->makeBackend(std::move(events)));
}

// The backend goes first: it reports nothing once its destructor has begun, and its decoder
// threads have ended by the time it returns.
VideoPlayer::~VideoPlayer()
{
    m_backend.reset();
}

void VideoPlayer::setSource(const QUrl& source)
{
    if (m_backend)
        m_backend->setSource(source);
}

void VideoPlayer::play()
{
    if (m_backend)
        m_backend->play();
}

void VideoPlayer::pause()
{
    if (m_backend)
        m_backend->pause();
}

void VideoPlayer::stop()
{
    if (m_backend)
        m_backend->stop();
}

void VideoPlayer::setPosition(qint64 milliseconds)
{
    if (m_backend)
        m_backend->setPosition(milliseconds);
}

qint64 VideoPlayer::position() const
{
    // An unavailable player answers as an empty one would: no position, no duration, normal rate,
    // no status, unknown frame rate.
    return m_backend ? m_backend->position() : 0;
}

qint64 VideoPlayer::duration() const
{
    return m_backend ? m_backend->duration() : 0;
}

bool VideoPlayer::hasVideo() const
{
    return m_backend && m_backend->hasVideo();
}

bool VideoPlayer::isPlaying() const
{
    return m_backend && m_backend->isPlaying();
}

double VideoPlayer::playbackRate() const
{
    return m_backend ? m_backend->playbackRate() : 1.0;
}

VideoMediaStatus VideoPlayer::mediaStatus() const
{
    return m_backend ? m_backend->mediaStatus() : VideoMediaStatus::none;
}

double VideoPlayer::frameRate() const
{
    return m_backend ? m_backend->frameRate() : 0;
}

} // namespace kestrova::app
