// Intake of one dropped folder: identifying the drop, walking a generated tree of 29,999
// entries (the most one intake takes) and identifying each video found, against
// `find DIR -type f` on the same tree. Prints medians and their ratio. Goal: ratio <= 1.5.
#include "Kestrova/queue/folder_walker.h"
#include "Kestrova/queue/intake_identification.h"
#include "converter_engine/platform/sys_file.h"
#include "converter_engine/process_runner.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kestrova;

namespace {

constexpr int kRuns = 9;

// 100 folders of 3 subfolders each; files spread over them, one in forty a video (within the 1,000-video limit).
std::int64_t makeTree(const fs::path& root)
{
    std::int64_t entries = 0;
    std::int64_t files = 0;
    const std::int64_t target = app::kIntakeEntryLimit - 1; // the root itself counts as one
    for (int f = 0; entries < target; ++f) {
        const fs::path folder = root / ("album " + std::to_string(f));
        fs::create_directory(folder);
        ++entries;
        for (int s = 0; s < 3 && entries < target; ++s) {
            const fs::path sub = folder / ("day " + std::to_string(s));
            fs::create_directory(sub);
            ++entries;
            for (int i = 0; i < 97 && entries < target; ++i, ++files, ++entries) {
                const std::string name = "IMG_" + std::to_string(10000 + files) + (files % 40 == 0 ? ".MOV" : ".HEIC");
                auto fd = platform::openAt(AT_FDCWD, (sub / name).native(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
                if (!fd)
                    return -1;
            }
        }
    }
    return entries;
}

long long medianMicroseconds(std::vector<long long> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const fs::path parent = argc > 1 ? fs::path(argv[1]) : fs::current_path();
    std::string pattern = (parent / "kestrova-intake-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "cannot create a folder in %s\n", parent.c_str());
        return 1;
    }
    const fs::path root = pattern;
    const std::int64_t entries = makeTree(root);
    if (entries < 0) {
        std::fprintf(stderr, "cannot create the tree\n");
        fs::remove_all(root);
        return 1;
    }

    std::vector<long long> intakeSamples, findSamples;
    std::size_t videos = 0;
    for (int run = 0; run < kRuns; ++run) {
        auto start = std::chrono::steady_clock::now();
        auto dropped = app::identifyIntakePath(root);
        auto found = app::walkFolders({root}, std::nullopt, 0, std::stop_token());
        std::size_t identified = 0;
        if (dropped.kind == app::IntakePathKind::folder && found) {
            for (const auto& path : *found)
                identified += app::identifyIntakePath(path).kind == app::IntakePathKind::video;
        }
        intakeSamples.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now() - start).count());
        videos = identified;

        start = std::chrono::steady_clock::now();
        engine::ProcessRunner runner;
        auto listed = runner.runCapturing("/usr/bin/find", {root.string(), "-type", "f"}, false, false, std::nullopt);
        findSamples.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::steady_clock::now() - start).count());
        if (!listed || listed->exitCode != 0) {
            std::fprintf(stderr, "find failed\n");
            fs::remove_all(root);
            return 1;
        }
    }
    fs::remove_all(root);

    const long long intake = medianMicroseconds(intakeSamples);
    const long long find = std::max(1LL, medianMicroseconds(findSamples));
    // Integers only: numbers never go through the locale.
    std::printf("tree: %lld entries, %zu videos found and identified\n", static_cast<long long>(entries), videos);
    std::printf("intake (identify + walk + identify videos): median %lld us of %d runs\n", intake, kRuns);
    std::printf("find DIR -type f: median %lld us of %d runs\n", find, kRuns);
    std::printf("ratio x100: %lld (goal <= 150)\n", intake * 100 / find);
    return intake * 100 <= find * 150 ? 0 : 2;
}
