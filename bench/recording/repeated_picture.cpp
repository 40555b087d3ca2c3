// The longest picture a take repeats while the screen keeps moving, ours against ffmpeg's x11grab
// with libx264 `veryfast`. A child paints a clock (a counter, 16 black or white squares, new every
// 1/60 s) into a display-wide window and moves a 640×360 window across it at 60 Hz. Each take
// records the whole 1920×1080 display at 30 fps for `seconds`, ours and x11grab taking turns
// (which goes first alternates). The clock is read back from every frame of each file (cropped,
// made black and white, hashed): the longest run of frames that show the same clock is the
// longest repeated picture, from its first frame to the next that shows another.
//   bench_repeated_picture [takes=6] [seconds=15] [busy|-]   (needs $DISPLAY: xvfb-run -s "-screen 0 1920x1080x24")
// Run it under `taskset -c 0,1 xvfb-run …` so the X server, the capture, its encoder and the
// painter share two cores. With "busy", `stress-ng --cpu` keeps every other core of the machine
// busy (the cores the program may not use), as builds beside a recording would.
// Goal: ours repeats no picture for longer than x11grab does, quiet and busy.
#include "bench/recording/bench_display.h"
#include "Kestrova/recording/capture/recording_capture.h"
#include "Kestrova/recording/capture/x11_shareable_content.h"

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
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

struct Repeat {
    double longest = -1; // seconds; -1 when the file could not be read
    double at = 0;       // where that picture first showed
    int frames = 0;
    int distinct = 0;
};

// The clock of every frame, made black and white so the encoder's noise does not count, hashed.
Repeat longestRepeat(const std::filesystem::path& file)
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

Repeat ours(int seconds, const std::filesystem::path& file)
{
    auto connection = openDisplay();
    auto content = loadX11ShareableContent(*connection);
    if (!content || content->displays.empty()) {
        std::printf("ours: no display to record\n");
        return {};
    }
    RecordingCaptureRequest request;
    request.target.mode = RecordingMode::display;
    request.target.displayID = content->displays.front().displayID;
    request.preferences.framesPerSecond = 30;
    request.url = file;
    RecordingCapture::Services services;
    services.ffmpeg = "/usr/bin/ffmpeg";
    auto made = RecordingCapture::make(request, services);
    if (!made) {
        std::printf("ours: %s\n", describeRecordingFailure(made.error()).c_str());
        return {};
    }
    if (auto started = (*made)->start(); !started) {
        std::printf("ours: %s\n", describeRecordingFailure(started.error()).c_str());
        return {};
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    auto stopped = (*made)->stop();
    const bool notice = (*made)->couldNotKeepUp();
    made->reset();
    if (!stopped) {
        std::printf("ours: not saved: %s\n", describeRecordingFailure(stopped.error()).c_str());
        return {};
    }
    Repeat repeat = longestRepeat(file);
    std::printf("  ours:    longest repeat %.3f s (at %.2f s), %d frames, %d distinct%s\n", repeat.longest, repeat.at,
                repeat.frames, repeat.distinct, notice ? ", saved with the could-not-keep-up notice" : "");
    return repeat;
}

Repeat x11grab(int seconds, const std::filesystem::path& file)
{
    const char* display = std::getenv("DISPLAY");
    const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y -f x11grab -framerate 30 -video_size 1920x1080 -i "
                                + std::string(display ? display : ":0") + " -t " + std::to_string(seconds)
                                + " -c:v libx264 -preset veryfast '" + file.string() + "' 2>&1";
    capture(command);
    Repeat repeat = longestRepeat(file);
    std::printf("  x11grab: longest repeat %.3f s (at %.2f s), %d frames, %d distinct\n", repeat.longest, repeat.at,
                repeat.frames, repeat.distinct);
    return repeat;
}

// The machine's cores this process may not use, as a taskset list; empty when it may use all.
std::string otherCores(int& count)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    count = 0;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return {};
    std::string list;
    const int all = static_cast<int>(std::thread::hardware_concurrency());
    for (int cpu = 0; cpu < all; ++cpu)
        if (!CPU_ISSET(cpu, &set)) {
            list += (list.empty() ? "" : ",") + std::to_string(cpu);
            ++count;
        }
    return list;
}

pid_t busyOtherCores(int seconds)
{
    int count = 0;
    const std::string cores = otherCores(count);
    if (cores.empty()) {
        std::printf("busy: no other cores to load (run under taskset)\n");
        std::exit(2);
    }
    const std::string cpus = std::to_string(count);
    const std::string timeout = std::to_string(seconds) + "s";
    const char* argv[] = {"stress-ng", "--cpu", cpus.c_str(), "--taskset", cores.c_str(), "--timeout", timeout.c_str(),
                          "--quiet", nullptr};
    pid_t pid = -1;
    // stress-ng sets its own affinity; it is started outside ours through --taskset.
    if (posix_spawnp(&pid, "stress-ng", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
        std::printf("stress-ng could not start\n");
        std::exit(1);
    }
    std::printf("other cores busy: stress-ng --cpu %s --taskset %s\n", cpus.c_str(), cores.c_str());
    return pid;
}

} // namespace

int main(int argc, char** argv)
{
    const int takes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 6;
    const int seconds = argc > 2 ? std::max(2, std::atoi(argv[2])) : 15;
    const bool busy = argc > 3 && std::string(argv[3]) == "busy";
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("kestrova-repeat-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto keepAlive = openDisplay();
    const pid_t hogs = busy ? busyOtherCores(takes * (2 * seconds + 30) + 60) : -1;
    const pid_t painter = fork();
    if (painter == 0) paintClockAndMovingWindow();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double worstOurs = 0, worstGrab = 0;
    int oursOver = 0, grabOver = 0;
    for (int take = 0; take < takes; ++take) {
        std::printf("take %d of %d, %d s, %s first\n", take + 1, takes, seconds, take % 2 ? "x11grab" : "ours");
        std::fflush(stdout);
        const auto oursFile = folder / ("ours-" + std::to_string(take) + ".mp4");
        const auto grabFile = folder / ("x11grab-" + std::to_string(take) + ".mp4");
        Repeat a, b;
        if (take % 2) {
            b = x11grab(seconds, grabFile);
            a = ours(seconds, oursFile);
        } else {
            a = ours(seconds, oursFile);
            b = x11grab(seconds, grabFile);
        }
        worstOurs = std::max(worstOurs, a.longest);
        worstGrab = std::max(worstGrab, b.longest);
        oursOver += a.longest > 0.5;
        grabOver += b.longest > 0.5;
        std::filesystem::remove(oursFile);
        std::filesystem::remove(grabFile);
        std::fflush(stdout);
    }
    std::printf("%s, %d takes of %d s: longest repeated picture ours %.3f s, x11grab %.3f s (takes over 0.5 s: ours %d, "
                "x11grab %d); goal ours <= x11grab: %s\n",
                busy ? "busy" : "quiet", takes, seconds, worstOurs, worstGrab, oursOver, grabOver,
                worstOurs <= worstGrab ? "met" : "missed");
    endChild(painter);
    endChild(hogs);
    std::filesystem::remove_all(folder);
    return 0;
}
