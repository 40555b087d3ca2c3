/*
 * Puts a QMediaPlayer, with a video sink and an audio output, behind the preview backend
 * interface. The constructor connects each player signal to the matching optional handler in
 * VideoBackendEvents. Media statuses are translated into VideoMediaStatus; errors, position,
 * duration, playing state and metadata changes are forwarded. Each frame from the sink is wrapped
 * as a FramePicture, which converts only when asked to, through the frame fitter. Commands and
 * queries go straight to the player. The destructor cuts the connections and stops the player
 * before clearing the source.
 */
#include "Kestrova/trim/video/multimedia/multimedia_backend.h"

#include "Kestrova/trim/video/multimedia/frame_fitter.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QVideoFrame>
#include <QVideoSink>

#include <cmath>

namespace kestrova::app {

namespace {

// Holds one decoded frame. Conversion happens only when fitted or full is called, on the caller's
// thread.
class FramePicture final : public DecodedPicture {
public:
    explicit FramePicture(const QVideoFrame& frame) : m_frame(frame) {}

    QSize size() const override { return m_frame.size(); }
    QImage fitted(QSize bounds) const override { return fitFrame(m_frame, bounds); }
    QImage full() const override { return fullFrame(m_frame); }

private:
    QVideoFrame m_frame; // shared, read-only
};

VideoMediaStatus statusOf(QMediaPlayer::MediaStatus status)
{
    switch (status) {
    case QMediaPlayer::NoMedia: return VideoMediaStatus::none;
    case QMediaPlayer::LoadingMedia: return VideoMediaStatus::loading;
    case QMediaPlayer::LoadedMedia: return VideoMediaStatus::loaded;
    case QMediaPlayer::StalledMedia: return VideoMediaStatus::stalled;
    case QMediaPlayer::BufferingMedia: return VideoMediaStatus::buffering;
    case QMediaPlayer::BufferedMedia: return VideoMediaStatus::buffered;
    case QMediaPlayer::EndOfMedia: return VideoMediaStatus::ended;
    case QMediaPlayer::InvalidMedia: return VideoMediaStatus::invalid;
    }
    // Reached only for a status outside the enumerators listed above, which is reported as
    // invalid.
    return VideoMediaStatus::invalid;
}

class MultimediaBackend final : public VideoPreviewBackend {
public:
    explicit MultimediaBackend(VideoBackendEvents events)
        : m_events(std::move(events))
    {
        m_player.setVideoSink(&m_sink);
        m_player.setAudioOutput(&m_audio);
        // The player is the context object, so these connections go away with it.
        QObject::connect(&m_player, &QMediaPlayer::mediaStatusChanged, &m_player,
                         [this](QMediaPlayer::MediaStatus status) { report(m_events.mediaStatus, statusOf(status)); });
        QObject::connect(&m_player, &QMediaPlayer::errorOccurred, &m_player,
                         [this](QMediaPlayer::Error error, const QString&) {
                             // An error signal carrying NoError is not reported. The error text is
                             // dropped, and the handler receives no arguments.
                             if (error != QMediaPlayer::NoError)
                                 report(m_events.error);
                         });
        QObject::connect(&m_player, &QMediaPlayer::positionChanged, &m_player,
                         [this](qint64 ms) { report(m_events.position, ms); });
        QObject::connect(&m_player, &QMediaPlayer::durationChanged, &m_player,
                         [this](qint64 ms) { report(m_events.duration, ms); });
        QObject::connect(&m_player, &QMediaPlayer::playbackStateChanged, &m_player,
                         [this](QMediaPlayer::PlaybackState state) {
                             // Only PlayingState counts as playing; paused and stopped both report
                             // false.
                             report(m_events.playing, state == QMediaPlayer::PlayingState);
                         });
        QObject::connect(&m_player, &QMediaPlayer::metaDataChanged, &m_player, [this] { report(m_events.metaData); });
        // Direct: a frame goes on from the thread that delivers it.
        QObject::connect(
            &m_sink, &QVideoSink::videoFrameChanged, &m_sink,
            [this](const QVideoFrame& frame) { report(m_events.picture, videoPicture(frame)); }, Qt::DirectConnection);
    }

    // Stopped first, so the decoder's threads have ended; nothing is reported from here on.
    ~MultimediaBackend() override
    {
        // The player's signals are cut before stop, so the status and state changes that stop
        // causes are not reported. The sink's connection is cut only once the player has stopped.
        QObject::disconnect(&m_player, nullptr, nullptr, nullptr);
        m_player.stop();
        QObject::disconnect(&m_sink, nullptr, nullptr, nullptr);
        m_player.setSource(QUrl());
    }

    void setSource(const QUrl& source) override { m_player.setSource(source); }
    void play() override { m_player.play(); }
    void pause() override { m_player.pause(); }
    void stop() override { m_player.stop(); }
    void setPosition(qint64 milliseconds) override { m_player.setPosition(milliseconds); }
    qint64 position() const override { return m_player.position(); }
    qint64 duration() const override { return m_player.duration(); }
    bool hasVideo() const override { return m_player.hasVideo(); }
    bool isPlaying() const override { return m_player.playbackState() == QMediaPlayer::PlayingState; }
    double playbackRate() const override { return m_player.playbackRate(); }
    VideoMediaStatus mediaStatus() const override { return statusOf(m_player.mediaStatus()); }

    double frameRate() const override
    {
        const QVariant rate = m_player.metaData().value(QMediaMetaData::VideoFrameRate);
        bool ok = false;
        const double fps = rate.toDouble(&ok);
        // Gives 0 for a missing, non-numeric, non-finite or non-positive rate. For example, 29.97
        // is returned as is, but a rate of 0 or NaN gives 0.
        return ok && std::isfinite(fps) && fps > 0 ? fps : 0;
    }

private:
    template <typename Handler, typename... Args>
    static void report(const Handler& handler, Args&&... args)
    {
        // An unset handler is skipped, so callers may leave any event empty.
        if (handler)
            handler(std::forward<Args>(args)...);
    }

    VideoBackendEvents m_events;
    // Declared before the player, which uses them until it goes.
    QVideoSink m_sink;
    QAudioOutput m_audio;
    QMediaPlayer m_player;
};

} // namespace

VideoPicture videoPicture(const QVideoFrame& frame)
{
    // An invalid frame becomes a null picture, not a FramePicture.
    if (!frame.isValid())
        return nullptr;
    return std::make_shared<FramePicture>(frame);
}

void prepareMultimedia()
{
    (void)QMediaDevices::defaultAudioOutput();
}

std::unique_ptr<VideoPreviewBackend> makeMultimediaBackend(VideoBackendEvents events)
{
    return std::make_unique<MultimediaBackend>(std::move(events));
}

} // namespace kestrova::app
