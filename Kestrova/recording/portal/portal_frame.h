// Pictures of the shared screen as PipeWire hands them over, made into the BGRA frames the
// segment writer takes (the same frames the X11 layer makes): the packed RGB layouts, the part
// of the picture that an area takes and the cursor the desktop sends beside the picture. Pure;
// any thread.
#pragma once

#include "Kestrova/recording/recording_target.h"
#include "Kestrova/recording/writer/sample_buffer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrova::app {

// Where the blue, green and red bytes sit in one 4-byte pixel.
struct PortalPixelLayout {
    int blue = 0;
    int green = 1;
    int red = 2;
    bool operator==(const PortalPixelLayout&) const = default;
};

// The layout of a PipeWire (SPA) raw video format; none for a format we do not read.
std::optional<PortalPixelLayout> pixelLayoutForVideoFormat(std::uint32_t spaVideoFormat);
// The SPA formats offered to the desktop, in the order we prefer them.
std::vector<std::uint32_t> offeredVideoFormats();

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelRect&) const = default;
};

// The pixels of `area` (in the stream's logical size) in a picture of `pictureWidth` ×
// `pictureHeight` inside `valid` (the part the desktop filled); the whole valid part without an
// area. Clamped to the valid part; empty when nothing of the area is in it.
PixelRect pixelsOfArea(const std::optional<RecordingRect>& area, int logicalWidth, int logicalHeight,
                       int pictureWidth, int pictureHeight, const PixelRect& valid);

// Copies `rect` of a packed 32-bit picture into a BGRA image of the rect's size.
VideoImage bgraImage(const std::uint8_t* pixels, std::size_t stride, const PortalPixelLayout& layout, const PixelRect& rect);

// A cursor image as drawCursor takes it: premultiplied ARGB words.
struct PortalCursor {
    int x = 0;        // the hot spot, in picture pixels
    int y = 0;
    int hotX = 0;
    int hotY = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;
    bool visible = false;
};

// Reads a cursor bitmap of `layout` whose alpha is the fourth byte (straight alpha) into
// premultiplied words.
std::vector<std::uint32_t> premultipliedCursor(const std::uint8_t* pixels, std::size_t stride, int width, int height,
                                               const PortalPixelLayout& layout);

} // namespace kestrova::app
