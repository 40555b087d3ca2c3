/*
 * Tests how EncoderCapabilityPolicy filters presets by video codec. The policy pairs a
 * SoftwareHEVCSource with an optional second flag, and the tests show that flag alone admits the
 * hardware H.264 codec. H.265 codecs, software or hardware, are refused under every source. The
 * same verdicts are checked through availablePresets, isNonHEVC, refusalText and isHEVCPreset, and
 * the policy's equality compares both fields.
 */
#include "converter_engine/encoder_capability_policy.h"

#include <gtest/gtest.h>

namespace kestrova::engine {
namespace {

// Looping over every source shows that none of these verdicts changes with the software HEVC
// source.
constexpr SoftwareHEVCSource kSources[] = {
    SoftwareHEVCSource::unavailable, SoftwareHEVCSource::privateBundled, SoftwareHEVCSource::external};

std::vector<std::string> idsOf(const std::vector<Preset>& presets)
{
    std::vector<std::string> ids;
    for (const Preset& preset : presets)
        ids.push_back(preset.id());
    return ids;
}

// The id also serves as the display name; the suffix is "-" plus the id, and the extension is
// "mp4" whatever the format.
Preset customPreset(const std::string& id, OutputFormat format)
{
    ConversionOptions options;
    options.format = format;
    return Preset(id, id, options, "-" + id, "mp4");
}

TEST(EncoderCapabilityPolicy, AvailableBuiltInsUnderEverySource)
{
    const std::vector<std::string> withoutHardware = {
        "mp4-h264", "mp4-h264-half", "gif-small", "gif-full", "mp4-av1", "webm-vp9"};
    const std::vector<std::string> withHardware = {
        "mp4-h264", "mp4-h264-half", "gif-small", "gif-full", "mp4-av1", "webm-vp9", "mp4-h264-vt"};
    for (SoftwareHEVCSource source : kSources) {
        SCOPED_TRACE(static_cast<int>(source));
        // The expected lists also fix the order, so the comparison fails if presets come back
        // reordered as well as when one is missing.
        EXPECT_EQ(idsOf(EncoderCapabilityPolicy{source}.availablePresets(Preset::builtIns())),
                  withoutHardware);
        const EncoderCapabilityPolicy hardwarePolicy{source, true};
        EXPECT_EQ(idsOf(hardwarePolicy.availablePresets(Preset::builtIns())), withHardware);
    }
}

TEST(EncoderCapabilityPolicy, DefaultRefusesHardwareH264)
{
    const EncoderCapabilityPolicy policy;
    EXPECT_EQ(policy.softwareHEVC, SoftwareHEVCSource::unavailable);
    EXPECT_FALSE(policy.allows(Preset::mp4H264VT()));
}

TEST(EncoderCapabilityPolicy, CodecTestLooksAtTheCodecAlone)
{
    using enum VideoCodec;
    struct Case {
        const char* name;
        OutputFormat format;
        bool keptWithoutHardware;
        bool keptWithHardware;
    };
    // Only the codec decides: the h264VT WebM is kept once hardware is allowed, and both H.265
    // variants are refused even with an external source and hardware.
    const Case kCases[] = {
        {"webm(h265)", OutputFormat::webm(h265), false, false},
        {"mp4(vp9)", OutputFormat::mp4(vp9), true, true},   // the container's fit is not asked
        {"webm(h264VT)", OutputFormat::webm(h264VT), false, true},
        {"mp4(hevcVT)", OutputFormat::mp4(hevcVT), false, false},
        {"gif", OutputFormat::gif(), true, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<Preset> presets = {customPreset(c.name, c.format)};
        const EncoderCapabilityPolicy withHardware{SoftwareHEVCSource::external, true};
        EXPECT_EQ(EncoderCapabilityPolicy{}.availablePresets(presets).size(), c.keptWithoutHardware ? 1u : 0u);
        EXPECT_EQ(withHardware.availablePresets(presets).size(), c.keptWithHardware ? 1u : 0u);
    }
}

TEST(EncoderCapabilityPolicy, GifPresetIsKeptWhateverItsOptions)
{
    // Out-of-range encoder options do not matter for a GIF preset; the whole list comes back
    // equal, preset for preset.
    ConversionOptions options = Preset::gifSmall().options();
    options.crf = 51;
    options.preset = "placebo";
    options.lossy = GifLossy::level(200);
    const std::vector<Preset> presets = {Preset("odd-gif", "Odd", options, "-odd", "gif")};
    EXPECT_EQ(EncoderCapabilityPolicy{}.availablePresets(presets), presets);
}

TEST(EncoderCapabilityPolicy, EmptyAndAllRefusedLists)
{
    const EncoderCapabilityPolicy policy{SoftwareHEVCSource::external, true};
    EXPECT_TRUE(policy.availablePresets({}).empty());
    // An empty input yields an empty list, and every H.265 preset is refused even under the most
    // permissive policy.
    EXPECT_TRUE(policy.availablePresets({Preset::mp4H265(), Preset::mp4H265Half(), Preset::mp4H265VT()}).empty());
}

TEST(EncoderCapabilityPolicy, CodecTable)
{
    using enum VideoCodec;
    struct Case {
        VideoCodec codec;
        bool withoutHardware;
        bool withHardware;
    };
    constexpr Case kCases[] = {
        {h264, true, true}, {h265, false, false}, {av1, true, true},
        {vp9, true, true}, {h264VT, false, true}, {hevcVT, false, false},
    };
    for (SoftwareHEVCSource source : kSources) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(rawValue(c.codec));
            EXPECT_EQ(isNonHEVC(c.codec, EncoderCapabilityPolicy{source}), c.withoutHardware);
            const EncoderCapabilityPolicy withHardware{source, true};
            EXPECT_EQ(isNonHEVC(c.codec, withHardware), c.withHardware);
        }
    }
    // The OutputFormat overload counts GIF as allowed.
    EXPECT_TRUE(isNonHEVC(OutputFormat::gif(), EncoderCapabilityPolicy{}));
}

TEST(EncoderCapabilityPolicy, RefusalTexts)
{
    using enum VideoCodec;
    const EncoderCapabilityPolicy policy;
    // Software and hardware H.265 share one refusal text; codecs the policy allows yield no text.
    EXPECT_EQ(policy.refusalText(OutputFormat::mp4(h265)),
              "H.265/HEVC is unavailable in this build. Choose H.264, AV1, VP9, or GIF.");
    EXPECT_EQ(policy.refusalText(OutputFormat::mp4(hevcVT)),
              "H.265/HEVC is unavailable in this build. Choose H.264, AV1, VP9, or GIF.");
    EXPECT_EQ(policy.refusalText(OutputFormat::mp4(h264VT)),
              "Hardware H.264 (VA-API) is unavailable on this computer. Choose H.264, AV1, VP9, or GIF.");
    EXPECT_EQ(policy.refusalText(OutputFormat::mp4(h264)), std::nullopt);
    EXPECT_EQ(policy.refusalText(OutputFormat::gif()), std::nullopt);
    const EncoderCapabilityPolicy withHardware{SoftwareHEVCSource::unavailable, true};
    EXPECT_EQ(withHardware.refusalText(OutputFormat::mp4(h264VT)), std::nullopt);
}

TEST(EncoderCapabilityPolicy, HEVCPresets)
{
    for (const Preset& preset : Preset::builtIns()) {
        SCOPED_TRACE(preset.id());
        // Among the built-ins, exactly the presets whose ids start with "mp4-h265" count as HEVC
        // presets.
        EXPECT_EQ(isHEVCPreset(preset), preset.id().starts_with("mp4-h265"));
    }
}

TEST(EncoderCapabilityPolicy, Equality)
{
    // Policies compare equal only when both the source and the hardware flag match.
    EXPECT_EQ(EncoderCapabilityPolicy{SoftwareHEVCSource::external}, EncoderCapabilityPolicy{SoftwareHEVCSource::external});
    EXPECT_NE(EncoderCapabilityPolicy{SoftwareHEVCSource::unavailable},
              EncoderCapabilityPolicy{SoftwareHEVCSource::privateBundled});
    const EncoderCapabilityPolicy withHardware{SoftwareHEVCSource::unavailable, true};
    EXPECT_NE(withHardware, EncoderCapabilityPolicy{});
}

} // namespace
} // namespace kestrova::engine
