/*
 * Maps each PresetFormat to fixed facts kept in one table: stored name, display name, engine
 * output format, file extension, quality range and default quality. The per-format getters index
 * the table by the enum's value. presetFormatFromRawValue scans the table instead, and
 * presetFormatFromOutputFormat maps engine formats back by container and codec.
 */
#include "presets_model/preset_format.h"

#include "presets_model/preset_texts.h"

namespace kestrova::presets {

namespace {

using engine::OutputFormat;
using engine::VideoCodec;

// format repeats the row's own enum value so the reverse scan can return it.
struct FormatFacts {
    PresetFormat format;
    std::string_view raw;
    std::string_view displayName;
    OutputFormat output;
    std::string_view extension;
    QualityRange range;
    std::int64_t defaultQuality;
};

// Indexed by PresetFormat.
const FormatFacts kFacts[] = {
    {PresetFormat::gif, "gif", "GIF", OutputFormat::gif(), "gif", {0, 63}, 0},
    {PresetFormat::h264, "h264", "H.264", OutputFormat::mp4(VideoCodec::h264), "mp4", {0, 63}, 23},
    {PresetFormat::h265, "h265", "H.265", OutputFormat::mp4(VideoCodec::h265), "mp4", {0, 51}, 28},
    {PresetFormat::av1, "av1", "AV1", OutputFormat::mp4(VideoCodec::av1), "mp4", {0, 63}, 32},
    {PresetFormat::vp9, "vp9", "VP9", OutputFormat::webm(VideoCodec::vp9), "webm", {0, 63}, 33},
    {PresetFormat::h264VT, "h264VT", "H.264 hardware", OutputFormat::mp4(VideoCodec::h264VT), "mp4", {1, 100}, 50},
    {PresetFormat::hevcVT, "hevcVT", "H.265 hardware", OutputFormat::mp4(VideoCodec::hevcVT), "mp4", {1, 100}, 50},
};

// Indexes by enum value, so kFacts needs exactly one row per enumerator, in declaration order.
const FormatFacts& factsOf(PresetFormat format) { return kFacts[static_cast<int>(format)]; }

} // namespace

std::string_view rawValue(PresetFormat format) { return factsOf(format).raw; }

std::optional<PresetFormat> presetFormatFromRawValue(std::string_view text)
{
    // Exact, case-sensitive comparison: "H264" gives nullopt.
    for (const auto& facts : kFacts) {
        if (facts.raw == text)
            return facts.format;
    }
    return std::nullopt;
}

std::string_view displayName(PresetFormat format) { return factsOf(format).displayName; }
engine::OutputFormat outputFormat(PresetFormat format) { return factsOf(format).output; }
std::string_view fileExtension(PresetFormat format) { return factsOf(format).extension; }
QualityRange qualityRange(PresetFormat format) { return factsOf(format).range; }
std::int64_t defaultQuality(PresetFormat format) { return factsOf(format).defaultQuality; }

std::string_view qualityLabel(PresetFormat format)
{
    return usesVideoToolbox(format) ? kHardwareQualityLabel : kCrfQualityLabel;
}

bool usesSpeedPreset(PresetFormat format) { return format == PresetFormat::h264 || format == PresetFormat::h265; }
bool usesVideoToolbox(PresetFormat format)
{
    return format == PresetFormat::h264VT || format == PresetFormat::hevcVT;
}
bool usesLibx265(PresetFormat format) { return format == PresetFormat::h265; }

std::optional<PresetFormat> presetFormatFromOutputFormat(const engine::OutputFormat& format)
{
    if (format.isGif())
        return PresetFormat::gif;
    VideoCodec codec = *format.videoCodec();
    // A WebM container maps back only with VP9; any other WebM codec has no preset format.
    if (format.kind() == OutputFormat::Kind::webm)
        return codec == VideoCodec::vp9 ? std::optional(PresetFormat::vp9) : std::nullopt;
    // Any other non-GIF container is mapped by its codec alone.
    switch (codec) {
    case VideoCodec::h264:
        return PresetFormat::h264;
    case VideoCodec::h265:
        return PresetFormat::h265;
    case VideoCodec::av1:
        return PresetFormat::av1;
    case VideoCodec::vp9:
        return PresetFormat::vp9;
    case VideoCodec::h264VT:
        return PresetFormat::h264VT;
    case VideoCodec::hevcVT:
        return PresetFormat::hevcVT;
    }
    return std::nullopt;
}

} // namespace kestrova::presets
