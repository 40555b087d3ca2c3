// Decoding the answers to a transcription and picking the transcript text out of them.
#include "Kestrova/transcription_core/openrouter/or_answer_responses.h"

#include "kestrova_base/json/strict_json.h"
#include "kestrova_base/json/bounded_json.h"

#include <nlohmann/json.hpp>

namespace kestrova::openrouter {

namespace {

namespace sj = base::strict_json;
using Json = nlohmann::json;
using Code = TranscriptionError::Code;

// A choice must be an object. A missing "message" leaves choice.message empty. A message that is
// not an object, or a content that readText rejects, fails the whole choice.
std::optional<ORChoice> choiceFrom(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    ORChoice choice;
    if (const Json* message = sj::member(value, "message")) {
        if (!message->is_object())
            return std::nullopt;
        ORMessage decoded;
        if (!sj::readText(*message, "content", decoded.content))
            return std::nullopt;
        choice.message = std::move(decoded);
    }
    return choice;
}

// out is cleared first, so a missing "choices" reads as absent and succeeds. A non-array, or any
// one bad element, returns false, and both decoders then return none.
bool readChoices(const Json& object, std::optional<std::vector<ORChoice>>& out)
{
    out.reset();
    const Json* value = sj::member(object, "choices");
    if (!value)
        return true;
    if (!value->is_array())
        return false;
    std::vector<ORChoice> choices;
    for (const Json& element : *value) {
        auto choice = choiceFrom(element);
        if (!choice)
            return false;
        choices.push_back(std::move(*choice));
    }
    out = std::move(choices);
    return true;
}

// Unlike "choices", a bad "words" never fails the answer. A missing member, a non-array or a
// single invalid word all give none, and the caller just stores that.
std::optional<std::vector<TranscriptWord>> wordsFrom(const Json& object)
{
    const Json* value = sj::member(object, "words");
    if (!value || !value->is_array())
        return std::nullopt;
    std::vector<TranscriptWord> words;
    words.reserve(value->size());
    for (const Json& element : *value) {
        auto word = transcription::wordFromJson(element);
        if (!word)
            return std::nullopt;
        words.push_back(std::move(*word));
    }
    return words;
}

// The first choice's content when it has one.
const std::optional<std::string>* firstContent(const std::optional<std::vector<ORChoice>>& choices)
{
    // Null when there is no list, the list is empty, or the first choice has no message. The
    // pointer points into `choices`, so it is valid only as long as that object lives.
    if (!choices || choices->empty() || !choices->front().message)
        return nullptr;
    return &choices->front().message->content;
}

} // namespace

// Only "choices" is checked. Any other member of the object is ignored.
std::optional<ORChatResponse> ORChatResponse::decode(std::string_view body)
{
    auto document = base::parseBoundedJson(body);
    if (!document || !document->is_object())
        return std::nullopt;
    ORChatResponse response;
    if (!readChoices(*document, response.choices))
        return std::nullopt;
    return response;
}

std::optional<ORTranscriptionResponse> ORTranscriptionResponse::decode(std::string_view body)
{
    auto document = base::parseBoundedJson(body);
    if (!document || !document->is_object())
        return std::nullopt;
    ORTranscriptionResponse response;
    if (!sj::readText(*document, "text", response.text) || !readChoices(*document, response.choices))
        return std::nullopt;
    response.words = wordsFrom(*document);
    return response;
}

std::expected<std::string, TranscriptionError> transcriptText(const ORTranscriptionResponse& response)
{
    // The order matters. For {"text":"","choices":[{"message":{"content":"hi"}}]} the result is
    // "hi", because an empty text is taken only after the content has been tried.
    if (response.text && !response.text->empty())
        return *response.text;
    const auto* content = firstContent(response.choices);
    if (content && *content && !(*content)->empty())
        return **content;
    // Reached when text is present but empty and the content is missing or empty: the service sent
    // an empty transcript.
    if (response.text)
        return std::string();
    if (content && *content)
        return std::string();
    // Neither a text nor a first-choice content is present, as in {} or {"choices":[]}.
    return std::unexpected(Code::badResponse);
}

std::expected<std::string, TranscriptionError> decodeTranscriptionResponse(std::string_view body)
{
    auto response = ORTranscriptionResponse::decode(body);
    if (!response)
        return std::unexpected(Code::badResponse);
    return transcriptText(*response);
}

std::expected<std::string, TranscriptionError> decodeChatCompletionText(std::string_view body)
{
    auto response = ORChatResponse::decode(body);
    if (!response)
        return std::unexpected(Code::badResponse);
    const auto* content = firstContent(response->choices);
    // A present but empty content passes and is returned as is. Only a missing content, or no
    // first message at all, is badResponse.
    if (!content || !*content)
        return std::unexpected(Code::badResponse);
    return **content;
}

} // namespace kestrova::openrouter
