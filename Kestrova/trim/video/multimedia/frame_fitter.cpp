/*
 * Fits decoded video frames into given bounds for painting. fitFrame first works out the target
 * size with fittedSize. For 4:2:0 YUV frames it maps the frame and converts only the sampled
 * pixels to RGB32, using a fixed-point matrix chosen from the frame's colour space and range. When
 * mapping or that conversion fails, or the format is another, it falls back to fullFrame (Qt's own
 * conversion at full size) and a nearest-sample scale. samples picks one source index per output
 * column and row; luma uses it as is and chroma uses it halved.
 */
#include "Kestrova/trim/video/multimedia/frame_fitter.h"

#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace kestrova::app {

namespace {

// Fractional bits of the fixed-point coefficients: 1.0 is 16384.
constexpr int kShift = 14;

// YUV to RGB in fixed point (1 << kShift is 1.0).
struct Matrix {
    int luma = 0;
    int lumaOffset = 0;
    int redFromV = 0;
    int greenFromU = 0;
    int greenFromV = 0;
    int blueFromU = 0;
};

// Builds the coefficients from the colour standard's red and blue weights. For limited range each
// one also gets the range's stretch. Example for limited-range BT.709: luma is round(255/219 ×
// 16384) = 19077, and redFromV is round(2 × 0.7874 × 255/224 × 16384) = 29372.
Matrix matrixFor(const QVideoFrameFormat& format)
{
    double kr = 0.2126; // BT.709
    double kb = 0.0722;
    switch (format.colorSpace()) {
    case QVideoFrameFormat::ColorSpace_BT601:
        kr = 0.299;
        kb = 0.114;
        break;
    case QVideoFrameFormat::ColorSpace_BT2020:
        kr = 0.2627;
        kb = 0.0593;
        break;
    // An unlabelled frame under 720 rows gets BT.601; at 720 rows or more it keeps the BT.709
    // values set above.
    case QVideoFrameFormat::ColorSpace_Undefined:
        // Unlabelled streams follow the usual rule: standard definition is BT.601.
        if (format.frameHeight() < 720) {
            kr = 0.299;
            kb = 0.114;
        }
        break;
    default:
        break;
    }
    // The green weight is whatever is left after red and blue, so the three weights add up to 1.
    const double kg = 1 - kr - kb;
    const bool full = format.colorRange() == QVideoFrameFormat::ColorRange_Full;
    const double lumaScale = full ? 1.0 : 255.0 / 219;
    const double chromaScale = full ? 1.0 : 255.0 / 224;
    const auto fixed = [](double value) { return static_cast<int>(std::lround(value * (1 << kShift))); };
    Matrix m;
    m.luma = fixed(lumaScale);
    m.lumaOffset = full ? 0 : 16;
    m.redFromV = fixed(2 * (1 - kr) * chromaScale);
    m.greenFromU = fixed(2 * kb * (1 - kb) / kg * chromaScale);
    m.greenFromV = fixed(2 * kr * (1 - kr) / kg * chromaScale);
    m.blueFromU = fixed(2 * (1 - kb) * chromaScale);
    return m;
}

inline std::uint32_t pixel(const Matrix& m, int y, int u, int v)
{
    // Adding half a unit (1 << 13) makes the later right shift round to nearest instead of
    // truncating. Luma below the limited-range floor of 16 gives a negative value, which the
    // clamps below pull back to 0.
    const int c = (y - m.lumaOffset) * m.luma + (1 << (kShift - 1));
    // Chroma is stored centred on 128, so it is recentred on zero before it is weighted.
    u -= 128;
    v -= 128;
    const int r = std::clamp((c + m.redFromV * v) >> kShift, 0, 255);
    const int g = std::clamp((c - m.greenFromU * u - m.greenFromV * v) >> kShift, 0, 255);
    const int b = std::clamp((c + m.blueFromU * u) >> kShift, 0, 255);
    return 0xff000000u | (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8)
        | static_cast<std::uint32_t>(b);
}

// The source index each of `count` destination samples takes, from the middle of its span.
std::vector<int> samples(int count, int source)
{
    // Example: 3 samples over 10 source pixels take indices 1, 5 and 8. The arithmetic is done in
    // 64 bits so that (2i+1)×source cannot overflow, and each result is clamped to the last source
    // index.
    std::vector<int> at(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        at[static_cast<std::size_t>(i)] =
            std::min(source - 1, static_cast<int>((2 * static_cast<qint64>(i) + 1) * source / (2 * static_cast<qint64>(count))));
    return at;
}

// Planar (separate U and V) or semi-planar (one interleaved plane) 4:2:0, mapped.
QImage fitYuv420(QVideoFrame& frame, QSize size)
{
    const auto format = frame.pixelFormat();
    // NV12 and NV21 interleave both chroma channels in plane 1, so the second channel starts one
    // byte in.
    const bool semiPlanar = format == QVideoFrameFormat::Format_NV12 || format == QVideoFrameFormat::Format_NV21;
    const uchar* luma = frame.bits(0);
    const int lumaStride = frame.bytesPerLine(0);
    const uchar* u = frame.bits(1);
    const uchar* v = semiPlanar ? frame.bits(1) + 1 : frame.bits(2);
    int chromaStride = frame.bytesPerLine(1);
    // YV12 stores V before U, and NV21 interleaves V first; these swaps put u and v back on their
    // own channels.
    if (format == QVideoFrameFormat::Format_YV12)
        std::swap(u, v);
    if (format == QVideoFrameFormat::Format_NV21)
        std::swap(u, v);
    // A single chromaStride indexes both chroma planes, so planar frames whose U and V strides
    // differ are refused. Refused frames and missing planes return null, which sends fitFrame to
    // its fallback.
    if (!luma || !u || !v || (!semiPlanar && frame.bytesPerLine(2) != chromaStride))
        return {};
    const int chromaStep = semiPlanar ? 2 : 1;
    // An odd height may come with one chroma row fewer than it needs; the last one serves.
    const int chromaRows = chromaStride > 0 ? std::max(1, frame.mappedBytes(1) / chromaStride) : 1;

    QImage picture(size, QImage::Format_RGB32);
    if (picture.isNull())
        return {};
    const Matrix m = matrixFor(frame.surfaceFormat());
    const std::vector<int> columns = samples(size.width(), frame.width());
    const std::vector<int> rows = samples(size.height(), frame.height());
    std::vector<int> chromaColumns(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i)
        chromaColumns[i] = columns[i] / 2 * chromaStep;
    for (int y = 0; y < size.height(); ++y) {
        const int row = rows[static_cast<std::size_t>(y)];
        const uchar* lumaRow = luma + static_cast<qsizetype>(row) * lumaStride;
        // Chroma is also halved vertically, and the row index is clamped to the last chroma row
        // that is present.
        const qsizetype chromaOffset = static_cast<qsizetype>(std::min(row / 2, chromaRows - 1)) * chromaStride;
        const uchar* uRow = u + chromaOffset;
        const uchar* vRow = v + chromaOffset;
        auto* out = reinterpret_cast<std::uint32_t*>(picture.scanLine(y));
        for (std::size_t x = 0; x < columns.size(); ++x) {
            const int c = chromaColumns[x];
            out[x] = pixel(m, lumaRow[columns[x]], uRow[c], vRow[c]);
        }
    }
    return picture;
}

bool isYuv420(QVideoFrameFormat::PixelFormat format)
{
    return format == QVideoFrameFormat::Format_YUV420P || format == QVideoFrameFormat::Format_YV12
        || format == QVideoFrameFormat::Format_NV12 || format == QVideoFrameFormat::Format_NV21;
}

} // namespace

QSize fittedSize(QSize frame, QSize bounds)
{
    if (frame.isEmpty() || bounds.isEmpty())
        return {};
    // The result is at least 1×1, so a very thin frame never fits to nothing. Example: 1920×1080
    // into 100×100 gives 100×56.
    return frame.scaled(bounds, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QImage fullFrame(const QVideoFrame& frame)
{
    if (!frame.isValid())
        return {};
    // NOTE: Qt sets its conversion up once per thread (an offscreen OpenGL context and its
    // renderer) and never frees it; sanitized builds keep the leak checker out of that.
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler qtsPerThreadSetUp;
#endif
    return frame.toImage();
}

QImage fitFrame(const QVideoFrame& frame, QSize bounds)
{
    if (!frame.isValid())
        return {};
    const QSize size = fittedSize(frame.size(), bounds);
    if (size.isEmpty())
        return {};
    if (isYuv420(frame.pixelFormat())) {
        // Mapping needs a non-const frame, so it is done on a local QVideoFrame.
        QVideoFrame mapped = frame;
        if (mapped.map(QVideoFrame::ReadOnly)) {
            QImage picture = fitYuv420(mapped, size);
            mapped.unmap();
            // A null result falls through to Qt's full-size conversion.
            if (!picture.isNull())
                return picture;
        }
    }
    QImage full = fullFrame(frame);
    if (full.isNull())
        return {};
    // Nearest-sample scaling here matches what the YUV path draws.
    QImage picture = full.size() == size ? full : full.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // Any other format is converted, so the result is always one of the two 32-bit formats.
    if (picture.format() != QImage::Format_ARGB32_Premultiplied && picture.format() != QImage::Format_RGB32)
        picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return picture;
}

} // namespace kestrova::app
