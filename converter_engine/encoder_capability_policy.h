// Which video encoders this edition may use: never HEVC, and hardware H.264 only where
// the VA-API probe found it. A plain value, passed by copy and read on any thread.
#pragma once

#include "converter_engine/conversion_options.h"
#include "converter_engine/engine_texts.h"
#include "converter_engine/preset.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::engine {

// Where a software H.265 encoder would come from. Never renumber.
enum class SoftwareHEVCSource { unavailable, privateBundled, external };

struct EncoderCapabilityPolicy {
    SoftwareHEVCSource softwareHEVC = SoftwareHEVCSource::unavailable;
    // Set once the hardware H.264 probe has succeeded; until then h264VT is refused.
    bool hardwareH264Available = false;
    // The VA-API render node the probe encoded on, which hardware encodes then use. Absent:
    // the first render node present under /dev/dri.
    std::optional<std::filesystem::path> hardwareH264RenderNode;

    // The codec test: HEVC is refused under every source; h264VT needs the probe.
    bool allowsCodec(VideoCodec codec) const;
    // GIF uses no video codec and is always allowed.
    bool allows(const OutputFormat& format) const;
    bool allows(const Preset& preset) const { return allows(preset.options().format); }

    // Why a format is refused, in the user's words; nullopt when it is allowed.
    std::optional<std::string> refusalText(const OutputFormat& format) const;

    // The allowed presets, in the given order.
    std::vector<Preset> availablePresets(const std::vector<Preset>& presets) const;

    bool operator==(const EncoderCapabilityPolicy&) const = default;
};

// The policy's codec test, under the name its callers use.
inline bool isNonHEVC(VideoCodec codec, const EncoderCapabilityPolicy& policy)
{
    return policy.allowsCodec(codec);
}
inline bool isNonHEVC(const OutputFormat& format, const EncoderCapabilityPolicy& policy)
{
    return policy.allows(format);
}

// An HEVC preset: an MP4 or WebM whose codec is h265 or hevcVT.
bool isHEVCPreset(const Preset& preset);

} // namespace kestrova::engine
