/*
 * Builds the English texts the queue shows: numbered clip labels, and the help line for trim &
 * convert, which names the preset, a resolution phrase and the quality. The phrase and quality are
 * chosen from the preset's scale and optional crf.
 */
#include "Kestrova/queue/queue_texts.h"

#include "kestrova_base/text/number_text.h"

namespace kestrova::app {

namespace {

std::string resolutionPhrase(const engine::Scale& scale)
{
    switch (scale.kind()) {
    case engine::Scale::Kind::fitWidth:
        return "width " + base::formatInt(scale.pixels()) + " px";
    case engine::Scale::Kind::fitHeight:
        return "height " + base::formatInt(scale.pixels()) + " px";
    case engine::Scale::Kind::original:
        return "original resolution";
    case engine::Scale::Kind::half:
        return "half-size video";
    case engine::Scale::Kind::third:
        return "one-third-size video";
    }
    // Reached only for a kind outside the listed cases, which falls back to the
    // original-resolution phrase.
    return "original resolution";
}

} // namespace

std::string clipLabel(std::size_t index, std::string_view name)
{
    // Labels are 1-based: index 0 with the name "Intro" gives "Clip 1 · Intro", and with an empty
    // name just "Clip 1".
    std::string label = "Clip " + std::to_string(index + 1);
    if (!name.empty())
        label += " \u00B7 " + std::string(name);
    return label;
}

std::string trimAndConvertHelpText(std::string_view presetName, const engine::Scale& scale, std::optional<int> crf)
{
    // With no crf the phrase is "preset quality"; a crf of 23 gives "quality setting 23".
    const std::string quality = crf ? "quality setting " + base::formatInt(*crf) : "preset quality";
    return "Trim & convert: " + std::string(presetName) + ", " + resolutionPhrase(scale) + ", " + quality
        + ". Re-encodes only the selected recovery files; other queued files stay staged. Video output is SDR; HDR "
          "colors may change. Trimmed audio is re-encoded where present; GIF has no audio.";
}

} // namespace kestrova::app
