// The player under the trim preview: Qt Multimedia (GStreamer) decoding into a video sink,
// with our own playback bounds (a precise timer and an exact seek stop playback at the
// forward bound), every seek held to the item's length, and the playhead read from the
// player's position. The trim handles themselves belong to the widget that shows them.
#pragma once

#include "Kestrova/trim/preview_item.h"
#include "Kestrova/trim/trim_surface.h"

#include <QObject>
#include <QTimer>

#include <filesystem>
#include <optional>

class QAudioOutput;
class QMediaPlayer;
class QVideoSink;

namespace kestrova::app {

// GUI thread only.
class PreviewPlayer final : public QObject, public TrimSurface {
    Q_OBJECT

public:
    // How far the loaded length may differ from the probed one: the larger of these.
    static constexpr double kLengthToleranceSeconds = 0.25;
    static constexpr double kLengthToleranceShare = 0.01;

    explicit PreviewPlayer(QObject* parent = nullptr);
    ~PreviewPlayer() override;

    // Opens `source`, whose probed length is `durationSeconds`. Ready once loaded with a
    // matching length; failed on any error or a length that disagrees.
    void open(const std::filesystem::path& source, double durationSeconds);

    QVideoSink* videoSink() const { return m_sink; }
    PreviewStatus status() const { return m_status; }
    bool isPlaying() const;
    // One frame's length from the stream's rate; 1/25 s while unknown.
    double frameSeconds() const;

    void play();
    // Moves by `frames` frames from the playhead, paused.
    void step(int frames);

    // TrimSurface
    bool hasItem() const override { return m_hasItem; }
    void observeStatus(StatusHandler handler) override;
    bool canBeginTrimming() const override;
    double reverseEnd() const override { return m_item.reverseEnd(); }
    double forwardEnd() const override { return m_item.forwardEnd(); }
    void setReverseEnd(double seconds) override { m_item.setReverseEnd(seconds); }
    void setForwardEnd(double seconds) override;
    double currentTime() const override;
    void seekExact(double seconds) override;
    void pause() override;
    void beginTrimming(TrimmingDone done) override;
    void release() override;

    // The widget's answer to beginTrimming: on Trim the bounds take the handles' values.
    void finishTrimming(bool confirmed, double lower, double upper);
    bool isTrimming() const { return static_cast<bool>(m_trimmingDone); }
    double duration() const { return m_item.duration(); }

signals:
    void statusChanged(kestrova::app::PreviewStatus status);
    void positionChanged(double seconds);
    void playingChanged(bool playing);
    void trimmingStarted(double lower, double upper);
    void trimmingFinished();

private:
    void setStatus(PreviewStatus status);
    void loaded();
    void armStop();
    void stopAtBound();

    QMediaPlayer* m_player = nullptr;
    QVideoSink* m_sink = nullptr;
    QAudioOutput* m_audio = nullptr;
    QTimer m_stopTimer;
    PreviewItem m_item;
    PreviewStatus m_status = PreviewStatus::unknown;
    StatusHandler m_observer;
    TrimmingDone m_trimmingDone;
    bool m_hasItem = false;
};

} // namespace kestrova::app
