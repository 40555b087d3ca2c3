// A named set of conversion options with its output suffix and extension, and the
// built-in presets. Plain values; the built-ins are made once, safely, on first use.
#pragma once

#include "converter_engine/conversion_options.h"
#include "converter_engine/output_naming.h"

#include <string>
#include <vector>

namespace kestrova::engine {

class Preset {
public:
    Preset(std::string id, std::string displayName, ConversionOptions options,
           std::string filenameSuffix, std::string fileExtension);

    const std::string& id() const { return m_id; }
    const std::string& displayName() const { return m_displayName; }
    const ConversionOptions& options() const { return m_options; }
    const std::string& filenameSuffix() const { return m_filenameSuffix; }
    const std::string& fileExtension() const { return m_fileExtension; }
    OutputNaming naming() const { return {m_filenameSuffix, m_fileExtension}; }

    // False for GIF; true only when the video encoder is libx265.
    bool usesLibx265() const;
    // The codec-only HEVC test: true for GIF, h264, av1, vp9 and h264VT. Whether
    // hardware H.264 exists here is the capability policy's question, not this one.
    bool isNonHEVC() const;

    bool operator==(const Preset&) const = default;

    static Preset mp4H264();
    static Preset mp4H264Half();
    static Preset mp4H265();
    static Preset mp4H265Half();
    static Preset gifSmall();
    static Preset gifFull();
    static Preset mp4AV1();
    static Preset webmVP9();
    static Preset mp4H264VT();
    static Preset mp4H265VT();

    // The ten built-ins, in the order the preset store shows them.
    static const std::vector<Preset>& builtIns();

private:
    std::string m_id;
    std::string m_displayName;
    ConversionOptions m_options;
    std::string m_filenameSuffix;
    std::string m_fileExtension;
};

} // namespace kestrova::engine
