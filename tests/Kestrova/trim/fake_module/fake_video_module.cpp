// A player module whose player is made only once the test lets it: it tells whether the thread
// that made the preview waited for its player to be made.
#include "Kestrova/trim/video/video_backend.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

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

void prepare() {}

VideoPreviewBackend* makeBackend(VideoBackendEvents)
{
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
