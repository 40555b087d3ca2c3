// The player under the trim preview: the preview module's player (Qt Multimedia over GStreamer,
// loaded when the first preview is made) decoding into a picture feed,
// with our own playback bounds (a precise timer and an exact seek stop playback at the
// forward bound), every seek held to the item's length, and the playhead read from the
// player's position. The trim handles themselves belong to the widget that shows them.
// The player lives on a thread this object owns: a seek flushes the GStreamer pipeline and
// waits for its streaming threads, which must not stall the GUI.
// The GUI side keeps the status, playhead and playing state as the player thread reports
// them; a seek's target is the playhead at once. Without the module every item fails, and the
// editor shows the preview as unavailable.
#pragma once

#include "Kestrova/trim/video/preview_item.h"
#include "Kestrova/trim/video/trim_surface.h"
#include "Kestrova/trim/video/video_picture.h"

#include <QObject>
#include <QThread>

#include <filesystem>
#include <optional>

namespace kestrova::app {

// GUI thread only.
class PreviewPlayer final : public QObject, public TrimSurface {
    Q_OBJECT

public:
    // How far the loaded length may differ from the probed one: the larger of these.
    static constexpr double kLengthToleranceSeconds = 0.25;
    static constexpr double kLengthToleranceShare = 0.01;
    // One frame's length while the stream's rate is unknown.
    static constexpr double kDefaultFrameSeconds = 1.0 / 25;

    explicit PreviewPlayer(QObject* parent = nullptr);
    ~PreviewPlayer() override;

    // Opens `source`, whose probed length is `durationSeconds`. Ready once loaded with a
    // matching length; failed on any error or a length that disagrees.
    void open(const std::filesystem::path& source, double durationSeconds);

    // The pictures to show; they leave it from the decoder's threads.
    PictureFeed* pictures() const { return m_pictures; }
    // False when the player module could not be loaded: nothing plays.
    bool isAvailable() const { return m_engine != nullptr; }
    PreviewStatus status() const { return m_status; }
    bool isPlaying() const { return m_playing; }
    // One frame's length from the stream's rate; 1/25 s while unknown.
    double frameSeconds() const { return m_frameSeconds; }

    void play();
    // Moves by `frames` frames from the playhead, paused, within the item's length. Steps asked
    // for while the player is still busy add up; seekExact replaces what waits (latest wins).
    void step(int frames);

    // Steady-clock nanoseconds at which the newest seek started on the player thread and at
    // which the player returned from it; the frame follows later from the decoder.
    struct SeekTiming {
        qint64 started = 0;
        qint64 returned = 0;
    };
    SeekTiming lastSeekTiming() const;

    // TrimSurface
    bool hasItem() const override { return m_hasItem; }
    void observeStatus(StatusHandler handler) override;
    bool canBeginTrimming() const override;
    double reverseEnd() const override { return m_item.reverseEnd(); }
    double forwardEnd() const override { return m_item.forwardEnd(); }
    void setReverseEnd(double seconds) override;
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
    class Engine;

    void setStatus(PreviewStatus status);
    void sendBounds();
    // Reports from the player thread; `generation` tells which open they belong to.
    void decided(quint64 generation, PreviewStatus status, double frameSeconds);
    void positionReported(quint64 generation, quint64 serial, qint64 milliseconds);
    void playingReported(quint64 generation, bool playing);
    void frameSecondsReported(quint64 generation, double seconds);

    QThread m_thread;
    Engine* m_engine = nullptr; // on m_thread; deleted there before the thread ends; null without the module
    PictureFeed* m_pictures = nullptr;
    PreviewItem m_item;
    PreviewStatus m_status = PreviewStatus::unknown;
    StatusHandler m_observer;
    TrimmingDone m_trimmingDone;
    bool m_hasItem = false;
    quint64 m_generation = 0;
    // Raised by each request that moves the playhead; a report sent before the player thread
    // took the newest one is stale.
    quint64 m_serial = 0;
    qint64 m_positionMilliseconds = 0;
    bool m_playing = false;
    double m_frameSeconds = kDefaultFrameSeconds;
};

} // namespace kestrova::app
