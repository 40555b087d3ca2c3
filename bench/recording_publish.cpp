// Publishing a finished 1 GiB recording into its folder (staged copy, permissions, two
// fsyncs of the copy, the exclusive rename and the folder's fsync) against
// `cp --reflink=auto` + fsync of the same file, as the median of paired runs (goal <= 1.2).
// The folder must lie under folders no other user can write, e.g. in the home folder.
// Usage: bench_recording_publish [runs (default 5)] [folder (default ./bench-recording-publish)]
#include "Kestrova/recording/storage/destination_check.h"
#include "Kestrova/recording/storage/recording_publish.h"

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

extern char** environ;

namespace fs = std::filesystem;
using namespace kestrova::app;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

void writeTake(const fs::path& path, std::size_t mib)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block(kMiB, '\0');
    for (std::size_t i = 0; i < mib; ++i) {
        for (std::size_t j = 0; j < block.size(); j += 4096)
            block[j] = static_cast<char>(i + j);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    out.flush();
    ::sync();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double timeCp(const fs::path& from, const fs::path& to)
{
    const char* argv[] = {"cp", "--reflink=auto", from.c_str(), to.c_str(), nullptr};
    auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return secondsSince(start);
}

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
    writeTake(take, 1024);

    auto checked = RecordingFolders::makeCheckFolder(destination);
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
        auto done = RecordingFolders::publish(take, published, checked->identity);
        publishTimes.push_back(secondsSince(start));
        if (!done) {
            std::fprintf(stderr, "publish failed: %s\n", describe(done.error()).c_str());
            return 1;
        }
        fs::remove(published);
        ::sync();
        cpTimes.push_back(timeCp(take, destination / "cp-copy.mp4"));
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
