/*
 * Builds the queue row's stage label from the run phase, joining the numbered sending text from
 * its parts.
 */
#include "Kestrova/transcription_core/core/transcription_request.h"

#include "Kestrova/transcription_core/core/transcription_texts.h"

#include "kestrova_base/text/number_text.h"

namespace kestrova::transcription {

std::string transcriptionStageLabel(const TranscriptionPhase& phase)
{
    if (std::holds_alternative<PreparingAudio>(phase))
        return std::string(texts::kStagePreparing);
    if (std::holds_alternative<WritingTranscript>(phase))
        return std::string(texts::kStageWriting);
    const auto& sending = std::get<SendingPart>(phase);
    // An `of` below 2 (0, 1 or negative) shows the whole-audio text; part 2 of 5 becomes "Sending
    // and transcribing part 2 of 5…".
    if (sending.of < 2)
        return std::string(texts::kStageSendingWhole);
    std::string label(texts::kStageSendingPartPrefix);
    label += base::formatInt(sending.part);
    label += texts::kStageSendingPartOf;
    label += base::formatInt(sending.of);
    label += texts::kStageSendingPartSuffix;
    return label;
}

} // namespace kestrova::transcription
