// Publishing a 1 GiB partial on one volume: the link path (goal < 10 ms) on a flushed partial
// and on a freshly written, unflushed one (the link fsyncs first, so that figure is mostly the
// flush), and the staged copy against cp + fsync of the same file (goal ≤ 1.2), as the median
// of paired runs. Usage: bench_publication [runs (default 5)] [folder on an ext4 volume]
#include "bench/bench_measure.h"
#include "converter_engine/publication.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kestrova::engine;
using namespace kestrova::bench;

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    fs::path base = argc > 2 ? fs::path(argv[2]) : fs::current_path() / "bench-publication";
    fs::create_directories(base);
    const fs::path destination = base / "out";
    const fs::path staging = base / "staging";
    const fs::path workRoot = base / "work";
    for (const auto& folder : {destination, staging, workRoot}) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all);
    }
    const fs::path partial = staging / ".converting-BENCH000-clip.mp4";
    const fs::path source = base / "clip.mov";
    std::ofstream(source) << "source";

    PublicationRequest request{partial, source, "", "mp4", destination, {}, nullptr, {}};
    request.options.workRoot = workRoot;

    // The link path on a partial already on disk, then on one still in the page cache.
    double linkSeconds = 0;
    double unflushedLinkSeconds = 0;
    fs::path reference;
    for (bool flushed : {true, false}) {
        writeMebibytes(partial, 1024, flushed);
        auto start = std::chrono::steady_clock::now();
        auto linked = publishUnderFreeName(request);
        (flushed ? linkSeconds : unflushedLinkSeconds) = secondsSince(start);
        if (!linked) {
            std::fprintf(stderr, "link path failed: %s\n", linked.error().stderrTail.c_str());
            return 1;
        }
        if (flushed)
            reference = *linked;
        else
            fs::remove(*linked);
    }

    // The staged copy against cp + fsync of the same data, run by run (a fresh partial each time).
    request.options.clone = [](int, int, const std::string&) { return EXDEV; };
    std::vector<double> copyTimes;
    std::vector<double> cpTimes;
    std::vector<double> ratios;
    for (int run = 0; run < runs; ++run) {
        writeMebibytes(partial, 1024);
        auto start = std::chrono::steady_clock::now();
        auto copied = publishUnderFreeName(request);
        copyTimes.push_back(secondsSince(start));
        if (!copied) {
            std::fprintf(stderr, "staged copy failed: %s\n", copied.error().stderrTail.c_str());
            return 1;
        }
        fs::remove(*copied);
        ::sync();
        cpTimes.push_back(timeCp(reference, base / "cp-copy.mp4"));
        fs::remove(base / "cp-copy.mp4");
        ::sync();
        ratios.push_back(cpTimes.back() > 0 ? copyTimes.back() / cpTimes.back() : 0.0);
    }

    std::printf("link path, flushed partial:    %.3f ms (goal < 10 ms)\n", linkSeconds * 1000);
    std::printf("link path, unflushed partial:  %.3f ms (the link's fsync writes the 1 GiB first)\n",
                unflushedLinkSeconds * 1000);
    std::printf("staged copy:  %.3f s (median of %d)\n", median(copyTimes), runs);
    std::printf("cp + fsync:   %.3f s (median of %d)\n", median(cpTimes), runs);
    std::printf("ratio:        %.2f (median of paired runs; goal <= 1.20)\n", median(ratios));
    fs::remove_all(destination);
    fs::remove_all(staging);
    fs::remove_all(workRoot);
    fs::remove(source);
    return 0;
}
