/*
 * Defines the ten built-in conversion presets and Preset's codec queries. makeBuiltIns fills one
 * static list on first use, in the order of the BuiltIn enumeration, and each named accessor
 * returns a copy of the entry at its index. Video presets set format, scale and crf; GIF presets
 * set scale, frame rate, dither and lossiness.
 */
#include "converter_engine/preset.h"

#include <utility>

namespace kestrova::engine {

namespace {

// Each enumerator is an index into the list makeBuiltIns returns, so the two orders must match;
// reordering only one makes accessors return the wrong preset.
enum BuiltIn { kMp4H264, kMp4H264Half, kMp4H265, kMp4H265Half, kGifSmall, kGifFull,
               kMp4AV1, kWebmVP9, kMp4H264VT, kMp4H265VT };

// Options not set here keep ConversionOptions' defaults; an empty crf stays empty.
ConversionOptions videoOptions(OutputFormat format, Scale scale, std::optional<int> crf)
{
    ConversionOptions options;
    options.format = format;
    options.scale = scale;
    options.crf = crf;
    return options;
}

ConversionOptions gifOptions(Scale scale, int fps, std::string dither, GifLossy lossy)
{
    ConversionOptions options;
    options.format = OutputFormat::gif();
    options.scale = scale;
    options.fps = fps;
    options.dither = std::move(dither);
    options.lossy = lossy;
    return options;
}

// The suffixes spell out scale and quality, e.g. "-h264_half_size_crf29" for half scale at crf 29;
// the two hardware presets also carry no crf.
std::vector<Preset> makeBuiltIns()
{
    using enum VideoCodec;
    // Display names carry U+00B7, U+00BD and U+2153 as UTF-8.
    return {
        Preset("mp4-h264", "MP4 \u00B7 Compatible (H.264)",
               videoOptions(OutputFormat::mp4(h264), Scale::original(), 33), "-h264_crf33", "mp4"),
        Preset("mp4-h264-half", "MP4 \u00B7 Compatible (H.264, \u00BD size)",
               videoOptions(OutputFormat::mp4(h264), Scale::half(), 29), "-h264_half_size_crf29", "mp4"),
        Preset("mp4-h265", "MP4 \u00B7 Smaller (H.265)",
               videoOptions(OutputFormat::mp4(h265), Scale::original(), 35), "-h265_crf35", "mp4"),
        Preset("mp4-h265-half", "MP4 \u00B7 Smaller (H.265, \u00BD size)",
               videoOptions(OutputFormat::mp4(h265), Scale::half(), 31), "-h265_half_size_crf31", "mp4"),
        Preset("gif-small", "GIF \u00B7 Small (\u2153 size)",
               gifOptions(Scale::third(), 6, "bayer", GifLossy::defaultLevel()), "-third_size", "gif"),
        Preset("gif-full", "GIF \u00B7 Full size",
               gifOptions(Scale::original(), 10, "sierra2_4a", GifLossy::off()), "-full_size", "gif"),
        // No crf: the codec default (32) is what the suffix states.
        Preset("mp4-av1", "MP4 \u00B7 Smallest (AV1)",
               videoOptions(OutputFormat::mp4(av1), Scale::original(), std::nullopt), "-av1_crf32", "mp4"),
        Preset("webm-vp9", "WebM \u00B7 Efficient (VP9)",
               videoOptions(OutputFormat::webm(vp9), Scale::original(), 33), "-vp9_crf33", "webm"),
        Preset("mp4-h264-vt", "MP4 \u00B7 Fast (H.264 hardware)",
               videoOptions(OutputFormat::mp4(h264VT), Scale::original(), std::nullopt), "-h264_vt_q50", "mp4"),
        Preset("mp4-h265-vt", "MP4 \u00B7 Fast (H.265 hardware)",
               videoOptions(OutputFormat::mp4(hevcVT), Scale::original(), std::nullopt), "-h265_vt_q50", "mp4"),
    };
}

} // namespace

Preset::Preset(std::string id, std::string displayName, ConversionOptions options,
               std::string filenameSuffix, std::string fileExtension)
    : m_id(std::move(id))
    , m_displayName(std::move(displayName))
    , m_options(std::move(options))
    , m_filenameSuffix(std::move(filenameSuffix))
    , m_fileExtension(std::move(fileExtension))
{
}

// A format without a video codec reports false.
bool Preset::usesLibx265() const
{
    const std::optional<VideoCodec> codec = m_options.format.videoCodec();
    return codec && engine::usesLibx265(*codec);
}

bool Preset::isNonHEVC() const
{
    const std::optional<VideoCodec> codec = m_options.format.videoCodec();
    // Having no video codec counts as non-HEVC; otherwise the codec must be neither the libx265
    // one nor any other HEVC codec.
    if (!codec)
        return true;
    return !engine::usesLibx265(*codec) && !isHEVC(*codec);
}

const std::vector<Preset>& Preset::builtIns()
{
    // A function-local static is initialised once, on the first call even with concurrent callers,
    // and lives until program exit.
    static const std::vector<Preset> presets = makeBuiltIns();
    return presets;
}

// Each accessor returns a copy, so changing the result leaves the built-in list untouched.
Preset Preset::mp4H264() { return builtIns()[kMp4H264]; }
Preset Preset::mp4H264Half() { return builtIns()[kMp4H264Half]; }
Preset Preset::mp4H265() { return builtIns()[kMp4H265]; }
Preset Preset::mp4H265Half() { return builtIns()[kMp4H265Half]; }
Preset Preset::gifSmall() { return builtIns()[kGifSmall]; }
Preset Preset::gifFull() { return builtIns()[kGifFull]; }
Preset Preset::mp4AV1() { return builtIns()[kMp4AV1]; }
Preset Preset::webmVP9() { return builtIns()[kWebmVP9]; }
Preset Preset::mp4H264VT() { return builtIns()[kMp4H264VT]; }
Preset Preset::mp4H265VT() { return builtIns()[kMp4H265VT]; }

} // namespace kestrova::engine
