// The silence detector's metadata lines and ffmpeg's progress report of the scan.
#include "fuzz/support/fuzz_input.h"

#include "converter_engine/silence_suggestions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrova::engine;
    kestrova::fuzz::FuzzInput input(data, size);
    // A missing or non-numeric line falls back to a default, so even empty input runs with 60 for
    // the duration, -30 for the noise floor, 1 for minimum silence, 0.2 for padding and 1 for the
    // minimum clip.
    const double duration = input.number().value_or(60);
    SilenceSettings settings;
    settings.noiseDB = input.number().value_or(-30);
    settings.minimumSilence = input.number().value_or(1);
    settings.padding = input.number().value_or(0.2);
    settings.minimumClip = input.number().value_or(1);
    const std::string_view output = input.part();
    const std::string_view progress = input.rest();
    // The detector's output and the progress report arrive as two parts split by a "%%" line;
    // keepClips may refuse them, and only a list it returns is held to the clip cap.
    auto clips = SilenceSuggestions::keepClips(output, progress, duration, settings);
    if (clips)
        KESTROVA_FUZZ_CHECK(static_cast<std::int64_t>(clips->size()) <= ClipSelection::maximumCount);
    return 0;
}
