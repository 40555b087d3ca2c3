/*
 * Turns the two stored JSON documents into a PresetResolver, and a resolver into the effective
 * preset list. Each document is parsed once and read in two passes: the first decodes every entry
 * and gathers the keys whose stored values the reader replaced, and the second range-repairs each
 * entry against its format and collects one repair sentence and id per repaired preset. resolve()
 * walks the engine's built-ins, rebuilding each overridden one from its parameters with a
 * quality-adjusted suffix, then appends the custom presets with a slug suffix.
 */
#include "presets_model/preset_resolver.h"

#include "kestrova_base/json/bounded_json.h"
#include "kestrova_base/text/number_text.h"

#include <nlohmann/json.hpp>
#include <utf8proc.h>

namespace kestrova::presets {

namespace {

using Json = nlohmann::json;
using engine::Preset;

// Decoded parameters of one override, plus the keys the reader replaced; a non-empty noted set
// makes repaired() report a repair.
struct OverrideEntry {
    PresetParameters params;
    KeySet noted;
};

// customFieldRepaired records a replaced format, id or name, which repaired() never sees but which
// still counts as a repair.
struct CustomEntry {
    CustomPreset custom;
    KeySet noted; // without "format", "id" and "name"
    bool customFieldRepaired = false;
};

// Marks an override of a built-in that was not an object at all.
constexpr std::string_view kWholeEntryKey = "(entry)";

// A missing text and one that fails bounded parsing both become a discarded value, which is
// neither object nor array, so readOverrides and readCustoms treat it as an empty document.
Json parseDocument(std::optional<std::string_view> text)
{
    if (!text)
        return Json(Json::value_t::discarded);
    return base::parseBoundedJson(*text).value_or(Json(Json::value_t::discarded));
}

void readOverrides(const Json& document, PresetResolver& out)
{
    if (!document.is_object())
        return;
    std::map<std::string, OverrideEntry, std::less<>> entries;
    for (const auto& [id, value] : document.items()) {
        DecodeRepairLog log;
        // An entry that is not an object survives only when its id names a built-in. It becomes
        // that format's defaults with kWholeEntryKey noted, so the repair pass always reports it.
        auto params = PresetParameters::decode(value, &log);
        if (params) {
            entries.insert_or_assign(id, OverrideEntry{std::move(*params), log.snapshot()});
        } else if (const Preset* builtIn = builtInPreset(id)) {
            entries.insert_or_assign(
                id, OverrideEntry{PresetParameters::defaults(*builtInFormat(*builtIn)), {std::string(kWholeEntryKey)}});
        }
    }
    for (auto& [id, entry] : entries) {
        const Preset* builtIn = builtInPreset(id);
        if (!builtIn) {
            // Kept as read: it changes nothing in the list and is written back with the rest.
            out.overrides.insert_or_assign(id, std::move(entry.params));
            continue;
        }
        // Repair happens in this second pass, because only a built-in id supplies the format that
        // the bounds depend on.
        auto repaired = entry.params.repaired(*builtInFormat(*builtIn), entry.noted);
        out.overrides.insert_or_assign(id, std::move(repaired.parameters));
        if (repaired.repaired) {
            out.repairedSummaries.push_back(PresetResolver::repairSentence(builtIn->displayName()));
            out.repairedIDs.insert(id);
        }
    }
}

void readCustoms(const Json& document, PresetResolver& out)
{
    if (!document.is_array())
        return;
    std::vector<CustomEntry> entries;
    for (const auto& element : document) {
        DecodeRepairLog log;
        auto custom = CustomPreset::decodeRepairing(element, &log);
        if (!custom)
            continue;
        CustomEntry entry{std::move(*custom), log.snapshot()};
        // These three keys are taken out before range repair, so repaired() sees only parameter
        // keys; finding any of them still flags the preset.
        for (std::string_view key : {"format", "id", "name"}) {
            if (auto it = entry.noted.find(key); it != entry.noted.end()) {
                entry.noted.erase(it);
                entry.customFieldRepaired = true;
            }
        }
        entries.push_back(std::move(entry));
    }
    for (auto& entry : entries) {
        auto repaired = entry.custom.parameters.repaired(entry.custom.format, entry.noted);
        entry.custom.parameters = std::move(repaired.parameters);
        // A preset repaired either way gets one sentence, under its name as it stands after
        // decoding, and its id goes into repairedIDs. Customs come after overrides in
        // repairedSummaries.
        if (repaired.repaired || entry.customFieldRepaired) {
            out.repairedSummaries.push_back(PresetResolver::repairSentence(entry.custom.name));
            out.repairedIDs.insert(entry.custom.id);
        }
        out.customs.push_back(std::move(entry.custom));
    }
}

// The returned view points into holder's data, so holder must outlive the view; that is why
// decodeStored declares both holders before reading. A null source, a missing key or a value with
// no data all give nullopt.
std::optional<std::string_view> dataText(const PreferenceSource* defaults, std::string_view key,
                                         std::optional<PreferenceValue>& holder)
{
    if (!defaults)
        return std::nullopt;
    holder = defaults->value(key);
    const PreferenceValue::Data* data = holder ? holder->dataValue() : nullptr;
    if (!data)
        return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(data->data()), data->size());
}

// Applied after utf8proc_tolower, so upper-case ASCII letters survive as lower case.
bool isAsciiSlugCharacter(utf8proc_int32_t c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

} // namespace

const engine::Preset* builtInPreset(std::string_view id)
{
    // A linear scan of Preset::builtIns(); the pointer refers to an element of that list.
    for (const Preset& preset : Preset::builtIns()) {
        if (preset.id() == id)
            return &preset;
    }
    return nullptr;
}

std::optional<PresetFormat> builtInFormat(const engine::Preset& builtIn)
{
    return presetFormatFromOutputFormat(builtIn.options().format);
}

PresetResolver PresetResolver::decodeStored(const PreferenceSource* defaults)
{
    std::optional<PreferenceValue> overridesValue;
    std::optional<PreferenceValue> customsValue;
    auto overridesText = dataText(defaults, overridesKey, overridesValue);
    auto customsText = dataText(defaults, customsKey, customsValue);
    return decodeDocuments(overridesText, customsText);
}

PresetResolver PresetResolver::decodeDocuments(std::optional<std::string_view> overridesJson,
                                               std::optional<std::string_view> customsJson)
{
    PresetResolver out;
    readOverrides(parseDocument(overridesJson), out);
    readCustoms(parseDocument(customsJson), out);
    return out;
}

std::vector<engine::Preset> PresetResolver::resolve() const
{
    std::vector<Preset> list;
    list.reserve(Preset::builtIns().size() + customs.size());
    for (const Preset& builtIn : Preset::builtIns()) {
        auto override = overrides.find(builtIn.id());
        auto format = builtInFormat(builtIn);
        // A built-in with no override, or one whose options match no user format, is kept
        // unchanged. Otherwise it is rebuilt with the same id, display name and extension.
        if (override == overrides.end() || !format) {
            list.push_back(builtIn);
            continue;
        }
        list.emplace_back(builtIn.id(), builtIn.displayName(), override->second.conversionOptions(*format),
                          builtInSuffix(builtIn, override->second, *format), builtIn.fileExtension());
    }
    for (const CustomPreset& custom : customs) {
        // A custom suffix is "-" plus the slug, so "My GIF (small)!" gives "-my-gif-small".
        list.emplace_back(custom.id, custom.name, custom.parameters.conversionOptions(custom.format),
                          "-" + suffixSlug(custom.name), std::string(fileExtension(custom.format)));
    }
    return list;
}

std::optional<engine::Preset> PresetResolver::preset(std::string_view id) const
{
    // Each call resolves the whole list again and moves the first match out of the temporary
    // vector.
    for (Preset& candidate : resolve()) {
        if (candidate.id() == id)
            return std::move(candidate);
    }
    return std::nullopt;
}

std::string PresetResolver::builtInSuffix(const engine::Preset& builtIn, const PresetParameters& parameters,
                                          PresetFormat format)
{
    const std::string& suffix = builtIn.filenameSuffix();
    if (format == PresetFormat::gif)
        return suffix;
    // Quality is compared with the built-in's own, as fromOptions derives it.
    if (parameters.quality == PresetParameters::fromOptions(builtIn.options(), format).quality)
        return suffix;
    // Strips trailing digits. For a suffix such as "-q23" with quality 28, digits stops at 2,
    // giving "-q" + "28" = "-q28". A suffix with no trailing digits is returned as is.
    std::size_t digits = suffix.size();
    while (digits > 0 && suffix[digits - 1] >= '0' && suffix[digits - 1] <= '9')
        --digits;
    if (digits == suffix.size())
        return suffix;
    return suffix.substr(0, digits) + base::formatInt(parameters.quality);
}

std::string PresetResolver::filenameSuffix(const engine::Preset& preset, const PresetParameters& baseline,
                                           const PresetParameters& parameters, PresetFormat format)
{
    // Customs, whose ids are not built-in ids, and parameters equal to the baseline keep the
    // preset's current suffix.
    if (parameters == baseline || !builtInPreset(preset.id()))
        return preset.filenameSuffix();
    return builtInSuffix(preset, parameters, format);
}

std::string PresetResolver::suffixSlug(std::string_view name)
{
    std::string slug;
    // Adds '-' only after a non-empty slug that does not already end in one. Runs of separators
    // therefore collapse and leading ones vanish: "Über  2" gives "ber-2", since "ü" is not ASCII.
    auto separate = [&] {
        if (!slug.empty() && slug.back() != '-')
            slug += '-';
    };
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
    std::size_t at = 0;
    while (at < name.size()) {
        utf8proc_int32_t scalar = 0;
        // utf8proc_iterate returns a negative length for an invalid sequence.
        utf8proc_ssize_t length = utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(name.size() - at), &scalar);
        if (length <= 0) { // a byte that is not UTF-8 counts as one separator
            separate();
            ++at;
            continue;
        }
        at += static_cast<std::size_t>(length);
        // U+0130 lower-cases to "i" followed by a combining dot, which separates.
        if (scalar == 0x130) {
            slug += 'i';
            separate();
            continue;
        }
        utf8proc_int32_t lower = utf8proc_tolower(scalar);
        if (isAsciiSlugCharacter(lower))
            slug += static_cast<char>(lower);
        else
            separate();
    }
    // Truncation can leave a trailing '-', so the trim below must come after it.
    if (slug.size() > kMaximumSuffixSlugLength)
        slug.resize(kMaximumSuffixSlugLength); // all ASCII: any cut is on a character boundary
    while (!slug.empty() && slug.back() == '-')
        slug.pop_back();
    // A name with no surviving characters, such as "!!!" or "", becomes "custom".
    return slug.empty() ? std::string("custom") : slug;
}

std::string PresetResolver::repairSentence(std::string_view presetName)
{
    return "Preset " + std::string(presetName) + " had invalid values and was repaired";
}

} // namespace kestrova::presets
