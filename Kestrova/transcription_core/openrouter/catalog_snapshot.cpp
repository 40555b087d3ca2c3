// The catalog snapshot's lookups and its stored JSON form.
#include "Kestrova/transcription_core/openrouter/catalog_snapshot.h"

#include "Kestrova/transcription_core/core/text_rules.h"
#include "kestrova_base/json/strict_json.h"
#include "kestrova_base/json/bounded_json.h"
#include "presets_model/preferences.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>

namespace kestrova::openrouter {

namespace {

namespace sj = base::strict_json;
using Json = nlohmann::json;

// 2001-01-01 00:00:00 UTC in seconds since the Unix epoch.
constexpr double kReferenceDateUnixSeconds = 978307200.0;

// Clears `out` before reading, so an empty array gives an empty list; a non-string element stops
// with false and leaves what was read so far, which callers then drop.
bool readTextArray(const Json& value, std::vector<std::string>& out)
{
    if (!value.is_array())
        return false;
    out.clear();
    for (const Json& element : value) {
        if (!element.is_string())
            return false;
        out.push_back(element.get<std::string>());
    }
    return true;
}

// A missing key is false here, unlike in the optional reader below.
bool readRequiredTextArray(const Json& object, std::string_view key, std::vector<std::string>& out)
{
    const Json* value = sj::member(object, key);
    return value != nullptr && readTextArray(*value, out);
}

bool readOptionalTextArray(const Json& object, std::string_view key, std::optional<std::vector<std::string>>& out)
{
    // Reset first, so a missing key reports true with no list; a present key that is not an array
    // of texts is false.
    out.reset();
    const Json* value = sj::member(object, key);
    if (value == nullptr)
        return true;
    std::vector<std::string> texts;
    if (!readTextArray(*value, texts))
        return false;
    out = std::move(texts);
    return true;
}

std::optional<CatalogEntry> entryFrom(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    CatalogEntry entry;
    const Json* id = sj::member(value, "id");
    if (id == nullptr || !id->is_string())
        return std::nullopt;
    entry.id = id->get<std::string>();
    const Json* pricing = sj::member(value, "pricing");
    // The id and a pricing object are required; every price must be a text, or the whole entry is
    // refused.
    if (pricing == nullptr || !pricing->is_object())
        return std::nullopt;
    for (const auto& [name, price] : pricing->items()) {
        if (!price.is_string())
            return std::nullopt;
        entry.pricing[name] = price.get<std::string>();
    }
    // The readers run in order and the first that fails refuses the entry; the keys match those
    // entryJson writes.
    if (!sj::readText(value, "name", entry.name)
        || !readRequiredTextArray(value, "inputModalities", entry.inputModalities)
        || !readRequiredTextArray(value, "outputModalities", entry.outputModalities)
        || !readOptionalTextArray(value, "supportedParameters", entry.supportedParameters)
        || !sj::readInt(value, "contextLength", entry.contextLength))
        return std::nullopt;
    return entry;
}

Json entryJson(const CatalogEntry& entry)
{
    Json object{{"id", entry.id},
                {"inputModalities", entry.inputModalities},
                {"outputModalities", entry.outputModalities},
                {"pricing", entry.pricing}};
    // Optional members are written only when set, the form that entryFrom reads back.
    if (entry.name)
        object["name"] = *entry.name;
    if (entry.supportedParameters)
        object["supportedParameters"] = *entry.supportedParameters;
    if (entry.contextLength)
        object["contextLength"] = *entry.contextLength;
    return object;
}

} // namespace

// Seconds since 2001-01-01 UTC, as a double with fractions; a Unix time of 978307260 seconds gives
// 60.
CatalogDate CatalogDate::now()
{
    const auto sinceEpoch = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch());
    return {sinceEpoch.count() - kReferenceDateUnixSeconds};
}

// A linear scan comparing lowercased identifiers; the first match is returned as a copy, so any
// duplicates after it are never reached.
std::optional<CatalogEntry> CatalogSnapshot::entry(std::string_view modelID) const
{
    const std::string wanted = transcription::lowercasedText(modelID);
    for (const CatalogEntry& candidate : entries) {
        if (transcription::lowercasedText(candidate.id) == wanted)
            return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> encodeCatalogSnapshot(const CatalogSnapshot& snapshot)
{
    // A NaN or infinite time would be dumped as null, which decodeCatalogSnapshot refuses as not a
    // number, so it is refused here instead.
    if (!std::isfinite(snapshot.fetchedAt.secondsSinceReferenceDate))
        return std::nullopt;
    Json entries = Json::array();
    for (const CatalogEntry& entry : snapshot.entries)
        entries.push_back(entryJson(entry));
    Json document{{"fetchedAt", snapshot.fetchedAt.secondsSinceReferenceDate}, {"entries", std::move(entries)}};
    try {
        // Strict: a text that is not UTF-8 fails the encoding rather than being altered.
        return document.dump();
    } catch (const Json::exception&) {
        // Any library error during the dump gives nullopt rather than a partly written text.
        return std::nullopt;
    }
}

std::optional<CatalogSnapshot> decodeCatalogSnapshot(std::string_view json)
{
    auto document = base::parseBoundedJson(json);
    if (!document || !document->is_object())
        return std::nullopt;
    const Json* fetchedAt = sj::member(*document, "fetchedAt");
    const Json* entries = sj::member(*document, "entries");
    // Both members are required; is_number accepts integer as well as floating values, and either
    // is converted to double below.
    if (fetchedAt == nullptr || !fetchedAt->is_number() || entries == nullptr || !entries->is_array())
        return std::nullopt;
    CatalogSnapshot snapshot;
    snapshot.fetchedAt.secondsSinceReferenceDate = fetchedAt->get<double>();
    // One entry that fails to parse refuses the whole snapshot; duplicate identifiers are not
    // checked.
    for (const Json& element : *entries) {
        auto entry = entryFrom(element);
        if (!entry)
            return std::nullopt;
        snapshot.entries.push_back(std::move(*entry));
    }
    return snapshot;
}

std::optional<CatalogSnapshot> storedCatalogSnapshot(const presets::PreferenceSource& preferences)
{
    auto data = preferences.dataValue(kCatalogPreferenceKey);
    if (!data)
        return std::nullopt;
    // The stored bytes are viewed as characters without a copy; a value that fails to decode also
    // gives nullopt, so a missing snapshot and one that cannot be read look the same to the
    // caller.
    return decodeCatalogSnapshot(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
}

bool storeCatalogSnapshot(presets::Preferences& preferences, const CatalogSnapshot& snapshot)
{
    // When encoding fails nothing is written and false is returned; otherwise the result of set is
    // passed on.
    auto json = encodeCatalogSnapshot(snapshot);
    if (!json)
        return false;
    return preferences.set(std::string(kCatalogPreferenceKey), presets::PreferenceValue::Data(json->begin(), json->end()));
}

} // namespace kestrova::openrouter
