// Joining a ten-minute take of two five-minute segments (1280x720, 30 fps, one AAC track) in
// the two forms the join can take: the video re-encoded through the filter graph against the
// video copied with only the audio encoded. Both outputs are checked for the summed length
// and one audio track. Limit the cores with taskset; ffmpeg uses all it sees.
// Usage: bench_recording_join [folder (default ./bench-recording-join)] [segment seconds (default 300)]
#include "Kestrova/recording/takes/join_command.h"
#include "Kestrova/recording/takes/segment_media.h"

#include "kestrova_base/processes/process_runner.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kestrova;
using namespace kestrova::app;

namespace {

bool run(const fs::path& program, const std::vector<std::string>& args)
{
    base::ProcessRunner runner;
    const auto result = runner.runCapturing(program, args, {});
    if (!result || result->exitCode != 0) {
        std::fprintf(stderr, "%s failed: %s\n", program.c_str(), result ? result->stderrTail.c_str() : "not started");
        return false;
    }
    return true;
}

bool makeSegment(const engine::Tools& tools, const fs::path& file, double seconds, double audioDelay)
{
    const std::string length = std::to_string(seconds);
    // As the recorder writes them: libx264 veryfast, AAC 160k at 48 kHz, time scale 600.
    return run(tools.ffmpeg, {"-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "testsrc2=size=1280x720:rate=30:duration=" + length, "-itsoffset",
                              std::to_string(audioDelay), "-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds - audioDelay),
                              "-map", "0", "-map", "1", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                              "-c:a", "aac", "-b:a", "160k", "-ar", "48000", "-video_track_timescale", "600", "-f",
                              "mp4", file.string()});
}

} // namespace

int main(int argc, char** argv)
{
    const fs::path folder = fs::absolute(argc > 1 ? argv[1] : "bench-recording-join");
    const double seconds = argc > 2 ? std::atof(argv[2]) : 300;
    const engine::Tools tools{"/usr/bin/ffmpeg", "/usr/bin/ffprobe", "/usr/bin/gifsicle", std::nullopt};
    fs::remove_all(folder);
    fs::create_directories(folder);

    JoinPlan plan;
    for (int k = 0; k < 2; ++k) {
        const fs::path file = folder / ("segment-0000" + std::to_string(k) + ".mp4");
        if (!makeSegment(tools, file, seconds, k == 1 ? 0.5 : 0))
            return 1;
        const auto media = probeSegment(file, tools, {});
        if (!media)
            return 1;
        plan.segments.push_back({file, media->video.start.value_or(0), *media->video.duration, media->audio});
    }
    plan.audioTracks = 1;
    plan.concatList = folder / ".joined.ffconcat";
    const double total = plan.segments[0].videoDuration + plan.segments[1].videoDuration;

    std::printf("take: 2 x %.0f s, 1280x720 30 fps, one AAC track\n", seconds);
    for (const auto form : {JoinVideo::reencode, JoinVideo::copy}) {
        const char* name = form == JoinVideo::copy ? "video copied, audio encoded" : "video re-encoded";
        plan.output = folder / (form == JoinVideo::copy ? "joined-copy.mp4" : "joined-reencode.mp4");
        if (form == JoinVideo::copy) {
            FILE* list = std::fopen(plan.concatList.c_str(), "w");
            std::fputs(concatListText(plan).c_str(), list);
            std::fclose(list);
        }
        const auto start = std::chrono::steady_clock::now();
        if (!run(tools.ffmpeg, joinArguments(plan, form)))
            return 1;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto joined = probeSegment(plan.output, tools, {});
        if (!joined)
            return 1;
        const auto length = checkSegment(*joined, total, 1.0 / 30 + 0.000001, 1);
        std::printf("%-28s %8.1f s  length %.3f s (expected %.3f, %s)  audio tracks %zu  size %.1f MiB\n", name,
                    elapsed, joined->video.duration.value_or(NAN), total, length ? "within a frame" : "OFF",
                    joined->audio.size(), static_cast<double>(fs::file_size(plan.output)) / 1048576.0);
    }
    return 0;
}
