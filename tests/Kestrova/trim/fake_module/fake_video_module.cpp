// A player module whose player is made only once the test lets it: it tells whether the thread
// that made the preview waited for its player to be made. Switched to its other player, it makes
// at once one that hands over a frame from a thread of its own while it stops.
#include "Kestrova/trim/video/video_backend.h"

#include <QImage>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace kestrova::app;

std::mutex g_mutex;
std::condition_variable g_changed;
bool g_released = false; // guarded by g_mutex
int g_outcome = 0;       // guarded by g_mutex; see kestrova_fake_video_outcome

class IdleBackend final : public VideoPreviewBackend {
public:
    void setSource(const QUrl&) override {}
    void play() override {}
    void pause() override {}
    void stop() override {}
    void setPosition(qint64) override {}
    qint64 position() const override { return 0; }
    qint64 duration() const override { return 0; }
    bool hasVideo() const override { return false; }
    bool isPlaying() const override { return false; }
    double playbackRate() const override { return 1; }
    VideoMediaStatus mediaStatus() const override { return VideoMediaStatus::none; }
    double frameRate() const override { return 0; }
};

std::atomic<bool> g_stoppingFrame = false;
std::atomic<int> g_framesWhileStopping = 0;

class GreyPicture final : public DecodedPicture {
public:
    QSize size() const override { return {64, 48}; }
    QImage fitted(QSize bounds) const override { return bounds.isEmpty() ? QImage() : full().scaled(bounds, Qt::KeepAspectRatio); }
    QImage full() const override
    {
        QImage image(size(), QImage::Format_RGB32);
        image.fill(Qt::gray);
        return image;
    }
};

// Loads any source as a 10 s video at once. A seek brings no frame; the frame comes when the
// player stops, from another thread, as GStreamer's streaming thread may still hand over the
// one it was busy with while the pipeline stops.
class StoppingFrameBackend final : public VideoPreviewBackend {
public:
    explicit StoppingFrameBackend(VideoBackendEvents events) : m_events(std::move(events)) {}

    void setSource(const QUrl& source) override
    {
        m_loaded = !source.isEmpty();
        m_events.mediaStatus(m_loaded ? VideoMediaStatus::loaded : VideoMediaStatus::none);
    }
    void play() override {}
    void pause() override {}
    void stop() override
    {
        std::thread streaming([this] { m_events.picture(std::make_shared<GreyPicture>()); });
        streaming.join();
        ++g_framesWhileStopping;
    }
    void setPosition(qint64 milliseconds) override { m_position = milliseconds; }
    qint64 position() const override { return m_position; }
    qint64 duration() const override { return m_loaded ? 10'000 : 0; }
    bool hasVideo() const override { return m_loaded; }
    bool isPlaying() const override { return false; }
    double playbackRate() const override { return 1; }
    VideoMediaStatus mediaStatus() const override { return m_loaded ? VideoMediaStatus::loaded : VideoMediaStatus::none; }
    double frameRate() const override { return 10; }

private:
    VideoBackendEvents m_events;
    bool m_loaded = false;
    qint64 m_position = 0;
};

void prepare() {}

VideoPreviewBackend* makeBackend(VideoBackendEvents events)
{
    if (g_stoppingFrame)
        return new StoppingFrameBackend(std::move(events));
    std::unique_lock lock(g_mutex);
    // Bounded, so a maker that waits for this fails the test instead of hanging it.
    const bool released = g_changed.wait_for(lock, std::chrono::seconds(10), [] { return g_released; });
    g_outcome = released ? 1 : 2;
    return new IdleBackend;
}

} // namespace

extern "C" __attribute__((visibility("default"))) const VideoModuleEntry kestrova_video_preview_module{
    kVideoModuleVersion, &prepare, &makeBackend};

// Lets the player be made.
extern "C" __attribute__((visibility("default"))) void kestrova_fake_video_release()
{
    {
        std::lock_guard lock(g_mutex);
        g_released = true;
    }
    g_changed.notify_all();
}

// 0 while no player was made, 1 when one was made once released, 2 when none was released in time.
extern "C" __attribute__((visibility("default"))) int kestrova_fake_video_outcome()
{
    std::lock_guard lock(g_mutex);
    return g_outcome;
}

// Players made from here on hand over a frame while they stop (true) or wait to be released.
extern "C" __attribute__((visibility("default"))) void kestrova_fake_video_use_stopping_frame(bool use)
{
    g_stoppingFrame = use;
}

// How many frames the players handed over while they stopped.
extern "C" __attribute__((visibility("default"))) int kestrova_fake_video_frames_while_stopping()
{
    return g_framesWhileStopping;
}
