/*
 * Maps each VideoCodec to its ffmpeg encoder name and default quality through one table, and turns
 * a Scale into an ffmpeg scale filter string. rawValue, defaultQuality, isHEVC and usesLibx265 all
 * read that table by the codec's enum position, while videoCodecFromRawValue searches it the other
 * way, by encoder name.
 */
#include "converter_engine/conversion_options.h"

#include "kestrova_base/text/number_text.h"

namespace kestrova::engine {

namespace {

struct VideoCodecFacts {
    VideoCodec codec;
    std::string_view encoder;
    int defaultQuality;
};

// Rows must stay in VideoCodec's declaration order, because factsOf indexes this array by the
// enum's integer value.
constexpr VideoCodecFacts kVideoCodecFacts[] = {
    {VideoCodec::h264, "libx264", 23},
    {VideoCodec::h265, "libx265", 28},
    {VideoCodec::av1, "libsvtav1", 32},
    {VideoCodec::vp9, "libvpx-vp9", 33},
    {VideoCodec::h264VT, "h264_videotoolbox", 50},
    {VideoCodec::hevcVT, "hevc_videotoolbox", 50},
};

const VideoCodecFacts& factsOf(VideoCodec codec)
{
    return kVideoCodecFacts[static_cast<int>(codec)];
}

} // namespace

std::string_view rawValue(VideoCodec codec)
{
    return factsOf(codec).encoder;
}

std::optional<VideoCodec> videoCodecFromRawValue(std::string_view text)
{
    for (const VideoCodecFacts& facts : kVideoCodecFacts) {
        if (facts.encoder == text)
            return facts.codec;
    }
    return std::nullopt;
}

int defaultQuality(VideoCodec codec)
{
    return factsOf(codec).defaultQuality;
}

bool isHEVC(VideoCodec codec)
{
    const std::string_view encoder = rawValue(codec);
    return encoder == "libx265" || encoder == "hevc_videotoolbox";
}

bool usesLibx265(VideoCodec codec)
{
    return rawValue(codec) == "libx265";
}

std::optional<std::string> Scale::scaleFilter(bool evenDimensions) const
{
    // Clearing the lowest bit rounds a size down to even (1281 -> 1280).
    const int size = evenDimensions ? (m_pixels & ~1) : m_pixels;
    switch (m_kind) {
    case Kind::fitWidth:
        return "scale=" + base::formatInt(size) + ":-2";
    case Kind::fitHeight:
        return "scale=-2:" + base::formatInt(size);
    case Kind::original:
        return std::nullopt;
    case Kind::half:
        // With even dimensions the width is halved and then rounded down to even: iw 1281 gives
        // trunc(320.25)*2 = 640. The -2 lets ffmpeg pick an even height that keeps the aspect
        // ratio.
        return evenDimensions ? "scale=trunc(iw/4)*2:-2" : "scale=iw/2:-2";
    case Kind::third:
        return evenDimensions ? "scale=trunc(iw/6)*2:-2" : "scale=iw/3:-2";
    }
    return std::nullopt;
}

} // namespace kestrova::engine
