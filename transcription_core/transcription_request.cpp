/*
 * Builds the queue row's stage text from a transcription phase, with only a multi-part send
 * carrying numbers, for example part 2 of 12.
 */
#include "transcription_core/transcription_request.h"

#include "transcription_core/transcription_texts.h"

#include <charconv>

namespace kestrova::transcription {

namespace {

void appendDecimal(std::string& out, std::int64_t value)
{
    // 24 characters hold any int64 (at most 20 with the sign), so to_chars always fits and its
    // error code goes unchecked.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

} // namespace

std::string transcriptionStageLabel(const TranscriptionPhase& phase)
{
    if (std::holds_alternative<PreparingAudio>(phase))
        return std::string(texts::kStagePreparing);
    if (std::holds_alternative<WritingTranscript>(phase))
        return std::string(texts::kStageWriting);
    const auto& sending = std::get<SendingPart>(phase);
    // Covers both 0 and 1 parts, which show the whole-audio text.
    if (sending.of < 2)
        return std::string(texts::kStageSendingWhole);
    std::string label(texts::kStageSendingPartPrefix);
    appendDecimal(label, sending.part);
    label += texts::kStageSendingPartOf;
    appendDecimal(label, sending.of);
    label += texts::kStageSendingPartSuffix;
    return label;
}

} // namespace kestrova::transcription
