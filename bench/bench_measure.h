// What the benchmarks share: timing, medians of paired runs, large files of known content, and
// the `cp` they are measured against.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace kestrova::bench {

inline constexpr std::size_t kMiB = 1024 * 1024;

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// `mib` MiB, each 4 KiB page different, so no file system can share or skip the blocks;
// with `sync`, on disk before the measurement starts.
inline void writeMebibytes(const std::filesystem::path& path, std::size_t mib, bool sync = true)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block(kMiB, '\0');
    for (std::size_t i = 0; i < mib; ++i) {
        for (std::size_t j = 0; j < block.size(); j += 4096)
            block[j] = static_cast<char>(i + j);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    out.flush();
    if (sync)
        ::sync();
}

// Seconds for `cp [options] from to`, with an fsync of the copy when `fsync` is set: cp leaves
// its data to the page cache, and what it is compared with syncs. -1 when cp cannot start.
inline double timeCp(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::vector<std::string> options = {}, bool fsync = true)
{
    std::vector<char*> argv{const_cast<char*>("cp")};
    for (std::string& option : options)
        argv.push_back(option.data());
    argv.push_back(const_cast<char*>(from.c_str()));
    argv.push_back(const_cast<char*>(to.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const int fd = fsync ? ::open(to.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return secondsSince(start);
}

} // namespace kestrova::bench
