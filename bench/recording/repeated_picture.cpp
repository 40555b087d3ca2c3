// The longest picture a take holds while the screen keeps moving, and how many takes stop by
// themselves, ours against ffmpeg's x11grab with libx264 `veryfast`. A child paints a clock (a
// counter, 16 black or white squares, new every 1/60 s) into a display-wide window and moves a
// 640×360 window across it at 60 Hz. Each take records the whole 1920×1080 display at 30 fps for
// `seconds`, ours and x11grab taking turns (which goes first alternates). The clock is read back
// from every frame of each file (cropped, made black and white, hashed): the longest run of frames
// that show the same clock is the longest held picture, from its first frame to the next that
// shows another.
//   bench_repeated_picture [takes=6] [seconds=15] [quiet|busy|stall]   (needs $DISPLAY: xvfb-run -s "-screen 0 1920x1080x24")
// Run it under `taskset -c 0,1 xvfb-run …` so the X server, the capture, its encoder and the
// painter share two cores. With "busy", `stress-ng --cpu` keeps every core of the machine busy,
// those two as well, as builds beside a recording would. With "stall", each take's encoder
// (ours: the segment's ffmpeg; x11grab: its ffmpeg) is stopped with SIGSTOP for 2 s from 3 s
// into the take, as a starved process is.
// A take stops when ours reports a failure before Stop (the encoder could not keep up) or is not
// saved, and when x11grab exits with an error or saves less than the take's length but a second.
// Goal: no take of ours stops where x11grab finishes, and ours holds no picture longer than
// x11grab does.
// Each take also prints how far the encoder fell behind the screen: ours, the most video that
// waited for its encoder (what a crash of the app loses; the writer logs it); x11grab, how much
// further its output (`-progress`) fell behind the wall clock than when it was least behind. With
// "kill" after the load, ours records in a child process that is killed with SIGKILL at the
// take's end instead of stopping; once its encoder has finished the file, the take's time less
// the file's video is what the crash lost.
//   bench_repeated_picture [takes] [seconds] [quiet|busy|stall] [kill]
#include "bench/recording/bench_display.h"
#include "Kestrova/recording/capture/recording_capture.h"
#include "Kestrova/recording/capture/x11_shareable_content.h"
#include "kestrova_base/log/logger.h"
#include "kestrova_base/processes/sys_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace kestrova::app;
using kestrova::bench::capture;
using kestrova::bench::endChild;
using kestrova::bench::openDisplay;

namespace {

constexpr int kClockBits = 16;
constexpr int kSquare = 32; // the clock's squares, at the display's top left

[[noreturn]] void paintClockAndMovingWindow()
{
    auto connection = openDisplay();
    xcb_connection_t* c = connection->get();
    xcb_screen_t* screen = connection->screen();
    const int width = screen->width_in_pixels, height = screen->height_in_pixels;
    const std::uint32_t overrideRedirect = 1;
    const xcb_window_t back = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, back, screen->root, 0, 0, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
    const xcb_window_t moving = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, moving, screen->root, 0, 200, 640, 360, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
    xcb_map_window(c, back);
    xcb_map_window(c, moving);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, back, 0, nullptr);
    auto fill = [&](xcb_window_t w, std::uint32_t colour, int x, int y, int wd, int ht) {
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t r{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::uint16_t>(wd),
                                static_cast<std::uint16_t>(ht)};
        xcb_poly_fill_rectangle(c, w, gc, 1, &r);
    };
    fill(back, 0x404850, 0, 0, width, height);
    auto next = std::chrono::steady_clock::now();
    for (std::uint32_t tick = 0;; ++tick) {
        for (int bit = 0; bit < kClockBits; ++bit)
            fill(back, (tick >> bit) & 1 ? 0xffffff : 0x000000, bit * kSquare, 0, kSquare, kSquare);
        const int x = static_cast<int>(tick * 9 % static_cast<std::uint32_t>(width - 640));
        const int y = 200 + static_cast<int>(tick * 4 % static_cast<std::uint32_t>(height - 560));
        const std::uint32_t place[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
        xcb_configure_window(c, moving, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
        fill(moving, (tick * 0x010305u) & 0xffffff, 0, 0, 640, 360);
        fill(moving, 0xffffff, static_cast<int>(tick * 7 % 560), 140, 80, 80);
        // A round trip: drawing never runs ahead of the server.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
        if (std::chrono::steady_clock::now() > next + std::chrono::milliseconds(100)) next = std::chrono::steady_clock::now();
    }
}

enum class Load { quiet, busy, stall };

struct Repeat {
    double longest = -1; // seconds; -1 when the file could not be read
    double at = 0;       // where that picture first showed
    int frames = 0;
    int distinct = 0;
    bool stopped = false; // the take stopped by itself, or was not saved
    double lag = -1;      // seconds the encoder fell behind the screen at most; -1 when unknown
    double lost = -1;     // seconds a SIGKILL of the recording process lost; -1 when not killed
};

// The writer's records, for the most video that waited for its encoder.
std::shared_ptr<kestrova::base::MemoryLogSink> writerLog()
{
    static auto sink = [] {
        auto memory = std::make_shared<kestrova::base::MemoryLogSink>();
        kestrova::base::LogRouter::shared().addSink(memory);
        return memory;
    }();
    return sink;
}

// The largest "most video waiting for the encoder: X s" the writer logged since the last call.
double loggedLag()
{
    constexpr std::string_view kWaiting = "most video waiting for the encoder: ";
    double lag = -1;
    for (const std::string& message : writerLog()->messages())
        if (const auto at = message.find(kWaiting); at != std::string::npos)
            lag = std::max(lag, std::atof(message.c_str() + at + kWaiting.size()));
    writerLog()->clear();
    return lag;
}

// This process's child running `name` (ours: the segment's encoder), or -1.
pid_t childNamed(const std::string& name)
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        for (pid_t pid = 0; children >> pid;) {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string command;
            if (std::getline(comm, command) && command == name) return pid;
        }
    }
    return -1;
}

// With a stall: 3 s from now, stops the encoder `find` names for 2 s. Joined before the take ends.
std::thread stallEncoder(Load load, std::function<pid_t()> find)
{
    if (load != Load::stall) return {};
    return std::thread([find = std::move(find)] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const pid_t encoder = find();
        if (encoder <= 0) {
            std::printf("  no encoder to stall\n");
            return;
        }
        kill(encoder, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        kill(encoder, SIGCONT);
    });
}

// Seconds of video in a file, 0 when it cannot be read.
double videoSeconds(const std::filesystem::path& file)
{
    return std::atof(capture("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file.string() +
                             "' 2>/dev/null")
                         .c_str());
}

// The clock of every frame, made black and white so the encoder's noise does not count, hashed.
Repeat longestHeld(const std::filesystem::path& file)
{
    const std::string crop = std::to_string(kClockBits * kSquare) + ":" + std::to_string(kSquare) + ":0:0";
    const std::string sums = capture("ffmpeg -v error -i '" + file.string() + "' -map 0:v -fps_mode passthrough -vf 'crop="
                                     + crop + ",format=gray,lut=y=if(gt(val\\,127)\\,255\\,0)' -f framemd5 - 2>/dev/null");
    Repeat repeat;
    double timeBase = 0;
    std::string last;
    double runStart = 0, previousEnd = 0;
    std::size_t at = 0;
    while (at < sums.size()) {
        const std::size_t end = std::min(sums.find('\n', at), sums.size());
        const std::string line = sums.substr(at, end - at);
        at = end + 1;
        if (line.rfind("#tb 0:", 0) == 0) {
            const auto slash = line.find('/');
            timeBase = std::atof(line.c_str() + 6) / std::atof(line.c_str() + slash + 1);
            continue;
        }
        if (line.empty() || line[0] == '#') continue;
        // stream, dts, pts, duration, size, md5
        std::vector<std::string> fields;
        for (std::size_t from = 0; from <= line.size();) {
            const std::size_t comma = std::min(line.find(',', from), line.size());
            fields.push_back(line.substr(from, comma - from));
            from = comma + 1;
        }
        if (fields.size() < 6) continue;
        const double pts = std::atof(fields[2].c_str()) * timeBase;
        const double duration = std::atof(fields[3].c_str()) * timeBase;
        const std::string& md5 = fields[5];
        ++repeat.frames;
        if (md5 != last) {
            if (!last.empty() && pts - runStart > repeat.longest) {
                repeat.longest = pts - runStart;
                repeat.at = runStart;
            }
            runStart = pts;
            last = md5;
            ++repeat.distinct;
        }
        previousEnd = pts + duration;
    }
    if (!last.empty() && previousEnd - runStart > repeat.longest) {
        repeat.longest = previousEnd - runStart;
        repeat.at = runStart;
    }
    if (repeat.frames == 0) repeat.longest = -1;
    return repeat;
}

// Our capture of the whole first display at 30 fps into `file`; nullopt when there is no display.
std::optional<std::expected<std::unique_ptr<RecordingCapture>, RecordingFailure>> displayCapture(const std::filesystem::path& file)
{
    auto connection = openDisplay();
    auto content = loadX11ShareableContent(*connection);
    if (!content || content->displays.empty())
        return std::nullopt;
    RecordingCaptureRequest request;
    request.target.mode = RecordingMode::display;
    request.target.displayID = content->displays.front().displayID;
    request.preferences.framesPerSecond = 30;
    request.url = file;
    RecordingCapture::Services services;
    services.ffmpeg = "/usr/bin/ffmpeg";
    return RecordingCapture::make(request, services);
}

Repeat ours(int seconds, const std::filesystem::path& file, Load load)
{
    auto capture = displayCapture(file);
    if (!capture) {
        std::printf("ours: no display to record\n");
        return {.stopped = true};
    }
    auto& made = *capture;
    if (!made) {
        std::printf("ours: %s\n", describeRecordingFailure(made.error()).c_str());
        return {.stopped = true};
    }
    std::mutex lock;
    std::string interruption;
    (*made)->setOnInterruption([&](const std::string& message) {
        std::lock_guard guard(lock);
        interruption = message;
    });
    if (auto started = (*made)->start(); !started) {
        std::printf("ours: %s\n", describeRecordingFailure(started.error()).c_str());
        return {.stopped = true};
    }
    std::thread stall = stallEncoder(load, [] { return childNamed("ffmpeg"); });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    if (stall.joinable()) stall.join();
    auto stopped = (*made)->stop();
    const bool notice = (*made)->couldNotKeepUp();
    made->reset();
    std::string why;
    {
        std::lock_guard guard(lock);
        why = interruption;
    }
    if (!stopped && why.empty()) why = "not saved: " + describeRecordingFailure(stopped.error());
    Repeat repeat = longestHeld(file);
    repeat.stopped = !why.empty();
    repeat.lag = loggedLag();
    std::printf("  ours:    longest held picture %.3f s (at %.2f s), %d frames, %d distinct, encoder behind by up to "
                "%.2f s%s%s%s\n",
                repeat.longest, repeat.at, repeat.frames, repeat.distinct, repeat.lag,
                notice ? ", saved with the could-not-keep-up notice" : "", repeat.stopped ? ", STOPPED: " : "",
                why.c_str());
    return repeat;
}

// Ours in a child process, killed with SIGKILL `seconds` after its capture started: what the
// segment's encoder, which outlives it, still makes of the take.
Repeat oursKilled(int seconds, const std::filesystem::path& file, Load load)
{
    int ready[2];
    if (pipe(ready) != 0) return {.stopped = true};
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        auto capture = displayCapture(file);
        if (!capture || !*capture || !(**capture)->start()) _exit(1);
        const std::string started = "started " + std::to_string(childNamed("ffmpeg")) + "\n";
        if (write(ready[1], started.data(), started.size()) < 0) _exit(1);
        std::thread stall = stallEncoder(load, [] { return childNamed("ffmpeg"); });
        for (;;) pause();
    }
    close(ready[1]);
    char line[64] = {};
    const ssize_t got = child > 0 ? read(ready[0], line, sizeof line - 1) : -1;
    close(ready[0]);
    const auto started = std::chrono::steady_clock::now();
    pid_t encoder = -1;
    if (got <= 0 || std::sscanf(line, "started %d", &encoder) != 1 || encoder <= 0) {
        std::printf("  ours:    the recording process did not start\n");
        if (child > 0) endChild(child);
        return {.stopped = true};
    }
    const auto encoderFd = kestrova::base::pidfdOpen(encoder);
    std::this_thread::sleep_until(started + std::chrono::seconds(seconds));
    kill(child, SIGKILL);
    const double shown = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    waitpid(child, nullptr, 0);
    if (encoderFd) {
        pollfd gone{encoderFd->get(), POLLIN, 0};
        poll(&gone, 1, 120'000);
    }
    Repeat repeat = longestHeld(file);
    repeat.lost = shown - videoSeconds(file);
    std::printf("  ours:    killed after %.2f s: %.2f s of video kept, %.2f s lost; longest held picture %.3f s (at "
                "%.2f s), %d frames, %d distinct\n",
                shown, shown - repeat.lost, repeat.lost, repeat.longest, repeat.at, repeat.frames, repeat.distinct);
    return repeat;
}

Repeat x11grab(int seconds, const std::filesystem::path& file, Load load)
{
    const char* display = std::getenv("DISPLAY");
    const std::string input = display ? display : ":0";
    const std::string length = std::to_string(seconds);
    const std::string output = file.string();
    const char* argv[] = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-progress", "pipe:1",
                          "-stats_period", "0.1", "-f", "x11grab", "-framerate", "30", "-video_size", "1920x1080",
                          "-i", input.c_str(), "-t", length.c_str(), "-c:v", "libx264", "-preset", "veryfast",
                          output.c_str(), nullptr};
    int progress[2];
    if (pipe(progress) != 0) return {.stopped = true};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_adddup2(&quiet, progress[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&quiet, progress[0]);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "ffmpeg", &quiet, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&quiet);
    close(progress[1]);
    if (spawned != 0) {
        close(progress[0]);
        std::printf("  x11grab: ffmpeg could not start\n");
        return {.stopped = true};
    }
    std::thread stall = stallEncoder(load, [pid] { return pid; });
    // Each report: how far its output lies behind the wall clock, against its least such.
    double lag = -1, leastBehind = 0, mostBehind = 0;
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(progress[0], buffer, sizeof buffer)) > 0;) {
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        text.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1)) {
            if (text.rfind("out_time_us=", 0) != 0) continue;
            const double out = std::atof(text.c_str() + 12) / 1e6;
            if (out <= 0) continue;
            leastBehind = lag < 0 ? now - out : std::min(leastBehind, now - out);
            mostBehind = lag < 0 ? now - out : std::max(mostBehind, now - out);
            lag = mostBehind - leastBehind;
        }
    }
    close(progress[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (stall.joinable()) stall.join();
    const double saved = videoSeconds(file);
    Repeat repeat = longestHeld(file);
    repeat.stopped = !WIFEXITED(status) || WEXITSTATUS(status) != 0 || saved < seconds - 1;
    repeat.lag = lag;
    std::printf("  x11grab: longest held picture %.3f s (at %.2f s), %d frames, %d distinct, behind by up to %.2f s "
                "more than at its least%s\n",
                repeat.longest, repeat.at, repeat.frames, repeat.distinct, repeat.lag, repeat.stopped ? ", STOPPED" : "");
    return repeat;
}

// Keeps every core of the machine busy for `seconds`, the ones the takes run on too: one CPU hog
// a core, as builds beside a recording would.
pid_t busyEveryCore(int seconds)
{
    const int all = static_cast<int>(std::thread::hardware_concurrency());
    const std::string cpus = std::to_string(all);
    const std::string cores = "0-" + std::to_string(all - 1);
    const std::string timeout = std::to_string(seconds) + "s";
    const char* argv[] = {"stress-ng", "--cpu", cpus.c_str(), "--taskset", cores.c_str(), "--timeout", timeout.c_str(),
                          "--quiet", nullptr};
    pid_t pid = -1;
    // stress-ng sets its own affinity; it is started outside ours through --taskset.
    if (posix_spawnp(&pid, "stress-ng", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
        std::printf("stress-ng could not start\n");
        std::exit(1);
    }
    std::printf("every core busy: stress-ng --cpu %s --taskset %s\n", cpus.c_str(), cores.c_str());
    return pid;
}

} // namespace

int main(int argc, char** argv)
{
    const int takes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 6;
    const int seconds = argc > 2 ? std::max(6, std::atoi(argv[2])) : 15;
    const std::string mode = argc > 3 ? argv[3] : "quiet";
    const Load load = mode == "busy" ? Load::busy : mode == "stall" ? Load::stall : Load::quiet;
    const bool killed = argc > 4 && std::string(argv[4]) == "kill";
    writerLog();
    const char* loadName = load == Load::busy ? "busy" : load == Load::stall ? "2 s encoder stall" : "quiet";
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("kestrova-repeat-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto keepAlive = openDisplay();
    const pid_t hogs = load == Load::busy ? busyEveryCore(takes * (2 * seconds + 30) + 60) : -1;
    const pid_t painter = fork();
    if (painter == 0) paintClockAndMovingWindow();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double worstOurs = 0, worstGrab = 0, lagOurs = -1, lagGrab = -1, lostMost = -1, lostLeast = -1;
    int oursOver = 0, grabOver = 0, oursStopped = 0, grabStopped = 0, oursStoppedAlone = 0;
    for (int take = 0; take < takes; ++take) {
        std::printf("take %d of %d, %d s, %s first\n", take + 1, takes, seconds, take % 2 ? "x11grab" : "ours");
        std::fflush(stdout);
        const auto oursFile = folder / ("ours-" + std::to_string(take) + ".mp4");
        const auto grabFile = folder / ("x11grab-" + std::to_string(take) + ".mp4");
        Repeat a, b;
        auto recordOurs = [&] { return killed ? oursKilled(seconds, oursFile, load) : ours(seconds, oursFile, load); };
        if (take % 2) {
            b = x11grab(seconds, grabFile, load);
            a = recordOurs();
        } else {
            a = recordOurs();
            b = x11grab(seconds, grabFile, load);
        }
        lagOurs = std::max(lagOurs, a.lag);
        lagGrab = std::max(lagGrab, b.lag);
        if (a.lost >= 0) {
            lostMost = std::max(lostMost, a.lost);
            lostLeast = lostLeast < 0 ? a.lost : std::min(lostLeast, a.lost);
        }
        worstOurs = std::max(worstOurs, a.longest);
        worstGrab = std::max(worstGrab, b.longest);
        oursOver += a.longest > 0.5;
        grabOver += b.longest > 0.5;
        oursStopped += a.stopped;
        grabStopped += b.stopped;
        oursStoppedAlone += a.stopped && !b.stopped;
        std::filesystem::remove(oursFile);
        std::filesystem::remove(grabFile);
        std::fflush(stdout);
    }
    std::printf("%s, %d takes of %d s: takes stopped ours %d, x11grab %d; longest held picture ours %.3f s, x11grab "
                "%.3f s (takes over 0.5 s: ours %d, x11grab %d); goal no take of ours stops where x11grab finishes: "
                "%s; ours <= x11grab: %s\n",
                loadName, takes, seconds, oursStopped, grabStopped, worstOurs, worstGrab, oursOver, grabOver,
                oursStoppedAlone == 0 ? "met" : "missed", worstOurs <= worstGrab ? "met" : "missed");
    if (killed)
        std::printf("killed with SIGKILL: ours lost %.2f to %.2f s; x11grab behind by up to %.2f s more than at its "
                    "least\n",
                    lostLeast, lostMost, lagGrab);
    else
        std::printf("encoder behind the screen: ours up to %.2f s of video waiting, x11grab up to %.2f s more than "
                    "at its least\n",
                    lagOurs, lagGrab);
    endChild(painter);
    endChild(hogs);
    std::filesystem::remove_all(folder);
    return 0;
}
