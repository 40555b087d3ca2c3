// Our BGRA → I420 (BT.709) conversion per frame at 1080p and 4K, against libyuv's ARGBToI420
// (BT.601, the same work), and the conversion of a picture that follows another (only its
// changed rows): median of the runs, one core.
#include "Kestrova/recording/writer/bgra_to_i420.h"

#include <libyuv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <utility>
#include <vector>

using namespace kestrova::app;

namespace {

// Runs convert `runs` times, timing each call with steady_clock in milliseconds, then sorts the
// times and returns the middle one; with 50 runs that is the 26th fastest.
double medianMs(int runs, const std::function<void()>& convert)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        convert();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 50;
    struct Size {
        const char* name;
        int width, height;
    };
    for (const Size size : {Size{"1080p", 1920, 1080}, Size{"4K", 3840, 2160}}) {
        // Four bytes per BGRA pixel, so a 1920-wide row is 7680 bytes.
        const std::size_t stride = static_cast<std::size_t>(size.width) * 4;
        std::vector<std::uint8_t> bgra(stride * size.height);
        // A fixed seed makes every run convert the same noise.
        std::mt19937 random(7);
        for (auto& byte : bgra)
            byte = static_cast<std::uint8_t>(random());
        std::vector<std::uint8_t> out(i420Bytes(size.width, size.height));
        // The I420 planes follow each other in out: Y is width×height bytes, then U and V a
        // quarter of that each; at 1080p, U starts at 2,073,600 and V 518,400 bytes after it.
        const std::size_t lumaBytes = static_cast<std::size_t>(size.width) * size.height;
        std::uint8_t* u = out.data() + lumaBytes;
        std::uint8_t* v = u + lumaBytes / 4;
        const double ours = medianMs(runs, [&] {
            convertBgraToI420(bgra.data(), stride, size.width, size.height, out.data());
        });
        const double theirs = medianMs(runs, [&] {
            // libyuv writes into the same out buffer, with chroma strides of half the width.
            libyuv::ARGBToI420(bgra.data(), static_cast<int>(stride), out.data(), size.width, u, size.width / 2, v,
                               size.width / 2, size.width, size.height);
        });
        std::printf("%-6s ours %.2f ms/frame  libyuv %.2f ms/frame  ratio %.2f\n", size.name, ours, theirs,
                    ours / theirs);
        // A picture following another: the row compare alone (nothing changed), every row
        // changed (compare and conversion), and a 200-row band changed.
        std::vector<std::uint8_t> same = bgra;
        std::vector<std::uint8_t> other = bgra;
        // Flipping the low bit of each row's first byte makes every row differ from bgra.
        for (std::size_t row = 0; row < static_cast<std::size_t>(size.height); ++row)
            other[row * stride] ^= 1;
        std::vector<std::uint8_t> band = bgra;
        // Only rows 400 to 599 differ, one byte at pixel 700 of each.
        for (std::size_t row = 400; row < 600; ++row)
            band[row * stride + 4 * 700] ^= 1;
        // A copy of out as the libyuv runs left it, passed as the I420 of the picture before.
        std::vector<std::uint8_t> previousOut = out;
        for (const auto& [name, next] : {std::pair{"nothing changed", &same}, std::pair{"every row changed", &other},
                                         std::pair{"200 rows changed", &band}}) {
            const double ms = medianMs(runs, [&] {
                // bgra is passed as the previous picture, so each variant is compared against the
                // same original.
                convertChangedBgraToI420(next->data(), bgra.data(), stride, size.width, size.height, previousOut.data(),
                                         out.data());
            });
            std::printf("%-6s changed rows only, %s: %.2f ms/frame\n", size.name, name, ms);
        }
    }
}
