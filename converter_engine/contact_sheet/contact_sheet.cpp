/*
 * Draws one contact sheet from exported stills. renderFrames turns manifest frames into tiles,
 * using their six-digit file names and the tallest height-to-width ratio among them. render then
 * sizes a grid with contactSheetLayout, paints a dark background and, tile by tile in row order,
 * loads the still, fits it into its cell and writes its label in the band beneath. Finally it
 * encodes the whole surface as JPEG. Every cairo, pango and turbojpeg object is held by a
 * unique_ptr with a matching deleter, so each early return frees what was made, and the first tile
 * that fails ends the sheet.
 */
#include "converter_engine/contact_sheet/contact_sheet.h"

#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/text/clock_text.h"
#include "kestrova_base/text/number_text.h"

#include <cairo.h>
#include <fcntl.h>
#include <pango/pangocairo.h>
#include <turbojpeg.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

namespace kestrova::engine::ContactSheet {

namespace {

namespace sys = kestrova::base;

// Pixels between tiles and around the sheet's edges; kLabelBand is the strip under each tile that
// holds its label.
constexpr std::int64_t kGap = 8;
constexpr std::int64_t kLabelBand = 20;
constexpr std::int64_t kMaximumSheetHeight = 2576;
constexpr std::int64_t kMaximumTileWidth = 320;
constexpr std::int64_t kMaximumColumns = 6;
// Stills larger than 256 MiB are refused before anything is read.
constexpr std::int64_t kMaximumFrameFileBytes = 256 << 20;
constexpr int kJpegQuality = 80;
constexpr double kBackgroundGrey = 0.12;
constexpr double kLabelGrey = 0.85;
constexpr const char* kLabelFont = "DejaVu Sans, Sans";
constexpr int kLabelPixels = 12;

// Each deleter hands its object back to the library that made it, so the aliases below free
// correctly on every return path.
struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
};
struct LayoutDeleter {
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
struct FontDeleter {
    void operator()(PangoFontDescription* font) const { pango_font_description_free(font); }
};
struct TurboDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;
using TextLayout = std::unique_ptr<PangoLayout, LayoutDeleter>;
using Font = std::unique_ptr<PangoFontDescription, FontDeleter>;
using Turbo = std::unique_ptr<void, TurboDeleter>;

// cairo's RGB24 is a native-endian 0x00RRGGBB word.
const TJPF kCairoPixelFormat = std::endian::native == std::endian::little ? TJPF_BGRX : TJPF_XRGB;

// Covers both a null pointer and a surface that cairo returned in an error state.
bool usable(const Surface& surface)
{
    return surface && cairo_surface_status(surface.get()) == CAIRO_STATUS_SUCCESS;
}

std::optional<std::string> readFrameFile(const std::filesystem::path& path)
{
    // O_NOFOLLOW refuses a symbolic link as the last path component; the fstat below then accepts
    // only a regular file within the size cap.
    auto fd = sys::openAt(AT_FDCWD, path.native(), O_RDONLY | O_NOFOLLOW);
    if (!fd)
        return std::nullopt;
    auto status = sys::fstatFd(fd->get());
    if (!status || !S_ISREG(status->st_mode) || status->st_size > kMaximumFrameFileBytes)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(status->st_size), '\0');
    std::size_t filled = 0;
    // Reads until st_size bytes have arrived; a read of 0 means the file shrank after fstat, and
    // any bytes past st_size are never read.
    while (filled < bytes.size()) {
        auto got = sys::readFd(fd->get(), bytes.data() + filled, bytes.size() - filled);
        if (!got || *got == 0)
            return std::nullopt;
        filled += *got;
    }
    return bytes;
}

// The JPEG decoded with the DCT scale whose long side comes closest to `longSide` without
// falling below it, so a sheet never holds full-size frames.
Surface decodeJpeg(const std::string& bytes, std::int64_t longSide)
{
    Turbo decoder(tjInitDecompress());
    if (!decoder)
        return nullptr;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(decoder.get(), data, bytes.size(), &width, &height, &subsampling, &colorspace) != 0 ||
        width < 1 || height < 1)
        return nullptr;
    int factorCount = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&factorCount);
    // Never aims above the picture's own long side, so a frame already smaller than the tile keeps
    // its full size.
    const std::int64_t target = std::min<std::int64_t>(longSide, std::max(width, height));
    int scaledWidth = width;
    int scaledHeight = height;
    // Starting from full size, keeps the factor whose long side is smallest while still at least
    // `target`; factors that enlarge never pass the second test. A 1920×1080 frame for a 320
    // target skips 1/8 (240) and takes 1/4, giving 480×270.
    for (int i = 0; factors && i < factorCount; ++i) {
        const int w = TJSCALED(width, factors[i]);
        const int h = TJSCALED(height, factors[i]);
        if (std::max(w, h) >= target && std::max(w, h) < std::max(scaledWidth, scaledHeight)) {
            scaledWidth = w;
            scaledHeight = h;
        }
    }
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, scaledWidth, scaledHeight));
    if (!usable(surface))
        return nullptr;
    // Flush before turbojpeg writes straight into the pixel memory, then mark it dirty so cairo
    // rereads it; the stride is passed so padded rows line up.
    cairo_surface_flush(surface.get());
    if (tjDecompress2(decoder.get(), data, bytes.size(), cairo_image_surface_get_data(surface.get()), scaledWidth,
                      cairo_image_surface_get_stride(surface.get()), scaledHeight, kCairoPixelFormat, 0) != 0)
        return nullptr;
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

struct ByteReader {
    const std::string* bytes;
    std::size_t offset = 0;
};

cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length)
{
    auto* reader = static_cast<ByteReader*>(closure);
    // The offset never passes the size, so this subtraction cannot wrap; a request past the end
    // fails the PNG read instead of overrunning.
    if (reader->bytes->size() - reader->offset < length)
        return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, reader->bytes->data() + reader->offset, length);
    reader->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

Surface decodePng(const std::string& bytes)
{
    ByteReader reader{&bytes};
    return Surface(cairo_image_surface_create_from_png_stream(readPng, &reader));
}

[[nodiscard]] std::expected<Surface, Failure> loadThumbnail(const std::filesystem::path& path, std::int64_t longSide)
{
    const std::optional<std::string> bytes = readFrameFile(path);
    if (!bytes)
        return std::unexpected(Failure::unreadableFrame);
    Surface picture;
    // The decoder is chosen by the leading bytes, not the file extension; any other content leaves
    // `picture` null and is reported as unreadable. Only JPEGs are reduced while decoding, and
    // PNGs are scaled when drawn.
    if (bytes->starts_with("\xFF\xD8\xFF"))
        picture = decodeJpeg(*bytes, longSide);
    else if (bytes->starts_with("\x89PNG\r\n\x1A\n"))
        picture = decodePng(*bytes);
    if (!usable(picture) || cairo_image_surface_get_width(picture.get()) < 1 ||
        cairo_image_surface_get_height(picture.get()) < 1)
        return std::unexpected(Failure::unreadableFrame);
    return picture;
}

// Fitted and centred in the tile area whose top-left corner is (x, top).
void drawThumbnail(cairo_t* cr, cairo_surface_t* picture, double x, double top, const Layout& layout)
{
    const double width = cairo_image_surface_get_width(picture);
    const double height = cairo_image_surface_get_height(picture);
    // The smaller of the two ratios fits the whole picture inside the tile, and the translation
    // centres the spare width or height.
    const double scale = std::min(double(layout.tileWidth) / width, double(layout.tileHeight) / height);
    cairo_save(cr);
    cairo_translate(cr, x + (double(layout.tileWidth) - width * scale) / 2,
                    top + (double(layout.tileHeight) - height * scale) / 2);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
    // The rectangle is in picture units because it is drawn after the scale.
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
    cairo_restore(cr);
}

// One line centred in the label band that starts at `bandTop`.
void drawLabel(cairo_t* cr, PangoLayout* text, const std::string& label, double x, double bandTop)
{
    pango_layout_set_text(text, label.c_str(), int(label.size()));
    // Only the first line is drawn, so a label never spills out of its band.
    PangoLayoutLine* line = pango_layout_get_line_readonly(text, 0);
    if (!line)
        return;
    PangoRectangle logical{};
    pango_layout_line_get_extents(line, nullptr, &logical);
    const double ascent = double(-logical.y) / PANGO_SCALE;
    const double descent = double(logical.height + logical.y) / PANGO_SCALE;
    cairo_set_source_rgb(cr, kLabelGrey, kLabelGrey, kLabelGrey);
    // logical.y is negative above the baseline. Placing the baseline at (band + ascent − descent)
    // / 2 centres the line box: an ascent of 11 and a descent of 3 put the baseline 14 pixels into
    // the 20-pixel band, with the box from 3 to 17. The 2-pixel shift keeps text off the tile's
    // left edge.
    cairo_move_to(cr, x + 2, bandTop + (double(kLabelBand) + ascent - descent) / 2);
    pango_cairo_show_layout_line(cr, line);
}

[[nodiscard]] std::expected<std::string, Failure> encodeJpeg(cairo_surface_t* surface)
{
    // Pushes any pending drawing into the pixel memory that is about to be compressed.
    cairo_surface_flush(surface);
    Turbo encoder(tjInitCompress());
    if (!encoder)
        return std::unexpected(Failure::encoding);
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int failed = tjCompress2(encoder.get(), cairo_image_surface_get_data(surface),
                                   cairo_image_surface_get_width(surface), cairo_image_surface_get_stride(surface),
                                   cairo_image_surface_get_height(surface), kCairoPixelFormat, &jpeg, &size,
                                   TJSAMP_420, kJpegQuality, 0);
    // Takes ownership before the result is checked, so turbojpeg's buffer is freed on failure as
    // well as after the copy.
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(jpeg, [](unsigned char* p) { tjFree(p); });
    if (failed != 0 || !jpeg)
        return std::unexpected(Failure::encoding);
    return std::string(reinterpret_cast<const char*>(jpeg), size);
}

} // namespace

Layout contactSheetLayout(std::int64_t tileCount, double ratio)
{
    const std::int64_t n = std::max<std::int64_t>(tileCount, 1);
    Layout layout;
    // About 1.5 columns per row, capped by the count for fewer than seven tiles and by six
    // otherwise. With 36 tiles of ratio 0.5625: ceil(√54) = 8 gives 6 columns and 6 rows. The row
    // budget is (2576 − 56) / 6 = 420, so width is floor(400 / 0.5625) = 711, clamped to 320;
    // height is 180; and the sheet is 1976 × 1256. One tile gives 1 column.
    auto columns = static_cast<std::int64_t>(std::ceil(std::sqrt(1.5 * double(n))));
    columns = n < 7 ? std::min(columns, n) : std::min(columns, kMaximumColumns);
    layout.columns = std::max<std::int64_t>(columns, 1);
    layout.rows = (n + layout.columns - 1) / layout.columns;
    const std::int64_t rowBudget = (kMaximumSheetHeight - kGap * (layout.rows + 1)) / layout.rows;
    const double width = std::floor(double(rowBudget - kLabelBand) / ratio);
    // A ratio of 0 gives an infinite width, clamped to 320, and a height of 0, clamped to 1; a NaN
    // ratio falls back to 1 pixel.
    layout.tileWidth = std::isnan(width) ? 1 : std::int64_t(std::clamp(width, 1.0, double(kMaximumTileWidth)));
    const double height = std::round(double(layout.tileWidth) * ratio);
    layout.tileHeight = std::isnan(height) ? 1 : std::int64_t(std::clamp(height, 1.0, double(kMaximumSheetHeight)));
    layout.sheetWidth = kGap + (layout.tileWidth + kGap) * layout.columns;
    layout.sheetHeight = layout.rows * (layout.tileHeight + kLabelBand) + kGap * (layout.rows + 1);
    return layout;
}

std::string contactSheetLabel(std::int64_t index, double time)
{
    // Tenths, half a tenth up; negative (and unreadable) times count as 0.
    const double tenths = time > 0 ? std::floor(std::min(time, 1e15) * 10 + 0.5) : 0;
    // The cap at 1e15 seconds keeps the cast within int64. For example, 65.34 s rounds to 653
    // tenths, which is 65 seconds plus ".3".
    const auto t = static_cast<std::int64_t>(tenths);
    return base::formatInt(index) + " \u00B7 " + base::clockText(t / 10, base::ClockLayout::minutes) + "." + base::formatInt(t % 10);
}

std::expected<std::string, Failure> render(const std::vector<Tile>& tiles, double ratio)
{
    // An empty list has no layout worth drawing and is reported as a drawing failure.
    if (tiles.empty())
        return std::unexpected(Failure::drawing);
    const Layout layout = contactSheetLayout(std::int64_t(tiles.size()), ratio);
    Surface sheet(cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(layout.sheetWidth), int(layout.sheetHeight)));
    if (!usable(sheet))
        return std::unexpected(Failure::drawing);
    Context cr(cairo_create(sheet.get()));
    // cairo_create never returns null, but it can return a context in an error state, which is
    // checked here.
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
        return std::unexpected(Failure::drawing);
    cairo_set_source_rgb(cr.get(), kBackgroundGrey, kBackgroundGrey, kBackgroundGrey);
    cairo_paint(cr.get());

    TextLayout text(pango_cairo_create_layout(cr.get()));
    Font font(pango_font_description_from_string(kLabelFont));
    if (!text || !font)
        return std::unexpected(Failure::drawing);
    // The size is set in pixels rather than points, so labels match the 20-pixel band whatever the
    // display resolution.
    pango_font_description_set_absolute_size(font.get(), kLabelPixels * PANGO_SCALE);
    pango_layout_set_font_description(text.get(), font.get());

    // Stills are decoded with the tile's longer side as the target, so they are never smaller than
    // the cell they fill.
    const std::int64_t longSide = std::max(layout.tileWidth, layout.tileHeight);
    for (std::size_t k = 0; k < tiles.size(); ++k) {
        const auto column = std::int64_t(k) % layout.columns;
        const auto row = std::int64_t(k) / layout.columns;
        const double x = double(kGap + column * (layout.tileWidth + kGap));
        const double top = double(kGap + row * (layout.tileHeight + kLabelBand + kGap));
        auto picture = loadThumbnail(tiles[k].image, longSide);
        if (!picture)
            return std::unexpected(picture.error());
        drawThumbnail(cr.get(), picture->get(), x, top, layout);
        drawLabel(cr.get(), text.get(), contactSheetLabel(tiles[k].index, tiles[k].time), x,
                  top + double(layout.tileHeight));
    }
    // cairo errors persist once set, so this single check catches any failure during the drawing
    // above.
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
        return std::unexpected(Failure::drawing);
    return encodeJpeg(sheet.get());
}

std::expected<std::string, Failure> renderFrames(const std::vector<FrameManifest::Frame>& frames,
                                                 const std::filesystem::path& folder, FrameImageFormat format)
{
    std::vector<Tile> tiles;
    double ratio = frames.empty() ? 1.0 : 0.0;
    for (const auto& frame : frames) {
        std::string name = base::formatInt(frame.index);
        // Pads to six digits to match the stills' "%06d" names; indexes of seven or more digits
        // are left as they are.
        if (name.size() < 6)
            name.insert(0, 6 - name.size(), '0');
        tiles.push_back({folder / (name + "." + std::string(fileExtension(format))), frame.index, frame.time});
        // The tallest ratio sets the layout, and other stills are fitted inside it. A width of 0
        // is treated as 1, and with no frames the ratio stays 1, but render then fails on the
        // empty list.
        ratio = std::max(ratio, double(frame.height) / double(std::max<std::int64_t>(frame.width, 1)));
    }
    return render(tiles, ratio);
}

} // namespace kestrova::engine::ContactSheet
