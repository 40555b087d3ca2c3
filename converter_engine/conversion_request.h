// Everything a conversion job is asked to do: a plain value the queue can keep and copy.
#pragma once

#include "converter_engine/encoder_capability_policy.h"
#include "converter_engine/fast_cut.h"
#include "converter_engine/media_probe.h"
#include "converter_engine/media_task.h"
#include "converter_engine/tools.h"

#include <filesystem>
#include <optional>

namespace kestrova::engine {

struct ConversionRequest {
    std::filesystem::path source;
    MediaTask task = MediaTask::convert(Preset::mp4H264());
    Tools tools;
    // Absent: the source's own folder.
    std::optional<std::filesystem::path> outputDirectory;
    // Also names the render node hardware H.264 encodes use.
    EncoderCapabilityPolicy capabilityPolicy;
    // The Fast cut plan the user accepted; the run refuses a source whose plan differs.
    std::optional<FastCut::Plan> expectedFastCutPlan;
    MediaInputPolicy inputPolicy = MediaInputPolicy::unrestricted;

    bool operator==(const ConversionRequest&) const = default;
};

} // namespace kestrova::engine
