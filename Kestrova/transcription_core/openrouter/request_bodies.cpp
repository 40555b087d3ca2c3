// The three request bodies, each built as a tree and handed to the piecewise writer.
#include "Kestrova/transcription_core/openrouter/request_bodies.h"

#include "Kestrova/transcription_core/core/text_rules.h"
#include "kestrova_base/text/utf8_text.h"

namespace kestrova::openrouter {

namespace {

using Object = JSONBodyValue::Object;
using Array = JSONBodyValue::Array;

JSONBodyValue text(std::string value)
{
    return {std::move(value)};
}

JSONBodyValue media(std::string_view value)
{
    // The media goes in as a JSONString built from the view. This is the same form videoChatBody
    // uses to join several pieces into one string.
    return {JSONString{{value}}};
}

JSONBodyValue object(Object members)
{
    return {std::move(members)};
}

JSONBodyValue noDataCollection()
{
    // Every body built here sends provider.data_collection set to "deny".
    return object({{"data_collection", text("deny")}});
}

// Adds "temperature" when one is given and the model takes it.
void addTemperature(Object& body, const std::optional<double>& temperature,
                    const std::optional<std::vector<std::string>>& supported)
{
    // The temperature is sent only when the model lists "temperature"; without a parameter list it
    // is never sent.
    if (temperature && supportedParametersContain("temperature", supported))
        body.emplace_back("temperature", JSONBodyValue{nlohmann::json(*temperature)});
}

// Builds one user message whose content is the text prompt, when present and non-empty, followed
// by the media element.
[[nodiscard]] std::expected<std::string, TranscriptionError> chatBody(const ChatBodyInput& input, JSONBodyValue mediaElement,
                                                        const CancellationCheck& check)
{
    Array content;
    if (input.prompt && !input.prompt->empty())
        content.push_back(object({{"type", text("text")}, {"text", text(*input.prompt)}}));
    content.push_back(std::move(mediaElement));
    Object message{{"role", text("user")}, {"content", JSONBodyValue{std::move(content)}}};
    Object body{{"model", text(std::string(input.model))},
                {"messages", JSONBodyValue{Array{object(std::move(message))}}},
                {"provider", noDataCollection()}};
    addTemperature(body, input.temperature, input.supportedParameters);
    return encodeJSONBody(body, check);
}

} // namespace

// Case-insensitive, and trimmed on the listed side only: " Temperature " matches "temperature". A
// missing list never matches.
bool supportedParametersContain(std::string_view name, const std::optional<std::vector<std::string>>& parameters)
{
    if (!parameters)
        return false;
    const std::string wanted = transcription::lowercasedText(name);
    for (const std::string& parameter : *parameters) {
        if (transcription::lowercasedText(base::trimWhitespaceAndNewlines(parameter)) == wanted)
            return true;
    }
    return false;
}

std::expected<std::string, TranscriptionError> transcriptionBody(const TranscriptionBodyInput& input,
                                                                 const CancellationCheck& check)
{
    // Options the model does not support fail before any body is built, with the checker's own
    // error.
    if (auto supported = TranscriptionOptions::checkSupported(input.model, input.options); !supported)
        return std::unexpected(supported.error());

    Object body{{"model", text(std::string(input.model))},
                {"input_audio", object({{"data", media(input.audioBase64)}, {"format", text(std::string(input.format))}})}};
    // Timed-transcript models get verbose_json with both segment and word timestamps.
    if (transcription::isTimedTranscriptModel(input.model)) {
        body.emplace_back("response_format", text("verbose_json"));
        body.emplace_back("timestamp_granularities", JSONBodyValue{Array{text("segment"), text("word")}});
    }

    // NOTE: room for both members at once. Grown by the second, g++ 12 at -O3 takes the new
    // block for one member and warns (-Wstringop-overflow) that the second is written past it.
    Object azure;
    azure.reserve(2);
    if (input.options.speakers)
        azure.emplace_back("diarization", object({{"enabled", JSONBodyValue{nlohmann::json(true)}}}));
    const auto terms = TranscriptionOptions::vocabularyTerms(input.options.vocabulary);
    if (!terms.empty()) {
        Array phrases;
        for (const std::string& term : terms)
            phrases.push_back(text(term));
        azure.emplace_back("phraseList", object({{"phrases", JSONBodyValue{std::move(phrases)}}}));
    }
    // Without speakers or vocabulary, "provider" holds only the data-collection denial. Otherwise
    // the azure options sit under provider.options.azure next to it.
    if (azure.empty()) {
        body.emplace_back("provider", noDataCollection());
    } else {
        body.emplace_back("provider", object({{"data_collection", text("deny")},
                                              {"options", object({{"azure", object(std::move(azure))}})}}));
    }

    // The language is sent only when one is given and the model lists "language".
    if (input.language && supportedParametersContain("language", input.supportedParameters))
        body.emplace_back("language", text(*input.language));
    addTemperature(body, input.temperature, input.supportedParameters);
    // The cancellation check is passed on to encodeJSONBody, and its result or error is returned
    // unchanged.
    return encodeJSONBody(body, check);
}

std::expected<std::string, TranscriptionError> audioChatBody(const ChatBodyInput& input, const CancellationCheck& check)
{
    return chatBody(input,
                    object({{"type", text("input_audio")},
                            {"input_audio", object({{"data", media(input.mediaBase64)},
                                                    {"format", text(std::string(input.mediaType))}})}}),
                    check);
}

std::expected<std::string, TranscriptionError> videoChatBody(const ChatBodyInput& input, const CancellationCheck& check)
{
    // The video travels as a data URL: "data:", the media type, ";base64," and the data, as in
    // "data:video/mp4;base64,AAAA".
    JSONBodyValue url{JSONString{{"data:", input.mediaType, ";base64,", input.mediaBase64}}};
    return chatBody(input, object({{"type", text("video_url")}, {"video_url", object({{"url", std::move(url)}})}}),
                    check);
}

} // namespace kestrova::openrouter
