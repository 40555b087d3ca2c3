#include "Kestrova/recording/writer/bgra_to_i420.h"

#include <algorithm>
#include <cstring>

namespace kestrova::app {

namespace {

// BT.709 in studio range, scaled by 2^16: Y in 16..235, Cb and Cr in 16..240. Each chroma row
// sums to zero, so grey stays exactly neutral.
constexpr int kYR = 11966, kYG = 40254, kYB = 4064;
constexpr int kUR = -6596, kUG = -22188, kUB = 28784;
constexpr int kVR = 28784, kVG = -26145, kVB = -2639;
constexpr int kHalf = 1 << 15;

// The rows are plain loops over independent pixels that the compiler vectorises, once for AVX2
// and once for the baseline, picked when the program loads.
// Sanitizer builds go without: the clone resolvers run before any sanitizer runtime is set up.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTROVA_VECTOR_CLONES
#else
#define KESTROVA_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif

// One row of luma.
KESTROVA_VECTOR_CLONES void lumaRow(const std::uint8_t* __restrict row, int width, std::uint8_t* __restrict out)
{
    for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = row + 4 * x;
        out[x] = static_cast<std::uint8_t>(((kYR * p[2] + kYG * p[1] + kYB * p[0] + kHalf) >> 16) + 16);
    }
}

// Chroma of one pair of rows, each sample from the sums of a 2×2 block (×4, folded into the shift).
KESTROVA_VECTOR_CLONES void chromaRow(const std::uint8_t* __restrict top, const std::uint8_t* __restrict bottom, int width,
               std::uint8_t* __restrict u, std::uint8_t* __restrict v)
{
    const int pairs = width / 2;
    for (int x = 0; x < pairs; ++x) {
        const std::uint8_t* a = top + 8 * x;
        const std::uint8_t* b = bottom + 8 * x;
        const int blue = a[0] + a[4] + b[0] + b[4];
        const int green = a[1] + a[5] + b[1] + b[5];
        const int red = a[2] + a[6] + b[2] + b[6];
        u[x] = static_cast<std::uint8_t>(((kUR * red + kUG * green + kUB * blue + (kHalf << 2)) >> 18) + 128);
        v[x] = static_cast<std::uint8_t>(((kVR * red + kVG * green + kVB * blue + (kHalf << 2)) >> 18) + 128);
    }
    if (width % 2) {
        const std::uint8_t* a = top + 4 * (width - 1);
        const std::uint8_t* b = bottom + 4 * (width - 1);
        const int blue = 2 * (a[0] + b[0]);
        const int green = 2 * (a[1] + b[1]);
        const int red = 2 * (a[2] + b[2]);
        u[pairs] = static_cast<std::uint8_t>(((kUR * red + kUG * green + kUB * blue + (kHalf << 2)) >> 18) + 128);
        v[pairs] = static_cast<std::uint8_t>(((kVR * red + kVG * green + kVB * blue + (kHalf << 2)) >> 18) + 128);
    }
}

} // namespace

std::size_t i420Bytes(int width, int height)
{
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

namespace {

struct Planes {
    std::size_t width, height, chromaWidth, chromaHeight;
    Planes(int w, int h)
        : width(static_cast<std::size_t>(w)), height(static_cast<std::size_t>(h)),
          chromaWidth(static_cast<std::size_t>((w + 1) / 2)), chromaHeight(static_cast<std::size_t>((h + 1) / 2))
    {
    }
    std::size_t uOffset() const { return width * height; }
    std::size_t vOffset() const { return width * height + chromaWidth * chromaHeight; }
};

// Luma rows 2·pair and 2·pair + 1 (when there is one) and chroma row `pair`.
void convertPair(const std::uint8_t* bgra, std::size_t stride, const Planes& planes, std::size_t pair, std::uint8_t* out)
{
    const std::size_t topRow = 2 * pair;
    const std::size_t bottomRow = std::min(topRow + 1, planes.height - 1);
    lumaRow(bgra + topRow * stride, static_cast<int>(planes.width), out + topRow * planes.width);
    if (bottomRow != topRow)
        lumaRow(bgra + bottomRow * stride, static_cast<int>(planes.width), out + bottomRow * planes.width);
    chromaRow(bgra + topRow * stride, bgra + bottomRow * stride, static_cast<int>(planes.width),
              out + planes.uOffset() + pair * planes.chromaWidth, out + planes.vOffset() + pair * planes.chromaWidth);
}

void copyPair(const std::uint8_t* from, const Planes& planes, std::size_t pair, std::uint8_t* out)
{
    const std::size_t topRow = 2 * pair;
    const std::size_t rows = std::min<std::size_t>(2, planes.height - topRow);
    std::memcpy(out + topRow * planes.width, from + topRow * planes.width, rows * planes.width);
    for (const std::size_t plane : {planes.uOffset(), planes.vOffset()}) {
        const std::size_t at = plane + pair * planes.chromaWidth;
        std::memcpy(out + at, from + at, planes.chromaWidth);
    }
}

} // namespace

void convertBgraToI420(const std::uint8_t* bgra, std::size_t stride, int width, int height, std::uint8_t* out)
{
    const Planes planes(width, height);
    for (std::size_t pair = 0; pair < planes.chromaHeight; ++pair)
        convertPair(bgra, stride, planes, pair, out);
}

int convertChangedBgraToI420(const std::uint8_t* bgra, const std::uint8_t* previous, std::size_t stride, int width,
                             int height, const std::uint8_t* previousOut, std::uint8_t* out)
{
    const Planes planes(width, height);
    const std::size_t rowBytes = planes.width * 4;
    int converted = 0;
    for (std::size_t pair = 0; pair < planes.chromaHeight; ++pair) {
        const std::size_t topRow = 2 * pair;
        const std::size_t rows = std::min<std::size_t>(2, planes.height - topRow);
        bool same = true;
        // A changed screen usually differs early in a row: the compare stops there.
        for (std::size_t r = topRow; same && r < topRow + rows; ++r)
            same = std::memcmp(bgra + r * stride, previous + r * stride, rowBytes) == 0;
        if (!same) {
            convertPair(bgra, stride, planes, pair, out);
            ++converted;
        } else if (previousOut != out) {
            copyPair(previousOut, planes, pair, out);
        }
    }
    return converted;
}

} // namespace kestrova::app
