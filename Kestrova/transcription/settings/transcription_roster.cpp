/*
 * Keeps the user's list of transcription models in preferences. Each changing operation loads the
 * stored roster through a repairing reader, changes that copy, and saves the whole list back.
 * Lookups lowercase both identifiers and take the first match, while stored identifiers keep their
 * spelling. The reader falls back to the seeded list and makes sure the default model is present
 * and marked seeded, and that mark is what blocks its removal.
 */
#include "Kestrova/transcription/settings/transcription_roster.h"

#include "Kestrova/transcription_core/openrouter/openrouter_config.h"
#include "Kestrova/transcription_core/core/text_rules.h"
#include "kestrova_base/text/utf8_text.h"

#include <algorithm>
#include <string>

namespace kestrova::transcription {

namespace {

// This order is the order of a fresh or restored roster; each entry starts enabled and seeded.
constexpr std::string_view kSeededModels[] = {
    "microsoft/mai-transcribe-2",       "qwen/qwen3.7-flash",           "google/gemini-3.6-flash",
    "google/gemini-3.5-flash-lite",     "minimax/minimax-m3",           "xiaomi/mimo-v2.5",
    "bytedance-seed/seed-2.0-lite",     "bytedance-seed/seed-2.0-mini", "mistralai/voxtral-mini-transcribe",
    "fish-audio/transcribe-1",          "microsoft/mai-transcribe-1.5",
};

using Roster = std::vector<TranscriptionRosterEntry>;

Roster::iterator findEntry(Roster& roster, std::string_view identifier)
{
    // Both sides are lowercased on every comparison, so identifiers that differ only in letter
    // case match; end is returned when nothing matches.
    const std::string wanted = lowercasedText(identifier);
    return std::find_if(roster.begin(), roster.end(),
                        [&](const TranscriptionRosterEntry& entry) { return lowercasedText(entry.id) == wanted; });
}

} // namespace

bool sameModelID(std::string_view a, std::string_view b)
{
    return lowercasedText(a) == lowercasedText(b);
}

std::vector<TranscriptionRosterEntry> defaultTranscriptionRoster()
{
    Roster roster;
    for (std::string_view id : kSeededModels)
        roster.push_back({std::string(id), true, TranscriptionRosterOrigin::seeded});
    return roster;
}

std::vector<TranscriptionRosterEntry> loadTranscriptionRoster(const presets::PreferenceSource& defaults)
{
    std::optional<presets::PreferenceValue::Data> data = defaults.dataValue(kTranscriptionRosterKey);
    std::optional<Roster> stored = data ? decodeTranscriptionRoster(*data) : std::nullopt;
    // An empty stored list counts as missing, so the result is never empty.
    if (!stored || stored->empty())
        return defaultTranscriptionRoster();
    Roster roster = std::move(*stored);
    if (auto defaultEntry = findEntry(roster, defaultTranscriptionModelID); defaultEntry != roster.end()) {
        // A stored default entry is forced to seeded even if it was saved as user-added, so it can
        // never be removed.
        defaultEntry->origin = TranscriptionRosterOrigin::seeded;
        return roster;
    }
    // NOTE: a roster the user switched off entirely stays off: the default model comes back
    // disabled rather than quietly turning transcription on again.
    const bool anyEnabled =
        std::any_of(roster.begin(), roster.end(), [](const TranscriptionRosterEntry& entry) { return entry.enabled; });
    // A missing default model is put at the front.
    roster.insert(roster.begin(),
                  {std::string(defaultTranscriptionModelID), anyEnabled, TranscriptionRosterOrigin::seeded});
    return roster;
}

bool setTranscriptionRosterEntryEnabled(bool enabled, std::string_view identifier, presets::Preferences& defaults)
{
    // Loading first means the save also writes any repair the reader made.
    Roster roster = loadTranscriptionRoster(defaults);
    auto entry = findEntry(roster, identifier);
    if (entry == roster.end())
        return false;
    entry->enabled = enabled;
    saveTranscriptionRoster(roster, defaults);
    return true;
}

TranscriptionRosterAddResult addTranscriptionRosterEntry(std::string_view text, const TranscriptionModelCheck& check,
                                                         presets::Preferences& defaults)
{
    // Text that is not valid UTF-8 is replaced by an empty identifier before the validity check.
    const std::string_view trimmed =
        base::isValidUtf8(text) ? base::trimWhitespaceAndNewlines(text) : std::string_view();
    if (!openrouter::OpenRouterConfig::isValidModelID(trimmed))
        return TranscriptionRosterAddResult::notListed;
    Roster roster = loadTranscriptionRoster(defaults);
    // This is checked before the service result, so a listed model gives alreadyListed even when
    // the check failed.
    if (findEntry(roster, trimmed) != roster.end())
        return TranscriptionRosterAddResult::alreadyListed;
    if (std::holds_alternative<TranscriptionModelCheck::NotListed>(check.value))
        return TranscriptionRosterAddResult::notListed;
    if (std::holds_alternative<TranscriptionModelCheck::CheckFailed>(check.value))
        return TranscriptionRosterAddResult::unverified;
    // Only the Route alternative is left here; an unsupported route is rejected without saving.
    if (std::get<TranscriptionModelCheck::Route>(check.value).route == TranscriptionRoute::unsupported)
        return TranscriptionRosterAddResult::noAudioOrVideo;
    roster.push_back({std::string(trimmed), true, TranscriptionRosterOrigin::userAdded});
    saveTranscriptionRoster(roster, defaults);
    return TranscriptionRosterAddResult::added;
}

TranscriptionRosterRemoveResult removeTranscriptionRosterEntry(std::string_view identifier,
                                                               presets::Preferences& defaults)
{
    Roster roster = loadTranscriptionRoster(defaults);
    auto entry = findEntry(roster, identifier);
    if (entry == roster.end())
        return TranscriptionRosterRemoveResult::notFound;
    // Seeded entries, the default model among them, can only be disabled.
    if (entry->origin != TranscriptionRosterOrigin::userAdded)
        return TranscriptionRosterRemoveResult::seededEntry;
    roster.erase(entry);
    saveTranscriptionRoster(roster, defaults);
    return TranscriptionRosterRemoveResult::removed;
}

} // namespace kestrova::transcription
