/*
 * Plans the overlapping windows that long audio is cut into and joins the texts transcribed from
 * them. plan moves forward by the chunk length minus the overlap, and each chunk is clipped at the
 * end of the audio.
 */
#include "Kestrova/transcription_core/core/audio_chunk.h"

#include "kestrova_base/text/utf8_text.h"

#include <algorithm>
#include <cmath>

namespace kestrova::transcription {

std::vector<AudioChunk> AudioChunk::plan(std::optional<double> duration, double chunkLength, double overlap)
{
    if (!duration || !std::isfinite(*duration) || !(*duration > 0) || *duration > kMaxChunkedAudioSeconds)
        return {AudioChunk{0, 0, 0}};
    const double total = *duration;
    if (!(chunkLength > 0) || total <= chunkLength)
        return {AudioChunk{0, 0, total}};
    const double usableOverlap = overlap >= 0 ? overlap : 0; // NaN compares false: no overlap
    double step = chunkLength - usableOverlap;
    // If the step is half a chunk or less, it is raised to half. For example, a chunk length of 60
    // and an overlap of 40 give a step of 20, which becomes 30.
    if (!(step > chunkLength / 2))
        step = chunkLength / 2;

    std::vector<AudioChunk> chunks;
    double start = 0;
    std::int64_t index = 0;
    while (true) {
        // For example, a total of 130, a chunk length of 60 and a step of 50 give the chunks (0,
        // 0, 60), (1, 50, 60) and (2, 100, 30). The third chunk ends at 130, so the loop stops.
        const double length = std::min(total - start, chunkLength);
        chunks.push_back({index, start, length});
        if (start + length >= total)
            break;
        start += step;
        ++index;
        if (start >= total)
            break;
    }
    return chunks;
}

std::string AudioChunk::join(const std::map<std::int64_t, std::string>& texts)
{
    std::string joined;
    // The std::map iterates in ascending index order, whatever order the texts were inserted in.
    for (const auto& [index, text] : texts) {
        std::string_view trimmed = base::trimWhitespaceAndNewlines(text);
        if (trimmed.empty())
            continue;
        if (!joined.empty())
            joined += "\n\n";
        joined += trimmed;
    }
    return joined;
}

} // namespace kestrova::transcription
