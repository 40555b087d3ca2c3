// Opens the trim preview on a generated 60 s 1080p H.264 clip and seeks 100 times to spread
// positions, each seek paired with a bare Qt Multimedia player (QMediaPlayer and a QVideoSink
// on the GUI thread, nothing else) seeking to the same place: the time from each seek to the
// paint of its frame against the bare player's time to its frame (median, 90th percentile,
// worst), where our time goes stage by stage, then a burst of handle drags and one of 50 frame
// steps. The GUI thread's longest stall, seen by a 1 ms precise timer, covers our preview from
// the open on, the first frame included (never the bare player's turns).
// Usage: bench_preview_seek [clip]   (without a clip, one is made in a temporary folder
// with ffmpeg from PATH). Run offscreen: QT_QPA_PLATFORM=offscreen QT_MEDIA_BACKEND=gstreamer.
#include "Kestrova/trim/video/frame_view.h"
#include "Kestrova/trim/video/preview_player.h"
#include "Kestrova/trim/preview_widget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>
#include <QVideoSink>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

using namespace kestrova::app;

namespace {

constexpr int kSeeks = 100;
constexpr double kClipSeconds = 60;
constexpr double kFrameSeconds = 1.0 / 30;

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

qint64 steadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double ms(qint64 nanoseconds)
{
    return static_cast<double>(nanoseconds) / 1e6;
}

// Runs the event loop until `done` or 10 s, sleeping while no event comes as the app's own loop
// does. (processEvents with a time limit drops WaitForMoreEvents: a loop of it polls, and the
// polling GUI thread took a core from the decoder and lost its own turns to it on two cores.)
template <typename Done>
bool spin(Done done)
{
    QElapsedTimer clock;
    clock.start();
    QTimer wake; // wakes the loop now and then to look at the clock
    wake.start(5);
    while (!done()) {
        if (clock.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs the event loop for `milliseconds`, sleeping between events.
void runFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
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
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

std::string loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    return file.readAll().split(' ').mid(0, 3).join(' ').toStdString();
}

// Watches the GUI thread's event loop while `watching`.
class StallWatch {
public:
    explicit StallWatch(QObject* context)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, context, [this] { tick(); });
    }

    void start()
    {
        m_watching = true;
        m_tick.start();
        m_tickCpu = threadCpuNanoseconds();
        m_timer.start(1);
    }

    void stop()
    {
        m_watching = false;
        m_timer.stop();
    }

    qint64 longest() const { return m_longest; }
    qint64 longestCpu() const { return m_longestCpu; }

private:
    void tick()
    {
        if (!m_watching)
            return;
        const qint64 stall = m_tick.nsecsElapsed() - 1'000'000;
        const qint64 cpu = threadCpuNanoseconds();
        if (stall > m_longest) {
            m_longest = stall;
            m_longestCpu = cpu - m_tickCpu;
        }
        m_tick.restart();
        m_tickCpu = cpu;
    }

    QTimer m_timer;
    QElapsedTimer m_tick;
    qint64 m_tickCpu = 0;
    qint64 m_longest = 0;
    qint64 m_longestCpu = 0;
    bool m_watching = false;
};

// The bare counterpart: Qt Multimedia as a plain application uses it.
class BarePlayer {
public:
    explicit BarePlayer(const std::filesystem::path& clip)
    {
        m_player.setVideoSink(&m_sink);
        QObject::connect(&m_sink, &QVideoSink::videoFrameChanged, &m_sink, [this] { ++m_frames; });
        QObject::connect(&m_player, &QMediaPlayer::mediaStatusChanged, &m_sink, [this](QMediaPlayer::MediaStatus s) {
            if (s == QMediaPlayer::LoadedMedia)
                m_player.pause();
        });
        m_player.setSource(QUrl::fromLocalFile(QString::fromStdString(std::filesystem::absolute(clip).string())));
    }

    bool ready() { return spin([&] { return m_frames > 0; }); }

    // Milliseconds from the seek to its frame at the sink; negative when none came.
    double seek(double seconds)
    {
        const quint64 before = m_frames;
        const qint64 start = steadyNow();
        m_player.setPosition(static_cast<qint64>(std::llround(seconds * 1000)));
        if (!spin([&] { return m_frames > before; }))
            return -1;
        return ms(steadyNow() - start);
    }

private:
    QVideoSink m_sink; // outlives the player
    QMediaPlayer m_player;
    quint64 m_frames = 0;
};

struct Stages {
    std::vector<double> total, bare, toPlayer, seekCall, decode, toConverter, conversion, toGui, toPaint, paint;
};

// One seek of ours: the time from the call to the paint of a frame that arrived after it.
bool seekOurs(PreviewPlayer& player, PreviewWidget& widget, double target, Stages& stages)
{
    FrameView& view = *widget.frameView();
    const quint64 before = view.receivedFrames();
    const qint64 asked = steadyNow();
    player.seekExact(target);
    if (!spin([&] { return view.paintedFrame() > before; }))
        return false;
    const auto& t = view.lastTiming();
    const auto seek = player.lastSeekTiming();
    stages.total.push_back(ms(t.painted - asked));
    stages.toPlayer.push_back(ms(seek.started - asked));
    stages.seekCall.push_back(ms(seek.returned - seek.started));
    stages.decode.push_back(ms(t.received - seek.returned));
    stages.toConverter.push_back(ms(t.converting - t.received));
    stages.conversion.push_back(ms(t.converted - t.converting));
    stages.toGui.push_back(ms(t.accepted - t.converted));
    stages.toPaint.push_back(ms(t.painted - t.accepted));
    stages.paint.push_back(view.lastPaintMilliseconds());
    return true;
}

void printRow(const char* name, const std::vector<double>& values)
{
    std::printf("  %-44s median %7.1f ms, p90 %7.1f ms, worst %7.1f ms\n", name, percentile(values, 0.5),
                percentile(values, 0.9), percentile(values, 1.0));
}

// Waits until the playhead stays on `seconds` and a frame that left the decoder after the
// player's newest seek is painted; milliseconds from `from`.
double settle(PreviewPlayer& player, FrameView& view, double seconds, qint64 from)
{
    const bool done = spin([&] {
        const auto seek = player.lastSeekTiming();
        return std::abs(player.currentTime() - seconds) < 1e-6 && seek.returned > 0 && view.lastTiming().received > seek.returned
            && view.paintedFrame() == view.receivedFrames();
    });
    return done ? ms(view.lastTiming().painted - from) : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const std::filesystem::path clip = argc > 1 ? std::filesystem::path(argv[1]) : makeClip();
    std::printf("load average at the start: %s\n", loadAverage().c_str());

    PreviewPlayer player;
    PreviewWidget widget(player);
    widget.resize(960, 640);
    widget.show();
    // The widgets' own first paint (fonts, style) is not the preview's.
    runFor(300);
    StallWatch watch(&widget);
    watch.start();
    const qint64 opened = steadyNow();
    player.open(clip, kClipSeconds);
    // Ready once the first frame is on screen: a seek issued while the player still settles
    // waits inside the player for that to finish.
    if (!spin([&] { return player.status() != PreviewStatus::unknown && widget.frameView()->paintedFrame() > 0; })
        || player.status() != PreviewStatus::ready) {
        std::fprintf(stderr, "the preview did not become ready\n");
        return 1;
    }
    const double firstPicture = ms(widget.frameView()->lastTiming().painted - opened);
    const qint64 firstStall = watch.longest();

    watch.stop();
    BarePlayer bare(clip);
    if (!bare.ready()) {
        std::fprintf(stderr, "the bare player showed nothing\n");
        return 1;
    }

    Stages stages;
    int oursLost = 0;
    int bareLost = 0;
    for (int i = 0; i < kSeeks; ++i) {
        // Spread over the clip, off the keyframes, never twice the same place; the two players
        // take turns going first. A seek that shows nothing within 10 s counts as lost (under
        // load Qt's hand-over of a frame to the sink's thread gives up after 300 ms).
        const double target = std::fmod(7.37 * (i + 1), kClipSeconds - 1) + 0.1;
        Stages pair;
        const auto ours = [&] {
            watch.start();
            if (!seekOurs(player, widget, target, pair))
                ++oursLost;
            watch.stop();
        };
        const auto theirs = [&] {
            const double t = bare.seek(target);
            if (t < 0)
                ++bareLost;
            else
                pair.bare.push_back(t);
        };
        if (i % 2) {
            ours();
            theirs();
        } else {
            theirs();
            ours();
        }
        if (pair.total.empty() || pair.bare.empty())
            continue;
        for (auto [from, to] : {std::pair{&pair.total, &stages.total}, {&pair.bare, &stages.bare},
                                {&pair.toPlayer, &stages.toPlayer}, {&pair.seekCall, &stages.seekCall},
                                {&pair.decode, &stages.decode}, {&pair.toConverter, &stages.toConverter},
                                {&pair.conversion, &stages.conversion}, {&pair.toGui, &stages.toGui},
                                {&pair.toPaint, &stages.toPaint}, {&pair.paint, &stages.paint}})
            to->insert(to->end(), from->begin(), from->end());
    }
    std::vector<double> extra;
    for (std::size_t i = 0; i < stages.total.size(); ++i)
        extra.push_back(stages.total[i] - stages.bare[i]);

    // A handle dragged across four seconds: a seek every 4 ms, not waiting for any frame.
    watch.start();
    double dragTarget = 20.05;
    qint64 lastAsked = 0;
    for (int i = 0; i < 60; ++i) {
        dragTarget = 20.05 + i * 4.0 / 60;
        lastAsked = steadyNow();
        player.seekExact(dragTarget);
        runFor(4);
    }
    const double drag = settle(player, *widget.frameView(), std::llround(dragTarget * 1000) / 1000.0, lastAsked);

    // Fifty frame steps as fast as a key repeats them, from a frame.
    player.seekExact(30);
    settle(player, *widget.frameView(), 30, steadyNow());
    for (int i = 0; i < 50; ++i) {
        lastAsked = steadyNow();
        player.step(1);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    const double expected = (std::round(30 / kFrameSeconds) + 50) * kFrameSeconds;
    const double steps = settle(player, *widget.frameView(), std::llround(expected * 1000) / 1000.0, lastAsked);
    watch.stop();

    std::printf("first picture after open: %.1f ms; GUI thread's longest stall until then %.1f ms\n", firstPicture,
                ms(firstStall));
    std::printf("seek to painted frame, %zu pairs of %d seeks (lost: ours %d, bare %d):\n", stages.total.size(), kSeeks,
                oursLost, bareLost);
    printRow("ours (seek to painted frame)", stages.total);
    printRow("bare QMediaPlayer (seek to frame at sink)", stages.bare);
    printRow("ours minus bare, per pair", extra);
    std::printf("where ours goes:\n");
    printRow("GUI call -> player thread starts the seek", stages.toPlayer);
    printRow("QMediaPlayer::setPosition on its thread", stages.seekCall);
    printRow("setPosition returned -> frame delivered", stages.decode);
    printRow("delivered -> converter takes it", stages.toConverter);
    printRow("conversion and fit (converter thread)", stages.conversion);
    printRow("converted -> GUI thread takes it", stages.toGui);
    printRow("taken -> painted", stages.toPaint);
    printRow("the paint itself (GUI thread)", stages.paint);
    std::printf("handle drag (60 seeks 4 ms apart): last seek to its painted frame %.1f ms\n", drag);
    std::printf("50 quick frame steps: last step to the painted frame 50 frames on %.1f ms%s\n", steps,
                steps < 0 ? " (never got there)" : "");
    std::printf("GUI thread's longest stall: %.1f ms (goal: < 16 ms), of which the thread ran %.1f ms\n",
                ms(watch.longest()), ms(watch.longestCpu()));
    std::printf("load average at the end: %s\n", loadAverage().c_str());
    return 0;
}
