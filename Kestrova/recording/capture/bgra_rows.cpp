/*
 * Per-row loops over 4-byte pixels: an opaque copy, an opaque black fill and a nearest-neighbour
 * horizontal scale. Each pixel is moved as a whole through memcpy, so the rows need no particular
 * alignment.
 */
#include "Kestrova/recording/capture/bgra_rows.h"

#include <cstring>

namespace kestrova::app {

void copyOpaqueRow(const std::uint8_t* __restrict from, std::uint8_t* __restrict to, int pixels)
{
    for (int x = 0; x < pixels; ++x) {
        std::uint32_t p;
        std::memcpy(&p, from + 4 * x, 4);
        // Sets the word's top byte. In a little-endian load that is the pixel's fourth byte, alpha
        // in BGRA order.
        p |= 0xff000000u;
        std::memcpy(to + 4 * x, &p, 4);
    }
}

void fillBlackRow(std::uint8_t* to, int pixels)
{
    const std::uint32_t black = 0xff000000u;
    for (int x = 0; x < pixels; ++x)
        std::memcpy(to + 4 * x, &black, 4);
}

void scaleRow(const std::uint8_t* __restrict from, int fromWidth, std::uint8_t* __restrict to, int toWidth)
{
    // The 64-bit product keeps x·fromWidth from overflowing int. E.g. fromWidth 1920, toWidth
    // 1280: x 3 gives 5760/1280 = 4.5, truncated to source pixel 4.
    for (int x = 0; x < toWidth; ++x)
        std::memcpy(to + 4 * x, from + 4 * (static_cast<long long>(x) * fromWidth / toWidth), 4);
}

} // namespace kestrova::app
