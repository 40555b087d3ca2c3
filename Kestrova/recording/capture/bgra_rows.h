// The loops that touch every pixel of every captured frame, built optimised in every build
// type: a Debug build's plain loops would cost a core at 1080p30.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrova::app {

// Copies `pixels` 32-bit pixels, making each opaque (depth-24 pixels leave alpha undefined).
void copyOpaqueRow(const std::uint8_t* from, std::uint8_t* to, int pixels);
// Fills `pixels` pixels with opaque black.
void fillBlackRow(std::uint8_t* to, int pixels);
// Nearest-neighbour: pixel x of `to` is pixel x·fromWidth/toWidth of `from`.
void scaleRow(const std::uint8_t* from, int fromWidth, std::uint8_t* to, int toWidth);

} // namespace kestrova::app
