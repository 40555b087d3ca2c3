// Our BGRA → I420 conversion with the BT.709 matrix in studio range, the colour the segment files
// are tagged with. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrova::app {

// Bytes of an I420 picture: full-size luma, quarter-size chroma (halves rounded up).
std::size_t i420Bytes(int width, int height);

// Converts `width`×`height` BGRA pixels (rows `stride` bytes apart) into `out`, which holds
// i420Bytes(width, height): the Y plane, then U, then V. Each chroma sample is the average of
// its 2×2 block; odd edges repeat their last row or column.
void convertBgraToI420(const std::uint8_t* bgra, std::size_t stride, int width, int height, std::uint8_t* out);

// The same for a picture that follows `previous` (same size and stride), whose conversion is
// `previousOut`: only the pairs of rows that differ from `previous` are converted; the others
// are taken from `previousOut` (copied, unless it is `out` itself). Chroma samples span a pair
// of rows, so a pair is the unit. Returns the number of pairs converted. The result equals a
// whole conversion.
int convertChangedBgraToI420(const std::uint8_t* bgra, const std::uint8_t* previous, std::size_t stride, int width,
                             int height, const std::uint8_t* previousOut, std::uint8_t* out);

} // namespace kestrova::app
