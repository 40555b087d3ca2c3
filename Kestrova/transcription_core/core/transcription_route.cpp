/*
 * Turns a model's modality lists into its transcription route, and converts routes to and from
 * their raw strings; classify checks the lists through containsName in a fixed precedence.
 */
#include "Kestrova/transcription_core/core/transcription_route.h"

#include "Kestrova/transcription_core/core/text_rules.h"

#include "kestrova_base/text/utf8_text.h"

#include <algorithm>

namespace kestrova::transcription {

namespace {

bool containsName(const std::optional<std::vector<std::string>>& names, std::string_view wanted)
{
    if (!names)
        return false;
    return std::any_of(names->begin(), names->end(), [&](const std::string& name) {
        // Names are trimmed and lower-cased before an exact compare, so " Audio " matches "audio"
        // but "audio-in" does not.
        return lowercasedText(base::trimWhitespaceAndNewlines(name)) == wanted;
    });
}

} // namespace

std::string_view rawValue(TranscriptionRoute route)
{
    switch (route) {
    case TranscriptionRoute::stt:
        return "stt";
    case TranscriptionRoute::audioChat:
        return "audioChat";
    case TranscriptionRoute::videoChat:
        return "videoChat";
    case TranscriptionRoute::unsupported:
        return "unsupported";
    }
    // Reached only for a value outside the four enumerators.
    return "unsupported";
}

std::optional<TranscriptionRoute> transcriptionRouteFromRaw(std::string_view raw)
{
    // A linear search over the four routes; matching is exact, so "STT" gives none.
    for (TranscriptionRoute route : kAllTranscriptionRoutes) {
        if (rawValue(route) == raw)
            return route;
    }
    return std::nullopt;
}

TranscriptionRoute classify(const std::optional<std::vector<std::string>>& inputModalities,
                            const std::optional<std::vector<std::string>>& outputModalities)
{
    // Example: input ["audio", "video"] with output ["Transcription"] is stt, because the output
    // list is checked first.
    if (containsName(outputModalities, "transcription"))
        return TranscriptionRoute::stt;
    if (containsName(inputModalities, "audio"))
        return TranscriptionRoute::audioChat;
    if (containsName(inputModalities, "video"))
        return TranscriptionRoute::videoChat;
    return TranscriptionRoute::unsupported;
}

} // namespace kestrova::transcription
