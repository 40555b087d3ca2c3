// Throughput and memory of capturing a large child output: 200 MB from `head -c`
// through runCapturing's 4 MiB tail. Goal: at least 1 GB/s and at most 16 MB peak RSS.
#include "kestrova_base/processes/process_runner.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using kestrova::base::ProcessRunner;

int main(int argc, char** argv)
{
    const long long bytes = argc > 1 ? std::atoll(argv[1]) : 200'000'000LL;
    const auto start = std::chrono::steady_clock::now();
    ProcessRunner runner;
    auto result = runner.runCapturing("/usr/bin/head", {"-c", std::to_string(bytes), "/dev/zero"},
                                      {.captureOutput = true});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result || result->exitCode != 0 || !result->stdoutData) {
        std::fprintf(stderr, "capture failed\n");
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double gbPerSecond = static_cast<double>(bytes) / seconds / 1e9;
    // Integers only: numbers never go through the locale.
    std::printf("captured %lld bytes (kept %zu, overflowed %s) in %lld ms\n", bytes, result->stdoutData->size(),
                result->stdoutOverflowed ? "yes" : "no", static_cast<long long>(seconds * 1000));
    std::printf("throughput %lld MB/s (goal >= 1000)\n", static_cast<long long>(gbPerSecond * 1000));
    std::printf("peak RSS %lld KiB (goal <= 16384)\n", static_cast<long long>(usage.ru_maxrss));
    return gbPerSecond >= 1.0 && usage.ru_maxrss <= 16 * 1024 ? 0 : 2;
}
