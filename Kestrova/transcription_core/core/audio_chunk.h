// Long speech audio cut into overlapping chunks that are sent one after another, and their
// texts joined back into one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::transcription {

// The longest audio that is cut into chunks (24 hours); anything longer gets no usable plan.
inline constexpr double kMaxChunkedAudioSeconds = 86'400;

struct AudioChunk {
    std::int64_t index = 0; // from 0
    double start = 0;       // seconds from the start of the speech audio
    double duration = 0;    // seconds

    bool operator==(const AudioChunk&) const = default;

    // Chunks of chunkLength seconds, each beginning `overlap` seconds before the previous one
    // ends (the step never drops to half a chunk or less). An unknown, non-finite, non-positive
    // or over-long duration gives the single chunk (0, 0, 0); a duration within one chunk, or a
    // chunk length that is not positive, gives (0, 0, duration). Pure.
    static std::vector<AudioChunk> plan(std::optional<double> duration, double chunkLength, double overlap);

    // The chunks' texts in index order, trimmed, blank ones dropped, separated by a blank line.
    // Words that two overlapping chunks both hold are left as they are.
    static std::string join(const std::map<std::int64_t, std::string>& texts);
};

} // namespace kestrova::transcription
