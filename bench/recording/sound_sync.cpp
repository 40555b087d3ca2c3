// How far a take's sound lies from its picture after the recording app was held (SIGSTOP, then
// SIGCONT), ours against ffmpeg's x11grab with its pulse input. A child flashes a square at the
// display's top left once a second and at the same moment plays a beep into a private sound
// server's null sink, whose monitor both record as the system's sound. Second k's flash has one
// of four greys and its beep one of four pitches (k mod 4), so a sound up to 3.5 s late is still
// paired with its own flash. Each take records the whole 1920×1080 display at 30 fps for
// `seconds`, with the recorder held for 1.5 s and then 3 s from 4 s into the take. It prints each
// take's offsets (beep minus flash in the file) before the hold and after it, and how much later
// than the picture the sound track ends; then, over all takes, the largest change of a take's
// median offset across the hold. The offset before the hold is the beeper's own playback
// latency (about a quarter second through pacat), the same for both recorders.
//   bench_sound_sync [takes=2] [seconds=12] [quiet|busy]   (needs $DISPLAY: xvfb-run -s "-screen 0 1920x1080x24")
// With "busy", `stress-ng --cpu $(nproc)` keeps every core busy throughout.
// Goal: after the hold the offset stays within two frames (66 ms) of the offset before it, and
// the sound track ends with the picture.
#include "bench/recording/bench_display.h"
#include "Kestrova/recording/capture/pulse_audio_capture.h"
#include "Kestrova/recording/capture/recording_capture.h"
#include "Kestrova/recording/capture/x11_shareable_content.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

using namespace kestrova::app;
using kestrova::bench::capture;
using kestrova::bench::endChild;
using kestrova::bench::openDisplay;

namespace {

constexpr int kSquare = 128;
constexpr int kRate = 48000;
constexpr double kHoldAt = 4.0;
constexpr double kTwoFrames = 2.0 / 30;
constexpr int kGreys[4] = {64, 112, 160, 208};
constexpr double kPitches[4] = {500, 1000, 1500, 2000};

pid_t spawn(std::vector<std::string> arguments, bool quiet = true)
{
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// A sound server of the benchmark's own with a null sink "speakers"; ready once it answers.
pid_t startSoundServer(const std::filesystem::path& folder, const std::string& server)
{
    std::filesystem::create_directories(folder / "home");
    std::filesystem::create_directories(folder / "run");
    setenv("HOME", (folder / "home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    const pid_t pid = spawn({"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=true",
                             "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + (folder / "native").string(),
                             "-L", "module-null-sink sink_name=speakers rate=48000"});
    for (int attempt = 0; attempt < 200 && !listPulseMicrophones(server); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (pid <= 0 || !listPulseMicrophones(server)) {
        std::printf("the sound server did not start\n");
        std::exit(1);
    }
    return pid;
}

// The flashes and beeps, both on one 10 ms schedule: a flash and its beep start together and
// last 150 ms.
[[noreturn]] void flashAndBeep(const std::string& server)
{
    auto connection = openDisplay();
    xcb_connection_t* c = connection->get();
    xcb_screen_t* screen = connection->screen();
    const xcb_window_t back = kestrova::bench::fullScreenWindow(*connection);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, back, 0, nullptr);
    auto fill = [&](std::uint32_t grey, int width, int height) {
        const std::uint32_t colour = grey * 0x010101u;
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t r{0, 0, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
        xcb_poly_fill_rectangle(c, back, gc, 1, &r);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    };
    fill(0, screen->width_in_pixels, screen->height_in_pixels);
    FILE* player = popen(("pacat --server=" + server
                          + " --device=speakers --raw --format=float32le --rate=48000 --channels=1 --latency-msec=20")
                             .c_str(),
                         "w");
    if (!player) std::_Exit(1);
    std::vector<float> block(kRate / 100);
    std::int64_t sample = 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t tick = 0;; ++tick) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * tick));
        const auto second = tick / 100, phase = tick % 100;
        if (phase == 0) fill(static_cast<std::uint32_t>(kGreys[second % 4]), kSquare, kSquare);
        if (phase == 15) fill(0, kSquare, kSquare);
        for (float& x : block) {
            const double t = double(sample++) / kRate;
            x = phase < 15 ? static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * kPitches[second % 4] * t)) : 0.0f;
        }
        std::fwrite(block.data(), sizeof(float), block.size(), player);
        std::fflush(player);
    }
}

// Holds `target` with SIGSTOP for `hold` seconds from `at` seconds from now.
pid_t holdLater(pid_t target, double at, double hold)
{
    const pid_t pid = fork();
    if (pid != 0) return pid;
    auto pause = [](double seconds) {
        timespec t{static_cast<time_t>(seconds), static_cast<long>((seconds - std::floor(seconds)) * 1e9)};
        while (nanosleep(&t, &t) != 0) {}
    };
    pause(at);
    kill(target, SIGSTOP);
    pause(hold);
    kill(target, SIGCONT);
    _exit(0);
}

struct Onset {
    double time;
    int which; // k mod 4
};

// Where each flash begins in the file, with its grey.
std::vector<Onset> flashes(const std::filesystem::path& file)
{
    const std::string lines = capture("ffmpeg -v error -i '" + file.string() + "' -map 0:v -fps_mode passthrough -vf 'crop="
                                      + std::to_string(kSquare) + ":" + std::to_string(kSquare)
                                      + ":0:0,signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-' -f null - 2>/dev/null");
    std::vector<Onset> onsets;
    double pts = 0, previous = 255;
    for (std::size_t at = 0; at < lines.size();) {
        const std::size_t end = std::min(lines.find('\n', at), lines.size());
        const std::string line = lines.substr(at, end - at);
        at = end + 1;
        if (const auto p = line.find("pts_time:"); p != std::string::npos) pts = std::atof(line.c_str() + p + 9);
        if (const auto p = line.find("YAVG="); p != std::string::npos) {
            const double y = std::atof(line.c_str() + p + 5);
            if (previous < 40 && y >= 40) {
                int which = 0;
                for (int i = 1; i < 4; ++i)
                    if (std::abs(y - (16 + kGreys[i] * 219.0 / 255)) < std::abs(y - (16 + kGreys[which] * 219.0 / 255)))
                        which = i;
                onsets.push_back({pts, which});
            }
            previous = y;
        }
    }
    return onsets;
}

// Where each beep begins in the file, with its pitch; samples are placed by their timestamps.
std::vector<Onset> beeps(const std::filesystem::path& file)
{
    std::vector<float> samples;
    if (FILE* pipe = popen(("ffmpeg -v error -i '" + file.string()
                            + "' -map 0:a -af aresample=async=1:first_pts=0 -ac 1 -ar 48000 -f f32le - 2>/dev/null")
                               .c_str(),
                           "r")) {
        float buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, sizeof(float), 4096, pipe)) > 0;) samples.insert(samples.end(), buffer, buffer + n);
        pclose(pipe);
    }
    constexpr std::size_t kWindow = kRate / 200;
    std::vector<Onset> onsets;
    std::size_t quietSince = 0;
    for (std::size_t i = 0; i + kRate / 50 < samples.size(); i += kWindow) {
        double sum = 0;
        for (std::size_t j = i; j < i + kWindow; ++j) sum += double(samples[j]) * samples[j];
        const double rms = std::sqrt(sum / kWindow);
        if (rms < 0.05) {
            if (!quietSince) quietSince = i + 1;
            continue;
        }
        if (rms < 0.1 || !quietSince || i + 1 - quietSince < kRate / 10) continue;
        quietSince = 0;
        // The onset within the window, then the pitch over the next 20 ms.
        std::size_t first = i;
        while (first < i + kWindow && std::abs(samples[first]) < 0.1) ++first;
        int which = 0;
        double best = -1;
        for (int k = 0; k < 4; ++k) {
            const double w = 2 * std::numbers::pi * kPitches[k] / kRate;
            double s1 = 0, s2 = 0;
            for (std::size_t j = first; j < first + kRate / 50; ++j) {
                const double s = samples[j] + 2 * std::cos(w) * s1 - s2;
                s2 = s1;
                s1 = s;
            }
            const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
            if (power > best) best = power, which = k;
        }
        onsets.push_back({double(first) / kRate, which});
    }
    return onsets;
}

// The end of each stream in the file: (video, audio) in seconds.
std::pair<double, double> streamEnds(const std::filesystem::path& file)
{
    const std::string lines = capture("ffprobe -v error -show_entries stream=codec_type,start_time,duration -of csv=p=0 '"
                                      + file.string() + "' 2>/dev/null");
    double video = 0, audio = 0;
    for (std::size_t at = 0; at < lines.size();) {
        const std::size_t end = std::min(lines.find('\n', at), lines.size());
        const std::string line = lines.substr(at, end - at);
        at = end + 1;
        const auto first = line.find(','), second = line.find(',', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const double streamEnd = std::atof(line.c_str() + first + 1) + std::atof(line.c_str() + second + 1);
        (line.rfind("video", 0) == 0 ? video : audio) = streamEnd;
    }
    return {video, audio};
}

struct Sync {
    std::vector<double> before, after; // beep minus flash, seconds
    double endsLater = 0;              // the sound track's end minus the picture's
};

Sync measure(const std::filesystem::path& file, double hold)
{
    const auto video = flashes(file);
    const auto audio = beeps(file);
    Sync sync;
    for (const Onset& flash : video) {
        const auto beep = std::find_if(audio.begin(), audio.end(), [&](const Onset& b) {
            return b.which == flash.which && b.time > flash.time - 0.5 && b.time < flash.time + 3.5;
        });
        if (beep == audio.end()) continue;
        if (flash.time < kHoldAt - 0.5) sync.before.push_back(beep->time - flash.time);
        if (flash.time > kHoldAt + hold + 1.0) sync.after.push_back(beep->time - flash.time);
    }
    const auto [videoEnd, audioEnd] = streamEnds(file);
    sync.endsLater = audioEnd - videoEnd;
    return sync;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string describe(std::vector<double> offsets)
{
    if (offsets.empty()) return "none paired";
    std::sort(offsets.begin(), offsets.end());
    char text[96];
    std::snprintf(text, sizeof text, "%+.3f s (%+.3f to %+.3f, %zu beeps)", offsets[offsets.size() / 2], offsets.front(),
                  offsets.back(), offsets.size());
    return text;
}

bool recordOurs(int seconds, const std::filesystem::path& file, const std::string& server, double hold)
{
    auto connection = openDisplay();
    auto content = loadX11ShareableContent(*connection);
    if (!content || content->displays.empty()) return false;
    RecordingCaptureRequest request;
    request.target.mode = RecordingMode::display;
    request.target.displayID = content->displays.front().displayID;
    request.preferences.framesPerSecond = 30;
    request.preferences.systemAudio = true;
    request.url = file;
    RecordingCapture::Services services;
    services.ffmpeg = "/usr/bin/ffmpeg";
    services.pulseServer = server;
    auto made = RecordingCapture::make(request, services);
    if (!made || !(*made)->start()) return false;
    const pid_t holder = holdLater(getpid(), kHoldAt, hold);
    // Measured on the clock, which a held process keeps running on.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
    waitpid(holder, nullptr, 0);
    const bool saved = (*made)->stop().has_value();
    made->reset();
    return saved;
}

bool recordX11grab(int seconds, const std::filesystem::path& file, const std::string& server, double hold)
{
    const char* display = std::getenv("DISPLAY");
    const pid_t pid = spawn({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "x11grab", "-framerate",
                             "30", "-video_size", "1920x1080", "-i", display ? display : ":0", "-f", "pulse", "-server",
                             server, "-i", "speakers.monitor", "-t", std::to_string(seconds), "-c:v", "libx264", "-preset",
                             "veryfast", "-c:a", "aac", file.string()});
    if (pid <= 0) return false;
    const pid_t holder = holdLater(pid, kHoldAt, hold);
    int status = 0;
    waitpid(pid, &status, 0);
    waitpid(holder, nullptr, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    const int takes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
    const int seconds = argc > 2 ? std::max(10, std::atoi(argv[2])) : 12;
    const bool busy = argc > 3 && std::string(argv[3]) == "busy";
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kestrova-sound-sync-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string server = "unix:" + (folder / "native").string();
    const auto keepAlive = openDisplay();
    const pid_t sound = startSoundServer(folder, server);
    const pid_t hogs = busy ? spawn({"stress-ng", "--cpu", std::to_string(std::thread::hardware_concurrency()), "--quiet"}) : -1;
    const pid_t flasher = fork();
    if (flasher == 0) flashAndBeep(server);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf("%s, %d takes of %d s each, held from %.0f s into the take\n", busy ? "every core busy" : "quiet", takes,
                seconds, kHoldAt);
    for (const double hold : {1.5, 3.0}) {
        std::vector<double> oursAfter, grabAfter, oursShift, grabShift;
        for (int take = 0; take < takes; ++take) {
            for (const bool ours : {take % 2 == 0, take % 2 != 0}) {
                const auto file = folder / (std::string(ours ? "ours" : "x11grab") + ".mp4");
                const bool saved = ours ? recordOurs(seconds, file, server, hold) : recordX11grab(seconds, file, server, hold);
                const Sync sync = measure(file, hold);
                std::printf("  held %.1f s, %-7s %s before %s, after %s; sound ends %+.3f s after the picture\n", hold,
                            ours ? "ours:" : "x11grab:", saved ? "saved," : "NOT SAVED,", describe(sync.before).c_str(),
                            describe(sync.after).c_str(), sync.endsLater);
                std::fflush(stdout);
                (ours ? oursAfter : grabAfter).insert((ours ? oursAfter : grabAfter).end(), sync.after.begin(), sync.after.end());
                if (!sync.before.empty() && !sync.after.empty())
                    (ours ? oursShift : grabShift).push_back(median(sync.after) - median(sync.before));
                std::filesystem::remove(file);
            }
        }
        auto worst = [](const std::vector<double>& v) {
            double w = 0;
            for (double x : v) w = std::max(w, std::abs(x));
            return v.empty() ? NAN : w;
        };
        std::printf("held %.1f s: after the hold ours %s, x11grab %s; largest change of a take's median offset from "
                    "before the hold ours %.3f s, x11grab %.3f s; goal within %.3f s: %s\n",
                    hold, describe(oursAfter).c_str(), describe(grabAfter).c_str(), worst(oursShift), worst(grabShift),
                    kTwoFrames, worst(oursShift) <= kTwoFrames ? "met" : "missed");
    }
    endChild(flasher);
    endChild(hogs);
    endChild(sound);
    std::filesystem::remove_all(folder);
    return 0;
}
