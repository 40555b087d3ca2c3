/*
 * Pins down every built-in preset field by field against a table, and checks the video codec
 * helpers, OutputFormat and Scale equality, the scale filter texts, and Trim's literal equality.
 * The preset table and the codec table are matched by position, so their order must follow
 * Preset::builtIns() and kAllVideoCodecs. Other tests check that ids and suffixes are unique, that
 * each suffix ends in the quality actually used, and which presets count as HEVC or libx265.
 */
#include "converter_engine/preset.h"

#include <gtest/gtest.h>

#include <set>

namespace kestrova::engine {
namespace {

using enum VideoCodec;

// One row per built-in preset. The pointer to its static factory lets the test check that the
// factory and the builtIns() entry are equal.
struct Expected {
    Preset (*constant)();
    const char* id;
    const char* displayName;
    OutputFormat format;
    Scale scale;
    std::optional<int> fps;
    std::optional<int> crf;
    const char* dither;
    GifLossy lossy;
    const char* suffix;
    const char* extension;
};

// Rows must be in builtIns() order. The GIF rows set fps and no crf. The AV1 and hardware rows
// also have no crf, yet their suffixes still name a number, which comes from defaultQuality.
const Expected kBuiltIns[] = {
    {&Preset::mp4H264, "mp4-h264", "MP4 \u00B7 Compatible (H.264)", OutputFormat::mp4(h264),
     Scale::original(), std::nullopt, 33, "sierra2_4a", GifLossy::off(), "-h264_crf33", "mp4"},
    {&Preset::mp4H264Half, "mp4-h264-half", "MP4 \u00B7 Compatible (H.264, \u00BD size)",
     OutputFormat::mp4(h264), Scale::half(), std::nullopt, 29, "sierra2_4a", GifLossy::off(),
     "-h264_half_size_crf29", "mp4"},
    {&Preset::mp4H265, "mp4-h265", "MP4 \u00B7 Smaller (H.265)", OutputFormat::mp4(h265),
     Scale::original(), std::nullopt, 35, "sierra2_4a", GifLossy::off(), "-h265_crf35", "mp4"},
    {&Preset::mp4H265Half, "mp4-h265-half", "MP4 \u00B7 Smaller (H.265, \u00BD size)",
     OutputFormat::mp4(h265), Scale::half(), std::nullopt, 31, "sierra2_4a", GifLossy::off(),
     "-h265_half_size_crf31", "mp4"},
    {&Preset::gifSmall, "gif-small", "GIF \u00B7 Small (\u2153 size)", OutputFormat::gif(),
     Scale::third(), 6, std::nullopt, "bayer", GifLossy::defaultLevel(), "-third_size", "gif"},
    {&Preset::gifFull, "gif-full", "GIF \u00B7 Full size", OutputFormat::gif(), Scale::original(), 10,
     std::nullopt, "sierra2_4a", GifLossy::off(), "-full_size", "gif"},
    {&Preset::mp4AV1, "mp4-av1", "MP4 \u00B7 Smallest (AV1)", OutputFormat::mp4(av1), Scale::original(),
     std::nullopt, std::nullopt, "sierra2_4a", GifLossy::off(), "-av1_crf32", "mp4"},
    {&Preset::webmVP9, "webm-vp9", "WebM \u00B7 Efficient (VP9)", OutputFormat::webm(vp9),
     Scale::original(), std::nullopt, 33, "sierra2_4a", GifLossy::off(), "-vp9_crf33", "webm"},
    {&Preset::mp4H264VT, "mp4-h264-vt", "MP4 \u00B7 Fast (H.264 hardware)", OutputFormat::mp4(h264VT),
     Scale::original(), std::nullopt, std::nullopt, "sierra2_4a", GifLossy::off(), "-h264_vt_q50", "mp4"},
    {&Preset::mp4H265VT, "mp4-h265-vt", "MP4 \u00B7 Fast (H.265 hardware)", OutputFormat::mp4(hevcVT),
     Scale::original(), std::nullopt, std::nullopt, "sierra2_4a", GifLossy::off(), "-h265_vt_q50", "mp4"},
};

TEST(Preset, BuiltInsMatchTheirTableInOrder)
{
    const std::vector<Preset>& builtIns = Preset::builtIns();
    // The sizes are checked first, so indexing both sequences by the same position stays in range.
    ASSERT_EQ(builtIns.size(), std::size(kBuiltIns));
    for (std::size_t i = 0; i < builtIns.size(); ++i) {
        const Expected& e = kBuiltIns[i];
        SCOPED_TRACE(e.id);
        const Preset& preset = builtIns[i];
        EXPECT_EQ(preset.id(), e.id);
        EXPECT_EQ(preset.displayName(), e.displayName);
        EXPECT_EQ(preset.options().format, e.format);
        EXPECT_EQ(preset.options().scale, e.scale);
        EXPECT_EQ(preset.options().fps, e.fps);
        EXPECT_EQ(preset.options().crf, e.crf);
        // The preset speed "medium", an empty trim and optimizeGif on are shared by every
        // built-in.
        EXPECT_EQ(preset.options().preset, "medium");
        EXPECT_TRUE(preset.options().trim.isEmpty());
        EXPECT_EQ(preset.options().dither, e.dither);
        EXPECT_EQ(preset.options().lossy, e.lossy);
        EXPECT_TRUE(preset.options().optimizeGif);
        EXPECT_EQ(preset.filenameSuffix(), e.suffix);
        EXPECT_EQ(preset.fileExtension(), e.extension);
        EXPECT_EQ(preset.naming(), (OutputNaming{e.suffix, e.extension}));
        // Calls the factory and compares it with the stored entry, so the two routes to a preset
        // cannot drift apart.
        EXPECT_EQ(e.constant(), preset);
    }
}

TEST(Preset, BuiltInIdsAndSuffixesAreDistinct)
{
    std::set<std::string> ids;
    std::set<std::string> suffixes;
    for (const Preset& preset : Preset::builtIns()) {
        // set::insert returns false in .second for a value already present; the offending id or
        // suffix is streamed into the failure message.
        EXPECT_TRUE(ids.insert(preset.id()).second) << preset.id();
        EXPECT_TRUE(suffixes.insert(preset.filenameSuffix()).second) << preset.filenameSuffix();
    }
}

TEST(Preset, SuffixQualityMatchesTheEffectiveQuality)
{
    // A preset without crf must still name the quality it encodes at.
    for (const Preset& preset : Preset::builtIns()) {
        const std::optional<VideoCodec> codec = preset.options().format.videoCodec();
        // GIF formats have no video codec, so they carry no quality number and are skipped.
        if (!codec)
            continue;
        SCOPED_TRACE(preset.id());
        // For example, mp4-av1 has no crf, so defaultQuality(av1) gives 32 and its suffix
        // "-av1_crf32" ends in "32". mp4-h264-vt falls back to 50 and "-h264_vt_q50".
        const int quality = preset.options().crf.value_or(defaultQuality(*codec));
        const std::string number = std::to_string(quality);
        EXPECT_TRUE(preset.filenameSuffix().ends_with(number)) << preset.filenameSuffix();
    }
}

TEST(Preset, EqualityComparesEveryField)
{
    const Preset base = Preset::mp4H264();
    EXPECT_EQ(base, Preset::mp4H264());
    EXPECT_NE(Preset::mp4H264(), Preset::mp4H264Half());

    // Each variant below differs from the base in one field only, so an inequality shows that
    // field is compared.
    ConversionOptions options = base.options();
    options.crf = 34;
    const Preset otherCrf(base.id(), base.displayName(), options, base.filenameSuffix(), base.fileExtension());
    EXPECT_NE(otherCrf, base);
    const Preset otherName(base.id(), "Mine", base.options(), base.filenameSuffix(), base.fileExtension());
    EXPECT_NE(otherName, base);
    const Preset otherExtension(base.id(), base.displayName(), base.options(), base.filenameSuffix(), "mov");
    EXPECT_NE(otherExtension, base);

    options = base.options();
    options.optimizeGif = false; // unread for a video preset, but still part of the value
    EXPECT_NE(options, base.options());
}

TEST(Preset, HEVCPropertiesOfBuiltIns)
{
    // libx265 covers only the two software H.265 presets, while HEVC also includes the hardware
    // one. The GIF presets count as non-HEVC.
    const std::set<std::string> libx265 = {"mp4-h265", "mp4-h265-half"};
    const std::set<std::string> hevc = {"mp4-h265", "mp4-h265-half", "mp4-h265-vt"};
    for (const Preset& preset : Preset::builtIns()) {
        SCOPED_TRACE(preset.id());
        EXPECT_EQ(preset.usesLibx265(), libx265.contains(preset.id()));
        EXPECT_EQ(preset.isNonHEVC(), !hevc.contains(preset.id()));
    }
}

TEST(VideoCodec, RawValuesAndDefaultQualities)
{
    struct Case {
        VideoCodec codec;
        const char* raw;
        int quality;
        bool hevc;
        bool libx265;
    };
    // The order must equal kAllVideoCodecs, which is checked by position further down.
    constexpr Case kCases[] = {
        {h264, "libx264", 23, false, false},
        {h265, "libx265", 28, true, true},
        {av1, "libsvtav1", 32, false, false},
        {vp9, "libvpx-vp9", 33, false, false},
        {h264VT, "h264_videotoolbox", 50, false, false},
        {hevcVT, "hevc_videotoolbox", 50, true, false},
    };
    ASSERT_EQ(std::size(kCases), kAllVideoCodecs.size());
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(kAllVideoCodecs[i], c.codec);
        EXPECT_EQ(rawValue(c.codec), c.raw);
        EXPECT_EQ(videoCodecFromRawValue(c.raw), c.codec);
        EXPECT_EQ(defaultQuality(c.codec), c.quality);
        EXPECT_EQ(isHEVC(c.codec), c.hevc);
        EXPECT_EQ(usesLibx265(c.codec), c.libx265);
    }
    // Raw values match only exactly: case differences, trailing spaces, an empty text and short
    // forms are all rejected.
    for (const char* text : {"LIBX264", "Libvpx-vp9", "x264", "", "libx264 ", "h264"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(videoCodecFromRawValue(text), std::nullopt);
    }
}

TEST(OutputFormat, EqualityByCaseAndCodec)
{
    // The container is part of equality: VP9 in MP4 differs from VP9 in WebM.
    EXPECT_EQ(OutputFormat::mp4(h264), OutputFormat::mp4(h264));
    EXPECT_NE(OutputFormat::mp4(h264), OutputFormat::mp4(av1));
    EXPECT_NE(OutputFormat::mp4(vp9), OutputFormat::webm(vp9));
    EXPECT_EQ(OutputFormat::gif(), OutputFormat::gif());
    EXPECT_EQ(OutputFormat::gif().videoCodec(), std::nullopt);
    EXPECT_EQ(OutputFormat::webm(vp9).videoCodec(), vp9);
}

TEST(Scale, FilterTexts)
{
    struct Case {
        Scale scale;
        std::optional<std::string> even;
        std::optional<std::string> exact;
    };
    // In ffmpeg's scale filter, -2 derives the other side from the aspect ratio and makes it
    // divisible by 2. With even set, odd sizes drop by one (1281 becomes 1280, 721 becomes 720).
    // Halving becomes trunc(iw/4)*2, which keeps the width even. An original scale gives no filter
    // either way.
    const Case kCases[] = {
        {Scale::fitWidth(1281), "scale=1280:-2", "scale=1281:-2"},
        {Scale::fitWidth(720), "scale=720:-2", "scale=720:-2"},
        {Scale::fitHeight(721), "scale=-2:720", "scale=-2:721"},
        {Scale::fitHeight(100000), "scale=-2:100000", "scale=-2:100000"},
        {Scale::original(), std::nullopt, std::nullopt},
        {Scale::half(), "scale=trunc(iw/4)*2:-2", "scale=iw/2:-2"},
        {Scale::third(), "scale=trunc(iw/6)*2:-2", "scale=iw/3:-2"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.exact.value_or("original"));
        EXPECT_EQ(c.scale.scaleFilter(true), c.even);
        EXPECT_EQ(c.scale.scaleFilter(false), c.exact);
    }
    // The same number with a different fit, or a different number, makes the scales unequal.
    EXPECT_NE(Scale::fitWidth(640), Scale::fitHeight(640));
    EXPECT_NE(Scale::fitWidth(640), Scale::fitWidth(642));
}

TEST(Trim, EmptinessAndLiteralEquality)
{
    EXPECT_TRUE(Trim{}.isEmpty());
    EXPECT_FALSE((Trim{"0", std::nullopt}).isEmpty());
    EXPECT_FALSE((Trim{std::nullopt, "5"}).isEmpty());
    // Trim compares its texts literally: "90" and "1:30" differ even though both mean 90 seconds.
    EXPECT_NE((Trim{"90", std::nullopt}), (Trim{"1:30", std::nullopt}));
    EXPECT_EQ((Trim{"1:30", "2:00"}), (Trim{"1:30", "2:00"}));
    EXPECT_NE((Trim{"", std::nullopt}), Trim{}); // an empty text is still a text
}

} // namespace
} // namespace kestrova::engine
