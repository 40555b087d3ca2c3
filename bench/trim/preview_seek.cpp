// Opens the trim preview on a generated 60 s 1080p H.264 clip and seeks 100 times to spread
// positions: the time from each seek to the paint of its frame (median, 90th percentile,
// worst), where that time goes, and the GUI thread's longest stall meanwhile, seen by a 1 ms
// precise timer.
// Usage: bench_preview_seek [clip]   (without a clip, one is made in a temporary folder
// with ffmpeg from PATH). Run offscreen: QT_QPA_PLATFORM=offscreen QT_MEDIA_BACKEND=gstreamer.
#include "Kestrova/trim/frame_view.h"
#include "Kestrova/trim/preview_player.h"
#include "Kestrova/trim/preview_widget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace kestrova::app;

namespace {

constexpr int kSeeks = 100;
constexpr double kClipSeconds = 60;

std::filesystem::path makeClip()
{
    const auto folder = std::filesystem::temp_directory_path() / "kestrova-bench-preview";
    std::filesystem::create_directories(folder);
    const auto clip = folder / "clip-1080p-60s.mp4";
    if (std::filesystem::exists(clip))
        return clip;
    const std::string command = "ffmpeg -y -v error -f lavfi -i testsrc2=s=1920x1080:r=30:d=60 -c:v libx264 "
                                "-preset ultrafast -g 60 -pix_fmt yuv420p '" + clip.string() + "'";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        std::exit(1);
    }
    return clip;
}

// Spins the event loop until `done` or 10 s.
template <typename Done>
bool spin(Done done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// CPU time of the calling thread: a stall in which the GUI thread hardly ran was spent
// waiting (on a lock, or for a core), not working.
qint64 threadCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<qint64>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const std::filesystem::path clip = argc > 1 ? std::filesystem::path(argv[1]) : makeClip();

    PreviewPlayer player;
    PreviewWidget widget(player);
    widget.resize(960, 640);
    widget.show();
    player.open(clip, kClipSeconds);
    // Ready once the first frame is on screen: a seek issued while the player still settles
    // waits inside the player for that to finish.
    if (!spin([&] { return player.status() != PreviewStatus::unknown && widget.frameView()->paintedFrame() > 0; })
        || player.status() != PreviewStatus::ready) {
        std::fprintf(stderr, "the preview did not become ready\n");
        return 1;
    }

    qint64 longestStall = 0;
    qint64 longestStallCpu = 0; // how long the GUI thread ran during it
    QElapsedTimer tick;
    tick.start();
    qint64 tickCpu = threadCpuNanoseconds();
    QTimer watch;
    watch.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watch, &QTimer::timeout, &widget, [&] {
        const qint64 stall = tick.nsecsElapsed() - 1'000'000;
        const qint64 cpu = threadCpuNanoseconds();
        if (stall > longestStall) {
            longestStall = stall;
            longestStallCpu = cpu - tickCpu;
        }
        tick.restart();
        tickCpu = cpu;
    });
    watch.start(1);

    std::vector<double> times;
    std::vector<double> seekCalls; // the part spent inside the player's seek, on the GUI thread
    std::vector<double> paints;      // drawing the frame, on the GUI thread
    std::vector<double> conversions; // converting and scaling it, on the view's own thread
    QObject::connect(widget.frameView(), &FrameView::framePainted, &widget, [&] {
        paints.push_back(widget.frameView()->lastPaintMilliseconds());
        conversions.push_back(widget.frameView()->lastConversionMilliseconds());
    });
    for (int i = 0; i < kSeeks; ++i) {
        // Spread over the clip, off the keyframes, never twice the same place.
        const double target = std::fmod(7.37 * (i + 1), kClipSeconds - 1) + 0.1;
        // Only a frame that arrives after the seek is the seek's own.
        const quint64 before = widget.frameView()->receivedFrames();
        QElapsedTimer clock;
        clock.start();
        player.seekExact(target);
        seekCalls.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        if (!spin([&] { return widget.frameView()->paintedFrame() > before; })) {
            std::fprintf(stderr, "seek %d to %.3f s painted nothing\n", i, target);
            return 1;
        }
        times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    watch.stop();
    std::printf("seek to painted frame (%d seeks): median %.1f ms, p90 %.1f ms, worst %.1f ms (goal: median < 50 ms)\n",
                kSeeks, percentile(times, 0.5), percentile(times, 0.9), percentile(times, 1.0));
    std::printf("on the GUI thread: the seek call median %.1f ms, worst %.1f ms; a frame's paint median %.1f ms, worst %.1f ms\n",
                percentile(seekCalls, 0.5), percentile(seekCalls, 1.0), percentile(paints, 0.5), percentile(paints, 1.0));
    std::printf("off it: a frame's conversion and scaling median %.1f ms, worst %.1f ms\n", percentile(conversions, 0.5),
                percentile(conversions, 1.0));
    std::printf("GUI thread's longest stall: %.1f ms (goal: < 16 ms), of which the thread ran %.1f ms\n",
                static_cast<double>(longestStall) / 1e6, static_cast<double>(longestStallCpu) / 1e6);
    return 0;
}
