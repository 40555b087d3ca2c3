/*
 * Decides which encoders a job may use. allowsCodec is the single test, allows and
 * availablePresets apply it to a format or to a preset list, and refusalText explains a refusal.
 */
#include "converter_engine/encoder_capability_policy.h"

namespace kestrova::engine {

bool EncoderCapabilityPolicy::allowsCodec(VideoCodec codec) const
{
    // No source admits HEVC in this edition: libx265 and the hardware HEVC encoder
    // are refused whatever softwareHEVC says.
    if (usesLibx265(codec) || isHEVC(codec))
        return false;
    // Hardware H.264 passes only once the probe flag is set; every other non-HEVC codec passes.
    if (codec == VideoCodec::h264VT)
        return hardwareH264Available;
    return true;
}

bool EncoderCapabilityPolicy::allows(const OutputFormat& format) const
{
    const std::optional<VideoCodec> codec = format.videoCodec();
    return !codec || allowsCodec(*codec);
}

std::optional<std::string> EncoderCapabilityPolicy::refusalText(const OutputFormat& format) const
{
    const std::optional<VideoCodec> codec = format.videoCodec();
    if (!codec || allowsCodec(*codec))
        return std::nullopt;
    if (*codec == VideoCodec::h264VT)
        return std::string(kHardwareH264UnavailableText);
    // The only other refused codecs are h265 and hevcVT, so any refusal reaching here gets the
    // HEVC text.
    return std::string(kHEVCUnavailableText);
}

std::vector<Preset> EncoderCapabilityPolicy::availablePresets(const std::vector<Preset>& presets) const
{
    std::vector<Preset> kept;
    for (const Preset& preset : presets) {
        if (allows(preset))
            kept.push_back(preset);
    }
    return kept;
}

bool isHEVCPreset(const Preset& preset)
{
    // A GIF has no codec, so it is never an HEVC preset.
    const std::optional<VideoCodec> codec = preset.options().format.videoCodec();
    return codec && isHEVC(*codec);
}

} // namespace kestrova::engine
