/*
 * Builds the text a failed run keeps: the recovered-transcript prefix, the seconds received with
 * one decimal, the suffix, a blank line, then the joined chunk text.
 */
#include "Kestrova/transcription/pipeline/recovered_transcript.h"

#include "Kestrova/transcription/pipeline/pipeline_texts.h"
#include "kestrova_base/text/number_text.h"

namespace kestrova::transcription {

std::string recoveredTranscriptText(double receivedThroughSeconds, std::string_view joinedText)
{
    std::string text(kRecoveredTranscriptPrefix);
    text += base::formatFixed(receivedThroughSeconds, 1);
    text += kRecoveredTranscriptSuffix;
    text += "\n\n";
    text += joinedText;
    return text;
}

} // namespace kestrova::transcription
