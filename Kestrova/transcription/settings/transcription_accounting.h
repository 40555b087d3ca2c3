// What one transcription run cost: the estimate, the costs the service reported for every
// answer (retries included), the attempts that came back without one, and what the service
// said about the audio. A plain value; the pipeline changes its own copy on its executor and
// hands copies out.
#pragma once

#include "Kestrova/transcription_core/openrouter/decimal.h"
#include "Kestrova/transcription_core/openrouter/openrouter_request.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::transcription {

struct TranscriptionAccounting {
    std::optional<openrouter::Decimal> estimatedUSD;
    std::optional<openrouter::Decimal> reportedUSD; // the sum of the reported costs
    std::int64_t unreportedAttempts = 0;            // answers without a usable cost, and no answers
    std::vector<std::string> generationIDs;         // in arrival order, once each
    double reportedAudioSeconds = 0;                // billed seconds of successful answers
    std::vector<std::string> detectedLanguages;     // in arrival order, once each, at most 16
    std::int64_t durationMismatchCount = 0;

    static constexpr std::size_t kMaxGenerationIDLength = 128;
    static constexpr std::size_t kMaxLanguageLength = 16;
    static constexpr std::size_t kMaxDetectedLanguages = 16;

    // One attempt: its answer (none when it got none) and the seconds of audio it carried (none
    // for the whole video). Malformed or unacceptable parts of the answer are skipped.
    void record(const std::optional<openrouter::OpenRouterResponse>& answer, std::optional<double> expectedSeconds);

    // "Estimated $0.24 · Reported $0.25 · 1 attempt with unreported cost"; empty with none of them.
    std::string summary() const;
    // The explanation under the summary, one fact per line.
    std::string details() const;
    // Set when the service measured a different audio length for some part.
    std::optional<std::string> durationMismatchWarning() const;

    bool operator==(const TranscriptionAccounting&) const = default;
};

} // namespace kestrova::transcription
