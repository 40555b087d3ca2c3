// Publishing a 1 GiB partial on one volume: the link path (goal < 10 ms) and the staged
// copy (goal ≤ 1.2× cp of the same file). Usage: bench_publication [folder on an ext4 volume]
#include "converter_engine/publication.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

extern char** environ;

namespace fs = std::filesystem;
using namespace kestrova::engine;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

void writePartial(const fs::path& path, std::size_t mib)
{
    std::ofstream out(path, std::ios::binary);
    std::string block(kMiB, '\0');
    for (std::size_t i = 0; i < mib; ++i) {
        for (std::size_t j = 0; j < block.size(); j += 4096)
            block[j] = static_cast<char>(i + j);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    out.flush();
    ::sync();
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double timeCp(const fs::path& from, const fs::path& to, bool flush)
{
    const char* argv[] = {"cp", from.c_str(), to.c_str(), nullptr};
    auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // cp leaves its data to the page cache; the staged copy fsyncs, so cp is timed with a sync too.
    int fd = flush ? ::open(to.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return secondsSince(start);
}

} // namespace

int main(int argc, char** argv)
{
    fs::path base = argc > 1 ? fs::path(argv[1]) : fs::current_path() / "bench-publication";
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

    writePartial(partial, 1024);
    auto start = std::chrono::steady_clock::now();
    auto linked = publishUnderFreeName(request);
    double linkSeconds = secondsSince(start);
    if (!linked) {
        std::fprintf(stderr, "link path failed: %s\n", linked.error().stderrTail.c_str());
        return 1;
    }

    const fs::path reference = linked->string();

    // The staged copy, best of three (a fresh partial each time), against cp of the same data.
    request.options.clone = [](int, int, const std::string&) { return EXDEV; };
    double copySeconds = 1e9;
    for (int run = 0; run < 3; ++run) {
        writePartial(partial, 1024);
        start = std::chrono::steady_clock::now();
        auto copied = publishUnderFreeName(request);
        copySeconds = std::min(copySeconds, secondsSince(start));
        if (!copied) {
            std::fprintf(stderr, "staged copy failed: %s\n", copied.error().stderrTail.c_str());
            return 1;
        }
        fs::remove(*copied);
    }
    double cpSeconds = 1e9;
    double cpUnflushedSeconds = 1e9;
    for (int run = 0; run < 3; ++run) {
        cpSeconds = std::min(cpSeconds, timeCp(reference, base / "cp-copy.mp4", true));
        fs::remove(base / "cp-copy.mp4");
        ::sync();
        cpUnflushedSeconds = std::min(cpUnflushedSeconds, timeCp(reference, base / "cp-copy.mp4", false));
        fs::remove(base / "cp-copy.mp4");
        ::sync();
    }

    std::printf("link path:   %.3f ms (goal < 10 ms)\n", linkSeconds * 1000);
    std::printf("staged copy: %.3f s\n", copySeconds);
    std::printf("cp + fsync:  %.3f s\n", cpSeconds);
    std::printf("ratio:       %.2f (goal <= 1.20)\n", cpSeconds > 0 ? copySeconds / cpSeconds : 0.0);
    // Plain cp leaves its data in the page cache, so it is shown but not the measure.
    std::printf("cp alone:    %.3f s (not durable)\n", cpUnflushedSeconds);
    fs::remove_all(destination);
    fs::remove_all(staging);
    fs::remove_all(workRoot);
    fs::remove(base / "cp-copy.mp4");
    fs::remove(source);
    return 0;
}
