// Publishing a finished 1 GiB recording into its folder (staged copy, permissions, two
// fsyncs of the copy, the exclusive rename and the folder's fsync) against
// `cp --reflink=auto` + fsync of the same file, as the median of paired runs (goal <= 1.2).
// The folder must lie under folders no other user can write, e.g. in the home folder.
// Usage: bench_recording_publish [runs (default 5)] [folder (default ./bench-recording-publish)]
#include "Kestrova/recording/storage/destination_check.h"
#include "Kestrova/recording/storage/recording_publish.h"
#include "bench/bench_measure.h"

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
using namespace kestrova::app;
using namespace kestrova::bench;

namespace {

std::string describe(const RecordingFailure& failure)
{
    return describeRecordingFailure(failure);
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::current_path() / "bench-recording-publish";
    const fs::path destination = base / "Recordings";
    const fs::path take = base / "joined.mp4";
    fs::remove_all(destination);
    fs::create_directories(destination);
    writeMebibytes(take, 1024);

    auto checked = recording_folders::makeCheckFolder(destination);
    if (!checked) {
        std::fprintf(stderr, "destination check failed: %s\n", describe(checked.error()).c_str());
        return 1;
    }

    std::vector<double> publishTimes;
    std::vector<double> cpTimes;
    std::vector<double> ratios;
    for (int run = 0; run < runs; ++run) {
        const fs::path published = destination / ("Recording " + std::to_string(run) + ".mp4");
        auto start = std::chrono::steady_clock::now();
        auto done = recording_folders::publish(take, published, checked->identity);
        publishTimes.push_back(secondsSince(start));
        if (!done) {
            std::fprintf(stderr, "publish failed: %s\n", describe(done.error()).c_str());
            return 1;
        }
        fs::remove(published);
        ::sync();
        cpTimes.push_back(timeCp(take, destination / "cp-copy.mp4", {"--reflink=auto"}));
        fs::remove(destination / "cp-copy.mp4");
        ::sync();
        ratios.push_back(cpTimes.back() > 0 ? publishTimes.back() / cpTimes.back() : 0.0);
    }

    std::printf("publish:                    %.3f s (median of %d)\n", median(publishTimes), runs);
    std::printf("cp --reflink=auto + fsync:  %.3f s (median of %d)\n", median(cpTimes), runs);
    std::printf("ratio:                      %.2f (median of paired runs; goal <= 1.20)\n", median(ratios));
    fs::remove_all(destination);
    fs::remove(take);
    return 0;
}
