// What one conversion job does with its source, and the facts derived from it: the preset and
// trim that apply, how the output is named and how long it is expected to be.
#pragma once

#include "converter_engine/audio_extraction_options.h"
#include "converter_engine/conversion_options.h"
#include "converter_engine/media_probe.h"
#include "converter_engine/output_naming.h"
#include "converter_engine/preset.h"

#include <optional>
#include <variant>
#include <vector>

namespace kestrova::engine {

class MediaTask {
public:
    struct Convert {
        Preset preset;
        bool operator==(const Convert&) const = default;
    };
    // The ranges to keep, or with `removing` the ranges to drop.
    struct Join {
        Preset preset;
        std::vector<Trim> ranges;
        bool removing = false;
        bool operator==(const Join&) const = default;
    };
    struct ExtractAudio {
        AudioExtractionOptions options;
        bool operator==(const ExtractAudio&) const = default;
    };
    // A keyframe cut of an H.264 MP4 or MOV source without re-encoding.
    struct FastCut {
        Trim trim;
        bool operator==(const FastCut&) const = default;
    };
    using Case = std::variant<Convert, Join, ExtractAudio, FastCut>;

    static MediaTask convert(Preset preset) { return MediaTask(Convert{std::move(preset)}); }
    static MediaTask join(Preset preset, std::vector<Trim> ranges, bool removing)
    {
        return MediaTask(Join{std::move(preset), std::move(ranges), removing});
    }
    static MediaTask extractAudio(AudioExtractionOptions options) { return MediaTask(ExtractAudio{std::move(options)}); }
    static MediaTask fastCut(Trim trim) { return MediaTask(FastCut{std::move(trim)}); }

    const Case& value() const { return m_case; }

    // The preset of convert and join; none for the other two.
    std::optional<Preset> preset() const;
    // The part of the source the task reads; empty for join, whose ranges replace it.
    Trim trim() const;
    OutputNaming naming() const;
    // Seconds the output should last, against which progress is measured; uses only the source's
    // duration. None for Fast cut.
    std::optional<double> expectedOutputDuration(const MediaInfo& source) const;

    bool operator==(const MediaTask&) const = default;

private:
    explicit MediaTask(Case value) : m_case(std::move(value)) {}
    Case m_case;
};

} // namespace kestrova::engine
