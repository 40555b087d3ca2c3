// Screen capture by hand: enumeration time with 200 windows, and a whole display captured into
// a segment (capture + writer + ffmpeg) at 30 and 60 fps against ffmpeg's own x11grab at 30 fps
// on the same display: CPU seconds and delivered frames per second. While they record, a child
// process keeps a window over the whole display moving at 60 Hz, so every tick has a new screen
// to read and encode (a still screen would flatter ours, which reads it only when it changes);
// the child is reaped only at the end, so its CPU counts in no phase.
//   bench_screen_capture [seconds=30]     (needs $DISPLAY, e.g. under xvfb-run -s "-screen 0 1920x1080x24")
// Goal: CPU ≤ 1.2 × x11grab's, ≥ 29 fps delivered at 30; enumeration < 10 ms.
#include "Kestrova/recording/capture/recording_capture.h"
#include "Kestrova/recording/capture/x11_shareable_content.h"

#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace kestrova::app;

namespace {

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string capture(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    return out;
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

// Xvfb resets when its last client leaves and refuses connections meanwhile: every phase opens
// through this, and main keeps one connection open throughout so no phase meets a reset.
std::unique_ptr<X11Connection> openDisplay()
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto connection = X11Connection::open();
        if (connection) return std::move(*connection);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::printf("no display\n");
    std::exit(1);
}

// Runs in the child: bands of colour sliding sideways and a square crossing the display.
[[noreturn]] void paintMovingPicture()
{
    auto connection = openDisplay();
    xcb_connection_t* c = connection->get();
    xcb_screen_t* screen = connection->screen();
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t overrideRedirect = 1;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
    xcb_map_window(c, window);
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

void ours(int fps, int seconds, const std::filesystem::path& folder)
{
    auto connection = openDisplay();
    auto content = loadX11ShareableContent(*connection);
    if (!content || content->displays.empty()) {
        std::printf("ours at %d fps: no display to record\n", fps);
        return;
    }
    RecordingCaptureRequest request;
    request.target.mode = RecordingMode::display;
    request.target.displayID = content->displays.front().displayID;
    request.preferences.framesPerSecond = fps;
    request.url = folder / ("ours-" + std::to_string(fps) + ".mp4");
    RecordingCapture::Services services;
    services.ffmpeg = "/usr/bin/ffmpeg";
    const double selfBefore = cpuSeconds(RUSAGE_SELF);
    const double before = selfBefore + cpuSeconds(RUSAGE_CHILDREN);
    auto made = RecordingCapture::make(request, services);
    if (!made) {
        std::printf("ours at %d fps: %s\n", fps, describeRecordingFailure(made.error()).c_str());
        return;
    }
    // When the capture ends on its own (the encoder fell half a second behind), and what it said.
    const auto begin = std::chrono::steady_clock::now();
    auto interruptedAfter = std::make_shared<std::atomic<double>>(-1.0);
    (*made)->setOnInterruption([begin, interruptedAfter](const std::string&) {
        *interruptedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    });
    if (auto started = (*made)->start(); !started) {
        std::printf("ours at %d fps: %s\n", fps, describeRecordingFailure(started.error()).c_str());
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    auto stopped = (*made)->stop();
    made->reset();
    const double self = cpuSeconds(RUSAGE_SELF) - selfBefore;
    const double cpu = cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN) - before;
    std::printf("ours at %d fps: %s, CPU %.2f s (capture %.2f s, ffmpeg %.2f s), %.1f fps delivered", fps,
                stopped ? "finished" : describeRecordingFailure(stopped.error()).c_str(), cpu, self, cpu - self,
                packetsPerSecond(request.url));
    if (*interruptedAfter >= 0) std::printf(" (ended on its own after %.1f s)", interruptedAfter->load());
    std::printf("\n");
}

double x11grab(int seconds, const std::filesystem::path& folder)
{
    const char* display = std::getenv("DISPLAY");
    const std::filesystem::path out = folder / "x11grab.mp4";
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    // -stats only adds the progress line, whose dup= and drop= counts tell how many of the
    // file's constant 30 fps ffmpeg made up from repeated grabs.
    const std::string command = "ffmpeg -hide_banner -loglevel error -stats -nostdin -y -f x11grab -framerate 30 -video_size 1920x1080 -i "
                                + std::string(display ? display : ":0") + " -t " + std::to_string(seconds)
                                + " -c:v libx264 -preset veryfast '" + out.string() + "' 2>&1";
    const std::string progress = capture(command);
    const double cpu = cpuSeconds(RUSAGE_CHILDREN) - before;
    auto last = [&](const std::string& key) {
        const auto at = progress.rfind(key);
        return at == std::string::npos ? std::string("?") : std::to_string(std::atol(progress.c_str() + at + key.size()));
    };
    std::printf("ffmpeg x11grab at 30 fps: CPU %.2f s, %.1f fps delivered (dup=%s drop=%s)\n", cpu, packetsPerSecond(out),
                last("dup=").c_str(), last("drop=").c_str());
    return cpu;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("kestrova-capture-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto keepAlive = openDisplay();
    enumeration();
    const pid_t painter = fork();
    if (painter == 0) paintMovingPicture();
    ours(30, seconds, folder);
    x11grab(seconds, folder);
    ours(60, seconds, folder);
    if (painter > 0) {
        kill(painter, SIGTERM);
        waitpid(painter, nullptr, 0);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
