/*
 * Turns the raw pictures PipeWire hands over into BGRA frames. It maps each packed SPA format to
 * where its colour bytes sit, lists the formats to offer, works out which pixel rectangle an area
 * in logical points takes inside the filled part of a picture, copies that rectangle with its
 * bytes reordered, and premultiplies a cursor bitmap. The functions keep no state. The layout
 * found for a format is what bgraImage and premultipliedCursor index each pixel with, and
 * pixelsOfArea's rectangle is what bgraImage copies.
 */
#include "Kestrova/recording/portal/portal_frame.h"

#include <spa/param/video/raw.h>

#include <algorithm>
#include <cmath>

namespace kestrova::app {

// Each layout gives byte offsets within one pixel. Formats that share a byte order differ only in
// whether the fourth byte is padding or alpha, so they share a layout: xRGB and ARGB both put blue
// at byte 3, green at 2 and red at 1.
std::optional<PortalPixelLayout> pixelLayoutForVideoFormat(std::uint32_t format)
{
    switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
        return PortalPixelLayout{0, 1, 2};
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
        return PortalPixelLayout{2, 1, 0};
    case SPA_VIDEO_FORMAT_xRGB:
    case SPA_VIDEO_FORMAT_ARGB:
        return PortalPixelLayout{3, 2, 1};
    case SPA_VIDEO_FORMAT_xBGR:
    case SPA_VIDEO_FORMAT_ABGR:
        return PortalPixelLayout{1, 2, 3};
    default:
        return std::nullopt;
    }
}

std::vector<std::uint32_t> offeredVideoFormats()
{
    // BGRx first: it is already the writer's byte order.
    return {SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA,
            SPA_VIDEO_FORMAT_xRGB, SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR};
}

PixelRect pixelsOfArea(const std::optional<RecordingRect>& area, int logicalWidth, int logicalHeight, int pictureWidth,
                       int pictureHeight, const PixelRect& valid)
{
    PixelRect bounds = valid;
    // An empty valid part means the desktop marked none, so the whole picture counts; the bounds
    // are then cut so they never run past the picture's right or bottom edge.
    if (bounds.width <= 0 || bounds.height <= 0) bounds = {0, 0, pictureWidth, pictureHeight};
    bounds.width = std::min(bounds.width, pictureWidth - bounds.x);
    bounds.height = std::min(bounds.height, pictureHeight - bounds.y);
    // Without an area the valid part itself is the result, or an empty rect when cutting left
    // nothing of it.
    if (!area) return bounds.width > 0 && bounds.height > 0 ? bounds : PixelRect{};
    // The desktop may hand over more pixels than logical points (a scaled output).
    const double sx = logicalWidth > 0 ? static_cast<double>(bounds.width) / logicalWidth : 1.0;
    const double sy = logicalHeight > 0 ? static_cast<double>(bounds.height) / logicalHeight : 1.0;
    // Each edge is scaled and rounded on its own, and the width is their difference. Example:
    // bounds 2560 wide for a logical width of 1280 gives sx 2, so an area at x 100 with width
    // 300.4 becomes left 200 and right lround(800.8) = 801.
    const int left = bounds.x + static_cast<int>(std::lround(area->x * sx));
    const int top = bounds.y + static_cast<int>(std::lround(area->y * sy));
    const int right = bounds.x + static_cast<int>(std::lround((area->x + area->width) * sx));
    const int bottom = bounds.y + static_cast<int>(std::lround((area->y + area->height) * sy));
    PixelRect rect;
    // Every edge is clamped into the bounds before the size is taken, so an area partly outside
    // keeps just its inside part; one wholly outside collapses to zero and returns an empty rect.
    rect.x = std::clamp(left, bounds.x, bounds.x + bounds.width);
    rect.y = std::clamp(top, bounds.y, bounds.y + bounds.height);
    rect.width = std::clamp(right, bounds.x, bounds.x + bounds.width) - rect.x;
    rect.height = std::clamp(bottom, bounds.y, bounds.y + bounds.height) - rect.y;
    if (rect.width <= 0 || rect.height <= 0) return {};
    return rect;
}

VideoImage bgraImage(const std::uint8_t* pixels, std::size_t stride, const PortalPixelLayout& layout, const PixelRect& rect)
{
    VideoImage image;
    image.width = rect.width;
    image.height = rect.height;
    // The output is tightly packed at four bytes a pixel, whatever the source stride was.
    image.stride = static_cast<std::size_t>(rect.width) * 4;
    image.bgra.resize(image.stride * static_cast<std::size_t>(rect.height));
    for (int row = 0; row < rect.height; ++row) {
        // Source rows are stepped by the picture's own stride, which may exceed width times four;
        // rect must lie inside the picture, as the copy reads it as given.
        const std::uint8_t* from = pixels + static_cast<std::size_t>(rect.y + row) * stride + static_cast<std::size_t>(rect.x) * 4;
        std::uint8_t* to = image.bgra.data() + static_cast<std::size_t>(row) * image.stride;
        for (int col = 0; col < rect.width; ++col, from += 4, to += 4) {
            to[0] = from[layout.blue];
            to[1] = from[layout.green];
            to[2] = from[layout.red];
            // The pixel is made opaque, because in the x formats the fourth byte carries nothing.
            to[3] = 255;
        }
    }
    return image;
}

std::vector<std::uint32_t> premultipliedCursor(const std::uint8_t* pixels, std::size_t stride, int width, int height,
                                               const PortalPixelLayout& layout)
{
    // Alpha is the byte that is none of the three colours.
    const int alpha = 6 - layout.blue - layout.green - layout.red;
    std::vector<std::uint32_t> argb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* p = pixels + static_cast<std::size_t>(row) * stride;
        for (int col = 0; col < width; ++col, p += 4) {
            // The four offsets sum to 0+1+2+3 = 6, so for ARGB's layout {3,2,1} the alpha byte is
            // byte 0.
            const std::uint32_t a = p[alpha];
            // Each channel is scaled by alpha and rounded to nearest: c = 200 and a = 128 give
            // (25600 + 127) / 255 = 100.
            const auto mul = [a](std::uint32_t c) { return (c * a + 127) / 255; };
            // Packed with alpha in the top byte, then red, green and blue, row after row with no
            // padding.
            argb[static_cast<std::size_t>(row) * width + col] =
                (a << 24) | (mul(p[layout.red]) << 16) | (mul(p[layout.green]) << 8) | mul(p[layout.blue]);
        }
    }
    return argb;
}

} // namespace kestrova::app
