// Screen capture by hand: enumeration time with 200 windows; a still display recorded (the
// capture process's own CPU); then, while a child process keeps a window over the whole display
// moving at 60 Hz (every tick a new screen to read and encode), the whole display captured into
// a segment (capture + writer + ffmpeg) at 30 fps, ffmpeg's own x11grab at 30 fps right after
// it (the pair shares the same minutes), ours at 60 fps, and a 640×360 area for twice as long,
// again paired with x11grab of the same area. The painting child is reaped only at the end, so
// its CPU counts in no phase.
//   bench_screen_capture [seconds=30] [busy|-] [ours]   (needs $DISPLAY, e.g. under xvfb-run -s "-screen 0 1920x1080x24")
// With "ours", only our moving display take and the area take run, and their files are read
// back after both (for a load of limited length).
// With "busy", `stress-ng --cpu $(nproc)` at nice 0 keeps every core the process may use busy
// throughout (under taskset, only those; it stops itself after the run's length).
// Goal, quiet: ≥ 29.5 fps at 1080p30, CPU ≤ 1.0 × x11grab's, a still screen ≤ 0.1 core for the
// capture process; busy: every take saved, ≥ 25 fps at 1080p30, ≥ 29 fps for the area;
// enumeration < 10 ms.
#include "bench/recording/bench_display.h"
#include "Kestrova/recording/capture/recording_capture.h"
#include "Kestrova/recording/capture/x11_shareable_content.h"

#include <sched.h>
#include <sys/resource.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace kestrova::app;
using kestrova::bench::capture;
using kestrova::bench::endChild;
using kestrova::bench::openDisplay;

namespace {

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double packetsPerSecond(const std::filesystem::path& file)
{
    const std::string packets = capture("ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '"
                                        + file.string() + "'");
    const std::string duration = capture("ffprobe -v error -select_streams v -show_entries format=duration -of csv=p=0 '"
                                         + file.string() + "'");
    const double d = std::atof(duration.c_str());
    return d > 0 ? std::atof(packets.c_str()) / d : 0;
}

// Frames per second that show a picture other than the one before (a frame given the last
// picture again while the encoder was behind shows the same).
double distinctPerSecond(const std::filesystem::path& file)
{
    const std::string sums = capture("ffmpeg -v error -i '" + file.string() + "' -map 0:v -f framemd5 - 2>/dev/null");
    std::string last;
    int distinct = 0;
    std::size_t at = 0;
    while (at < sums.size()) {
        const std::size_t end = std::min(sums.find('\n', at), sums.size());
        const std::string line = sums.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == '#') continue;
        const std::string md5 = line.substr(line.rfind(',') + 1);
        if (md5 != last) ++distinct;
        last = md5;
    }
    const std::string duration = capture("ffprobe -v error -select_streams v -show_entries format=duration -of csv=p=0 '"
                                         + file.string() + "'");
    const double d = std::atof(duration.c_str());
    return d > 0 ? distinct / d : 0;
}

// Runs in the child: bands of colour sliding sideways and a square crossing the display.
[[noreturn]] void paintMovingPicture()
{
    auto connection = openDisplay();
    xcb_connection_t* c = connection->get();
    xcb_screen_t* screen = connection->screen();
    const xcb_window_t window = kestrova::bench::fullScreenWindow(*connection);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);
    const int width = screen->width_in_pixels, height = screen->height_in_pixels;
    for (int frame = 0;; ++frame) {
        for (int band = 0; band < 16; ++band) {
            const std::uint32_t colour = static_cast<std::uint32_t>((band * 40 + frame * 3) % 256) << 16
                                         | static_cast<std::uint32_t>((band * 90 + frame) % 256) << 8
                                         | static_cast<std::uint32_t>((band * 15 + frame * 7) % 256);
            xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
            const xcb_rectangle_t r{static_cast<std::int16_t>((band * width / 16 + frame * 8) % width), 0,
                                    static_cast<std::uint16_t>(width / 16 + 1), static_cast<std::uint16_t>(height)};
            xcb_poly_fill_rectangle(c, window, gc, 1, &r);
        }
        const std::uint32_t white = 0xffffff;
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &white);
        const xcb_rectangle_t square{static_cast<std::int16_t>(frame * 12 % (width - 200)),
                                     static_cast<std::int16_t>(frame * 5 % (height - 200)), 200, 200};
        xcb_poly_fill_rectangle(c, window, gc, 1, &square);
        // A round trip: drawing never runs ahead of the server.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        std::this_thread::sleep_for(std::chrono::microseconds(16667));
    }
}

void enumeration()
{
    auto connection = openDisplay();
    xcb_connection_t* c = connection->get();
    std::vector<xcb_window_t> windows;
    for (int i = 0; i < 200; ++i) {
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, connection->root(), static_cast<std::int16_t>(i * 3),
                          static_cast<std::int16_t>(i * 2), 100, 80, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(c, w);
        windows.push_back(w);
    }
    xcb_flush(c);
    std::vector<double> ms;
    for (int run = 0; run < 20; ++run) {
        const auto start = std::chrono::steady_clock::now();
        auto content = loadX11ShareableContent(*connection);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!content || content->windows.size() < 200) std::printf("enumeration incomplete\n");
    }
    std::sort(ms.begin(), ms.end());
    std::printf("enumeration, 200 windows: median %.2f ms, worst %.2f ms (goal < 10 ms)\n", ms[ms.size() / 2], ms.back());
    for (xcb_window_t w : windows) xcb_destroy_window(c, w);
    xcb_flush(c);
}

struct Take {
    int fps = 30;
    int seconds = 30;
    std::optional<RecordingRect> area; // the whole first display without
    const char* name = "display";
};

std::vector<std::function<void()>> pendingReports;
bool deferReports = false;

void reportPending()
{
    for (const auto& report : pendingReports) report();
    pendingReports.clear();
    std::fflush(stdout);
}

void ours(const Take& take, const std::filesystem::path& folder)
{
    auto connection = openDisplay();
    auto content = loadX11ShareableContent(*connection);
    if (!content || content->displays.empty()) {
        std::printf("ours, %s at %d fps: no display to record\n", take.name, take.fps);
        return;
    }
    RecordingCaptureRequest request;
    request.target.mode = take.area ? RecordingMode::area : RecordingMode::display;
    request.target.displayID = content->displays.front().displayID;
    request.target.area = take.area;
    request.preferences.framesPerSecond = take.fps;
    request.url = folder / ("ours-" + std::string(take.name) + "-" + std::to_string(take.fps) + ".mp4");
    RecordingCapture::Services services;
    services.ffmpeg = "/usr/bin/ffmpeg";
    const double selfBefore = cpuSeconds(RUSAGE_SELF);
    const double before = selfBefore + cpuSeconds(RUSAGE_CHILDREN);
    auto made = RecordingCapture::make(request, services);
    if (!made) {
        std::printf("ours, %s at %d fps: %s\n", take.name, take.fps, describeRecordingFailure(made.error()).c_str());
        return;
    }
    // When the capture ends on its own (the encoder fell behind), and what it said.
    const auto begin = std::chrono::steady_clock::now();
    auto interruptedAfter = std::make_shared<std::atomic<double>>(-1.0);
    (*made)->setOnInterruption([begin, interruptedAfter](const std::string&) {
        *interruptedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    });
    if (auto started = (*made)->start(); !started) {
        std::printf("ours, %s at %d fps: %s\n", take.name, take.fps, describeRecordingFailure(started.error()).c_str());
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(take.seconds));
    auto stopped = (*made)->stop();
    made->reset();
    const double self = cpuSeconds(RUSAGE_SELF) - selfBefore;
    const double cpu = cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN) - before;
    char line[512];
    std::snprintf(line, sizeof line, "ours, %s at %d fps, %d s: %s, CPU %.2f s (capture %.2f s = %.3f core, ffmpeg %.2f s)",
                  take.name, take.fps, take.seconds, stopped ? "saved" : describeRecordingFailure(stopped.error()).c_str(),
                  cpu, self, self / take.seconds, cpu - self);
    std::string ended;
    if (*interruptedAfter >= 0) ended = " (ended on its own after " + std::to_string(interruptedAfter->load()) + " s)";
    // The file is read back (a full decode) only when the run's load may be over.
    pendingReports.push_back([line = std::string(line), ended, file = request.url] {
        std::printf("%s, %.1f fps delivered (%.1f distinct pictures a second)%s\n", line.c_str(), packetsPerSecond(file),
                    distinctPerSecond(file), ended.c_str());
    });
    if (!deferReports) reportPending();
}

double x11grab(const Take& take, const std::filesystem::path& folder)
{
    const char* display = std::getenv("DISPLAY");
    const std::filesystem::path out = folder / ("x11grab-" + std::string(take.name) + ".mp4");
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    auto number = [](double v) { return std::to_string(static_cast<long long>(v)); };
    const std::string size = take.area ? number(take.area->width) + "x" + number(take.area->height) : "1920x1080";
    const std::string offset = take.area ? "+" + number(take.area->x) + "," + number(take.area->y) : "";
    // -stats only adds the progress line, whose dup= and drop= counts tell how many of the
    // file's constant 30 fps ffmpeg made up from repeated grabs.
    const std::string command = "ffmpeg -hide_banner -loglevel error -stats -nostdin -y -f x11grab -framerate 30 -video_size "
                                + size + " -i " + std::string(display ? display : ":0") + offset + " -t "
                                + std::to_string(take.seconds) + " -c:v libx264 -preset veryfast '" + out.string() + "' 2>&1";
    const std::string progress = capture(command);
    const double cpu = cpuSeconds(RUSAGE_CHILDREN) - before;
    auto last = [&](const std::string& key) {
        const auto at = progress.rfind(key);
        return at == std::string::npos ? std::string("?") : std::to_string(std::atol(progress.c_str() + at + key.size()));
    };
    std::printf("ffmpeg x11grab, %s at 30 fps, %d s: CPU %.2f s, %.1f fps delivered (dup=%s drop=%s)\n", take.name,
                take.seconds, cpu, packetsPerSecond(out), last("dup=").c_str(), last("drop=").c_str());
    return cpu;
}

// The cores this process may run on (as `nproc` counts them): under taskset fewer than the
// machine has, which hardware_concurrency ignores.
int allowedCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::max(1, CPU_COUNT(&set));
}

// Every core this process may use kept busy by CPU-bound processes for `seconds` (they inherit
// its affinity), then they stop by themselves.
pid_t busyCores(int seconds)
{
    const std::string cpus = std::to_string(allowedCores());
    const std::string timeout = std::to_string(seconds) + "s";
    const char* argv[] = {"stress-ng", "--cpu", cpus.c_str(), "--timeout", timeout.c_str(), "--quiet", nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "stress-ng", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
        std::printf("stress-ng could not start\n");
        std::exit(1);
    }
    std::printf("every core busy: stress-ng --cpu %s\n", cpus.c_str());
    return pid;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const bool busy = argc > 2 && std::string(argv[2]) == "busy";
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("kestrova-capture-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto keepAlive = openDisplay();
    // "ours": only our moving 1080p30 display and area takes, for a load of limited length.
    const bool oursOnly = argc > 3 && std::string(argv[3]) == "ours";
    deferReports = oursOnly;
    const pid_t hogs = busy ? busyCores(9 * seconds + 120) : -1;
    if (!oursOnly) {
        enumeration();
        ours({.fps = 30, .seconds = seconds, .area = std::nullopt, .name = "still display"}, folder);
    }
    const pid_t painter = fork();
    if (painter == 0) paintMovingPicture();
    const Take display{.fps = 30, .seconds = seconds, .area = std::nullopt, .name = "display"};
    ours(display, folder);
    if (!oursOnly) {
        x11grab(display, folder);
        ours({.fps = 60, .seconds = seconds, .area = std::nullopt, .name = "display"}, folder);
    }
    const Take area{.fps = 30, .seconds = 2 * seconds, .area = RecordingRect{320, 180, 640, 360}, .name = "area 640x360"};
    ours(area, folder);
    if (!oursOnly) x11grab(area, folder);
    reportPending();
    endChild(painter);
    endChild(hogs);
    std::filesystem::remove_all(folder);
    return 0;
}
