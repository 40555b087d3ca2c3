// The preview's own 4:2:0 conversion: every plane layout the decoder may hand over gives the
// right colours on the right side, at the fitted size.
#include "Kestrova/trim/video/multimedia/frame_fitter.h"

#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace kestrova::app;

namespace {

// Holds one sample's luma and chroma as int; they are narrowed to uchar when written into a plane.
struct Yuv {
    int y, u, v;
};

// BT.601, video range.
constexpr Yuv kRed{81, 90, 240};
constexpr Yuv kBlue{41, 240, 110};

// Left half red, right half blue.
QVideoFrame twoColourFrame(QVideoFrameFormat::PixelFormat pixelFormat, QSize size)
{
    // Tagging the frame as BT.601 video range means fitFrame reads the samples with the same
    // matrix and range the colour constants were given in.
    QVideoFrameFormat format(size, pixelFormat);
    format.setColorSpace(QVideoFrameFormat::ColorSpace_BT601);
    format.setColorRange(QVideoFrameFormat::ColorRange_Video);
    QVideoFrame frame(format);
    // A frame that cannot be mapped comes back invalid, which the test then stops on.
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    const auto at = [&](int x) { return x < size.width() / 2 ? kRed : kBlue; };
    // Rows are addressed through bytesPerLine, because a plane's lines may be padded beyond its
    // width.
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            frame.bits(0)[y * frame.bytesPerLine(0) + x] = static_cast<uchar>(at(x).y);
    // NV12 and NV21 interleave both chroma values in plane 1, while the planar formats keep them
    // in planes 1 and 2.
    const bool semiPlanar =
        pixelFormat == QVideoFrameFormat::Format_NV12 || pixelFormat == QVideoFrameFormat::Format_NV21;
    const bool vFirst = pixelFormat == QVideoFrameFormat::Format_YV12 || pixelFormat == QVideoFrameFormat::Format_NV21;
    // Chroma planes are half size rounded up, so 66×50 gives 33×25 samples and the last column is
    // still written.
    for (int y = 0; y < (size.height() + 1) / 2; ++y) {
        for (int x = 0; x < (size.width() + 1) / 2; ++x) {
            // Each chroma sample covers columns 2x and 2x+1 and takes its colour from the left
            // one.
            const Yuv c = at(2 * x);
            const auto first = static_cast<uchar>(vFirst ? c.v : c.u);
            const auto second = static_cast<uchar>(vFirst ? c.u : c.v);
            if (semiPlanar) {
                frame.bits(1)[y * frame.bytesPerLine(1) + 2 * x] = first;
                frame.bits(1)[y * frame.bytesPerLine(1) + 2 * x + 1] = second;
            } else {
                frame.bits(1)[y * frame.bytesPerLine(1) + x] = first;
                frame.bits(2)[y * frame.bytesPerLine(2) + x] = second;
            }
        }
    }
    frame.unmap();
    return frame;
}

// Allows 6 per channel for the rounding that colour conversion and scaling bring.
bool near(QColor shown, QColor wanted)
{
    return std::abs(shown.red() - wanted.red()) <= 6 && std::abs(shown.green() - wanted.green()) <= 6
        && std::abs(shown.blue() - wanted.blue()) <= 6;
}

} // namespace

TEST(FrameFitter, EveryPlaneLayoutGivesTheColoursOnTheirSideAtTheFittedSize)
{
    struct Case {
        const char* name;
        QVideoFrameFormat::PixelFormat format;
    };
    const Case formats[] = {
        {"I420", QVideoFrameFormat::Format_YUV420P},
        {"YV12", QVideoFrameFormat::Format_YV12},
        {"NV12", QVideoFrameFormat::Format_NV12},
        {"NV21", QVideoFrameFormat::Format_NV21},
    };
    const QSize sizes[] = {{64, 48}, {66, 50}}; // the second with an odd chroma width
    for (const auto& c : formats) {
        for (QSize size : sizes) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(size.width()) + "x" + std::to_string(size.height()));
            const QVideoFrame frame = twoColourFrame(c.format, size);
            ASSERT_TRUE(frame.isValid());
            const QSize bounds(32, 32);
            const QImage picture = fitFrame(frame, bounds);
            ASSERT_FALSE(picture.isNull());
            // The picture must match the shared fitting rule; a 4:3 frame in 32×32 comes out 32
            // wide.
            EXPECT_EQ(picture.size(), fittedSize(size, bounds));
            EXPECT_EQ(picture.width(), 32);
            // Columns 2 and 29 lie away from the middle, where scaling blends red into blue.
            const int middle = picture.height() / 2;
            EXPECT_TRUE(near(picture.pixelColor(2, middle), Qt::red)) << picture.pixelColor(2, middle).name().toStdString();
            EXPECT_TRUE(near(picture.pixelColor(29, middle), Qt::blue))
                << picture.pixelColor(29, middle).name().toStdString();
        }
    }
}

TEST(FrameFitter, NothingToFitGivesNoPicture)
{
    // Both an invalid frame and empty bounds give a null image rather than a picture.
    EXPECT_TRUE(fitFrame(QVideoFrame(), {32, 32}).isNull());
    EXPECT_TRUE(fitFrame(twoColourFrame(QVideoFrameFormat::Format_YUV420P, {64, 48}), {}).isNull());
}
