// The JSON form of a timed word.
#include "Kestrova/transcription/core/transcript_word.h"

#include <nlohmann/json.hpp>

namespace kestrova::transcription {

void to_json(nlohmann::json& json, const TranscriptWord& word)
{
    json = nlohmann::json::object();
    json["word"] = word.word;
    json["start"] = word.start;
    json["end"] = word.end;
    if (word.speaker)
        json["speaker"] = *word.speaker;
}

void from_json(const nlohmann::json& json, TranscriptWord& word)
{
    // at() and get<>() throw on a missing member or another JSON type; a float is no integer.
    TranscriptWord decoded;
    decoded.word = json.at("word").get<std::string>();
    const auto& start = json.at("start");
    const auto& end = json.at("end");
    if (!start.is_number() || !end.is_number())
        throw nlohmann::json::type_error::create(302, "start and end must be numbers", &json);
    decoded.start = start.get<double>();
    decoded.end = end.get<double>();
    if (auto speaker = json.find("speaker"); speaker != json.end() && !speaker->is_null()) {
        if (!speaker->is_number_integer())
            throw nlohmann::json::type_error::create(302, "speaker must be an integer", &json);
        decoded.speaker = speaker->get<std::int64_t>();
    }
    word = std::move(decoded);
}

} // namespace kestrova::transcription
