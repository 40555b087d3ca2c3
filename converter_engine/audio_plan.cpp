/*
 * Chooses whether an encode drops the source's audio, copies AAC unchanged, or transcodes it to
 * AAC.
 */
#include "converter_engine/audio_plan.h"

namespace kestrova::engine {

AudioPlan AudioPlan::forSource(bool hasAudio, std::optional<std::string_view> audioCodec)
{
    if (!hasAudio)
        return {Mode::none};
    if (audioCodec && *audioCodec == "aac")
        return {Mode::copy};
    return {Mode::transcodeAAC};
}

} // namespace kestrova::engine
