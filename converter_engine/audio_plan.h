// What an MP4 or WebM encode does with the source's audio.
#pragma once

#include <optional>
#include <string_view>

namespace kestrova::engine {

struct AudioPlan {
    enum class Mode { none, copy, transcodeAAC };

    Mode mode = Mode::none;

    // none without audio; copy only for a codec named exactly "aac"; transcodeAAC
    // otherwise, also when ffprobe named no codec.
    static AudioPlan forSource(bool hasAudio, std::optional<std::string_view> audioCodec);

    bool operator==(const AudioPlan&) const = default;
};

} // namespace kestrova::engine
