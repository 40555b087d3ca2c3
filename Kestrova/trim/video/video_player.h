// A media player for the previews, over the player module: what QMediaPlayer with a video sink
// and an audio output gives, with the decoded pictures on a PictureFeed. Without the module it
// is unavailable and plays nothing.
#pragma once

#include "Kestrova/trim/video/video_backend.h"

#include <QObject>
#include <QUrl>

#include <memory>

namespace kestrova::app {

// Lives on the thread that makes it, whose event loop runs the player; only pictures() reports
// from other threads.
class VideoPlayer final : public QObject {
    Q_OBJECT

public:
    // Over `module`'s player; unavailable when `module` is null or makes none.
    explicit VideoPlayer(const VideoModuleEntry* module, QObject* parent = nullptr);
    ~VideoPlayer() override;

    bool isAvailable() const { return m_backend != nullptr; }

    void setSource(const QUrl& source);
    void play();
    void pause();
    void stop();
    void setPosition(qint64 milliseconds);
    qint64 position() const;
    qint64 duration() const;
    bool hasVideo() const;
    bool isPlaying() const;
    double playbackRate() const;
    kestrova::app::VideoMediaStatus mediaStatus() const;
    double frameRate() const;

    // Every decoded picture, from the decoder's threads (connect directly).
    PictureFeed* pictures() const { return m_pictures; }

signals:
    void mediaStatusChanged(kestrova::app::VideoMediaStatus status);
    void errorOccurred();
    void positionChanged(qint64 milliseconds);
    void durationChanged(qint64 milliseconds);
    void playingChanged(bool playing);
    void metaDataChanged();

private:
    PictureFeed* m_pictures;
    std::unique_ptr<VideoPreviewBackend> m_backend;
};

} // namespace kestrova::app
