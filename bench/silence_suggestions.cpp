// Times silence suggestions (probe + scan) on a 60 s 1080p clip against one bare ffmpeg
// silencedetect pass over the same audio, in paired runs; prints the medians and the median of
// the pairs' ratios, and the engine's own scan arguments run bare, which shows what the probe
// and the bookkeeping add. Usage: bench_silence_suggestions [runs (default 5)] [source]
// Without a source a clip with a sine broken by three silences is generated in a temp folder.
#include "bench/bench_measure.h"
#include "converter_engine/silence_suggestions.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace kestrova;

using kestrova::bench::median;

namespace {

int run(const std::vector<std::string>& argv, bool quiet)
{
    // Flushing before fork keeps buffered stdout from being written twice, once by the parent and
    // once by the child.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        if (quiet) {
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
        }
        std::vector<char*> args;
        for (const auto& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        // execv does no PATH search, so argv[0] must be a path to the program. If the exec fails,
        // the child exits with 127.
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Returns the child's exit code, or -1 when the child ended by a signal rather than exiting.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // For an executable in <prefix>/bin, the helpers are looked up in <prefix>/libexec/kestrova.
    const fs::path helpers = fs::canonical("/proc/self/exe").parent_path().parent_path() / "libexec" / "kestrova";
    const engine::Tools tools{helpers / "ffmpeg", helpers / "ffprobe", helpers / "gifsicle", std::nullopt};

    fs::path work;
    fs::path source;
    if (argc > 2) {
        source = fs::absolute(argv[2]);
    } else {
        char pattern[] = "/tmp/bench-silence-XXXXXX";
        // mkdtemp replaces the XXXXXX in the writable pattern array with a unique suffix and
        // creates that folder.
        work = mkdtemp(pattern);
        source = work / "clip.mp4";
        std::printf("generating %s\n", source.c_str());
        // The volume filter mutes the sine from 10–14 s, 30–31 s and 45–50 s. This gives three
        // silences of 4 s, 1 s and 5 s.
        if (run({tools.ffmpeg.string(), "-v", "error", "-y", "-f", "lavfi", "-i",
                 "testsrc2=size=1920x1080:rate=30:duration=60", "-f", "lavfi", "-i",
                 "sine=frequency=440:sample_rate=48000:duration=60,volume=enable='between(t,10,14)+between(t,30,31)+"
                 "between(t,45,50)':volume=0",
                 "-c:v", "libx264", "-preset", "veryfast", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a",
                 "128k", "-shortest", source.string()},
                false)
            != 0) {
            std::fprintf(stderr, "could not generate the clip\n");
            return 1;
        }
    }

    // The bare pass below is given -35 dB and 0.5 s, the same numbers as the first two values
    // here.
    const engine::SilenceSettings settings{-35, 0.5, 0.15, 0.5};
    std::vector<double> ours, bare, scans, ratios;
    std::size_t clips = 0;
    for (int i = 0; i < runs; ++i) {
        auto started = std::chrono::steady_clock::now();
        const auto result = engine::SilenceSuggestions::analyze(source, tools, base::CancelToken(), settings);
        const double analyzed = seconds(started);
        if (!result) {
            std::fprintf(stderr, "analysis failed\n");
            return 1;
        }
        clips = result->size();
        started = std::chrono::steady_clock::now();
        // Only the first audio stream is decoded and the null muxer discards the output. Its exit
        // status is not checked.
        run({tools.ffmpeg.string(), "-hide_banner", "-nostdin", "-i", source.string(), "-map", "0:a:0", "-af",
             "silencedetect=noise=-35dB:d=0.5", "-f", "null", "-"},
            true);
        const double detected = seconds(started);
        // The engine's scan with its graph given inline rather than on standard input.
        std::vector<std::string> scan{tools.ffmpeg.string()};
        // Arguments that would read the filter script from standard input are rewritten.
        // -filter_script:a:0 becomes -af, and pipe:0 becomes the graph text built for 60 s. This
        // lets the scan run as a plain child process.
        for (auto& argument : engine::SilenceSuggestions::scanArguments(source)) {
            if (argument == "-filter_script:a:0")
                scan.push_back("-af");
            else if (argument == "pipe:0")
                scan.push_back(engine::SilenceSuggestions::scanGraph(60, settings));
            else
                scan.push_back(std::move(argument));
        }
        started = std::chrono::steady_clock::now();
        run(scan, true);
        scans.push_back(seconds(started));
        ours.push_back(analyzed);
        bare.push_back(detected);
        // The ratio is taken per pair, so the printed median of ratios can differ from the ratio
        // of the two medians.
        ratios.push_back(analyzed / detected);
        std::printf("run %d: suggestions %.3f s, bare silencedetect %.3f s, engine scan alone %.3f s\n", i + 1,
                    analyzed, detected, scans.back());
    }
    // work is set only when the clip was generated, so a source given on the command line is never
    // deleted.
    if (!work.empty())
        fs::remove_all(work);
    std::printf("%zu clips; medians: suggestions %.3f s, bare %.3f s, engine scan alone %.3f s; median ratio %.2f "
                "(goal <= 1.3)\n",
                clips, median(ours), median(bare), median(scans), median(ratios));
    return 0;
}
