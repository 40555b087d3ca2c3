// Building the speech-to-text body around a 50 MB base64 payload: throughput over the payload
// and the process's peak RSS against the payload's size, beside the floor of any body: one copy
// of the payload into a fresh string of its size.
// Usage: bench_request_body [runs] [megabytes]
#include "Kestrova/transcription_core/openrouter/request_bodies.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace kestrova::openrouter;

// ru_maxrss is in kibibytes on Linux, so it is scaled by 1024. The value is the high-water mark
// for the whole process so far, not the usage at the moment of the call.
double peakRssBytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

// Fills the payload with characters from the 64-character base64 alphabet, driven by a fixed-seed
// linear congruential step. The same size therefore always yields the same payload. The 'A' fill
// is overwritten entirely by the loop.
std::string makePayload(std::size_t bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string payload(bytes, 'A');
    std::uint32_t state = 7;
    for (char& c : payload) {
        state = state * 1664525u + 1013904223u;
        // The top 6 bits of the 32-bit state give an index from 0 to 63, exactly the alphabet's
        // range. The alphabet's trailing NUL is never reached.
        c = kAlphabet[state >> 26];
    }
    return payload;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // A non-numeric or zero argument makes atoi return 0, which max clamps to 1 megabyte. With no
    // argument, 50 megabytes gives a 50,000,000-byte payload.
    const std::size_t megabytes = argc > 2 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[2]))) : 50;
    const std::string payload = makePayload(megabytes * 1'000'000);
    const TranscriptionBodyInput input{.model = "microsoft/mai-transcribe-2",
                                       .audioBase64 = payload,
                                       .format = "flac",
                                       .options = {.speakers = true, .vocabulary = "Kestrova\nZurich"}};
    int checks = 0;
    std::vector<double> seconds;
    std::size_t bodyBytes = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        // The callback only counts how often transcriptionBody calls it. The total is divided by
        // runs when printed.
        auto body = transcriptionBody(input, [&] { ++checks; });
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!body) {
            std::fprintf(stderr, "the body could not be built\n");
            return 1;
        }
        bodyBytes = body->size();
    }
    std::vector<double> copySeconds;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        std::string copy;
        // Reserving first means the baseline costs a single allocation and one copy, with no
        // regrowth along the way.
        copy.reserve(payload.size());
        copy.append(payload);
        copySeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (copy.size() != payload.size())
            return 1;
    }
    std::sort(seconds.begin(), seconds.end());
    std::sort(copySeconds.begin(), copySeconds.end());
    // The median is the element at size/2 after sorting. With an even run count this is the upper
    // middle, e.g. index 2 of 4.
    const double median = seconds[seconds.size() / 2];
    const double copyMedian = copySeconds[copySeconds.size() / 2];
    const double payloadBytes = static_cast<double>(payload.size());
    std::printf("payload %.0f MB, body %zu bytes, %d checks per run\n", payloadBytes / 1e6, bodyBytes, checks / runs);
    std::printf("median %.1f ms (best %.1f ms): %.0f MB/s of input\n", median * 1e3, seconds.front() * 1e3,
                payloadBytes / median / 1e6);
    std::printf("one plain copy into a fresh string: median %.1f ms, %.0f MB/s (body/copy %.2f)\n", copyMedian * 1e3,
                payloadBytes / copyMedian / 1e6, median / copyMedian);
    // The peak covers every step so far, including the payload, the bodies and the plain copies.
    // For example, a 150 MB peak over a 50 MB payload prints 3.00.
    std::printf("peak RSS %.1f MB = %.2f x the payload\n", peakRssBytes() / 1e6, peakRssBytes() / payloadBytes);
    return 0;
}
