/*
 * Reads and writes the transcription settings in the preferences store. Structured values (the
 * options and the roster) are kept as JSON text stored as bytes, and plain values are kept as
 * strings. Each reader falls back to a default or to none when the stored value is absent, empty
 * or undecodable. Writers encode the whole value before touching the store, so a value that cannot
 * be encoded leaves the old entry in place. transcriptionInstruction combines the prompt-mode and
 * custom-prompt readers to choose what is sent on chat routes.
 */
#include "Kestrova/transcription/settings/transcription_settings_store.h"

#include "kestrova_base/text/utf8_text.h"
#include "kestrova_base/json/bounded_json.h"

#include <nlohmann/json.hpp>

namespace kestrova::transcription {

namespace {

std::optional<nlohmann::json> parseData(const presets::PreferenceValue::Data& data)
{
    // The stored bytes are viewed as characters in place, with no copy, so `data` must stay alive
    // for the length of the call.
    return base::parseBoundedJson(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::optional<nlohmann::json> storedJson(const presets::PreferenceSource& defaults, std::string_view key)
{
    std::optional<presets::PreferenceValue::Data> data = defaults.dataValue(key);
    // An absent key and bytes that do not parse both give none, so callers cannot tell the two
    // cases apart.
    return data ? parseData(*data) : std::nullopt;
}

presets::PreferenceValue::Data bytesOf(const std::string& text)
{
    // Copies the text byte for byte; the bytes are neither changed nor checked as UTF-8.
    return presets::PreferenceValue::Data(text.begin(), text.end());
}

// A JSON text of the value, or none when it holds text that is not UTF-8.
template <typename Json>
std::optional<std::string> encoded(const Json& value)
{
    try {
        return value.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// A stored text that is present and not empty.
std::optional<std::string> nonEmptyText(const presets::PreferenceSource& defaults, std::string_view key)
{
    std::optional<std::string> text = defaults.stringValue(key);
    if (!text || text->empty())
        return std::nullopt;
    return text;
}

} // namespace

std::string_view rawValue(TranscriptionRosterOrigin origin)
{
    switch (origin) {
    case TranscriptionRosterOrigin::seeded: return "seeded";
    case TranscriptionRosterOrigin::userAdded: return "userAdded";
    }
    // Reached only for a value outside the enum's cases, such as one cast from an integer; that
    // value is stored as "seeded".
    return "seeded";
}

std::optional<TranscriptionRosterOrigin> rosterOriginFromRaw(std::string_view raw)
{
    // The match is exact and case-sensitive: "Seeded" gives none, which rejects its entry and so
    // the whole roster.
    if (raw == "seeded")
        return TranscriptionRosterOrigin::seeded;
    if (raw == "userAdded")
        return TranscriptionRosterOrigin::userAdded;
    return std::nullopt;
}

nlohmann::ordered_json toJson(const TranscriptionRosterEntry& entry)
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = entry.id;
    json["enabled"] = entry.enabled;
    json["origin"] = std::string(rawValue(entry.origin));
    return json;
}

std::optional<TranscriptionRosterEntry> rosterEntryFromJson(const nlohmann::json& value)
{
    if (!value.is_object())
        return std::nullopt;
    auto id = value.find("id");
    auto enabled = value.find("enabled");
    auto origin = value.find("origin");
    // Each field must have exactly this JSON type: "enabled": 1 is a number, not a boolean, so the
    // entry is rejected. Extra keys are ignored.
    if (id == value.end() || enabled == value.end() || origin == value.end() || !id->is_string()
        || !enabled->is_boolean() || !origin->is_string())
        return std::nullopt;
    std::optional<TranscriptionRosterOrigin> decodedOrigin = rosterOriginFromRaw(origin->get<std::string>());
    if (!decodedOrigin)
        return std::nullopt;
    // The id is taken as it is, with no check for emptiness or the author/model form.
    return TranscriptionRosterEntry{id->get<std::string>(), enabled->get<bool>(), *decodedOrigin};
}

std::optional<std::vector<TranscriptionRosterEntry>> decodeTranscriptionRoster(const std::vector<std::uint8_t>& data)
{
    std::optional<nlohmann::json> json = parseData(data);
    // A top-level object, even one holding a valid entry, gives none. An empty array gives an
    // empty roster, which is not the same as none.
    if (!json || !json->is_array())
        return std::nullopt;
    std::vector<TranscriptionRosterEntry> roster;
    roster.reserve(json->size());
    for (const nlohmann::json& element : *json) {
        std::optional<TranscriptionRosterEntry> entry = rosterEntryFromJson(element);
        if (!entry)
            return std::nullopt;
        roster.push_back(std::move(*entry));
    }
    return roster;
}

std::string_view rawValue(TranscriptionPromptMode mode)
{
    switch (mode) {
    case TranscriptionPromptMode::builtIn: return "builtIn";
    case TranscriptionPromptMode::custom: return "custom";
    }
    return "builtIn";
}

TranscriptionPromptMode loadTranscriptionPromptMode(const presets::PreferenceSource& defaults)
{
    std::optional<std::string> raw = defaults.stringValue(kTranscriptionPromptModeKey);
    // Only the exact stored text matches; "Custom" or a padded " custom" reads as builtIn.
    return raw && *raw == rawValue(TranscriptionPromptMode::custom) ? TranscriptionPromptMode::custom
                                                                    : TranscriptionPromptMode::builtIn;
}

TranscriptionOptions loadTranscriptionOptions(const presets::PreferenceSource& defaults)
{
    if (std::optional<nlohmann::json> json = storedJson(defaults, kTranscriptionOptionsKey)) {
        // A stored value that is absent, does not parse, or that optionsFromJson refuses falls
        // back to default-constructed options.
        if (std::optional<TranscriptionOptions> options = optionsFromJson(*json))
            return *options;
    }
    return TranscriptionOptions{};
}

void saveTranscriptionOptions(const TranscriptionOptions& options, presets::Preferences& defaults)
{
    if (std::optional<std::string> text = encoded(toJson(options)))
        defaults.set(std::string(kTranscriptionOptionsKey), presets::PreferenceValue(bytesOf(*text)));
}

void saveTranscriptionRoster(const std::vector<TranscriptionRosterEntry>& roster, presets::Preferences& defaults)
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const TranscriptionRosterEntry& entry : roster)
        array.push_back(toJson(entry));
    // The array is dumped as a whole before set is called, so a roster with one unencodable id
    // writes nothing at all.
    if (std::optional<std::string> text = encoded(array))
        defaults.set(std::string(kTranscriptionRosterKey), presets::PreferenceValue(bytesOf(*text)));
}

std::string loadActiveModelID(const presets::PreferenceSource& defaults)
{
    // A stored empty string falls back to the default model, but a blank such as " " is returned
    // as it is.
    return nonEmptyText(defaults, kTranscriptionActiveModelIDKey).value_or(std::string(defaultTranscriptionModelID));
}

std::optional<std::string> loadTranscriptionCustomPrompt(const presets::PreferenceSource& defaults)
{
    return nonEmptyText(defaults, kTranscriptionCustomPromptKey);
}

void saveTranscriptionCustomPrompt(const std::optional<std::string>& text, presets::Preferences& defaults)
{
    if (text && !base::isValidUtf8(*text))
        return; // the store keeps text only: leave the stored instruction as it was
    // `trimmed` is a view into `*text` and is used before `text` goes away. For example, "  hi\n"
    // is stored as "hi". No text, or "\n\t", gives an empty view, so the key is removed.
    const std::string_view trimmed = text ? base::trimWhitespaceAndNewlines(*text) : std::string_view();
    if (!trimmed.empty())
        defaults.set(std::string(kTranscriptionCustomPromptKey), presets::PreferenceValue(trimmed));
    else
        defaults.remove(kTranscriptionCustomPromptKey);
}

std::optional<std::string> loadTranscriptionLanguage(const presets::PreferenceSource& defaults)
{
    return nonEmptyText(defaults, kTranscriptionLanguageKey);
}

void saveTranscriptionLanguage(const std::optional<std::string>& text, presets::Preferences& defaults)
{
    // Unlike the custom prompt, there is no UTF-8 check and no trimming here, so " " is stored as
    // " ".
    if (text && !text->empty())
        defaults.set(std::string(kTranscriptionLanguageKey), presets::PreferenceValue(*text));
    else
        defaults.remove(kTranscriptionLanguageKey);
}

std::optional<std::string> transcriptionInstruction(TranscriptionRoute route, const presets::PreferenceSource& defaults)
{
    // Only the audio and video chat routes carry an instruction; every other route gets none.
    if (route != TranscriptionRoute::audioChat && route != TranscriptionRoute::videoChat)
        return std::nullopt;
    if (loadTranscriptionPromptMode(defaults) == TranscriptionPromptMode::custom) {
        if (std::optional<std::string> custom = loadTranscriptionCustomPrompt(defaults))
            return custom;
    }
    // Custom mode with no stored prompt (absent or empty) also ends here, so the built-in text is
    // used.
    return std::string(builtInTranscriptionInstruction);
}

} // namespace kestrova::transcription
