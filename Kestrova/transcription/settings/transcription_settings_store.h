// The stored transcription settings: their keys, the roster entry and prompt mode values, and
// the tolerant readers and plain writers that every caller shares. Any thread: they only touch
// the preferences store, which guards itself.
#pragma once

#include "Kestrova/transcription_core/core/transcription_options.h"
#include "Kestrova/transcription_core/core/transcription_route.h"
#include "presets_model/preferences.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::transcription {

inline constexpr std::string_view kTranscriptionOptionsKey = "transcription.options.v1";
inline constexpr std::string_view kTranscriptionRosterKey = "transcription.roster.v1";
inline constexpr std::string_view kTranscriptionActiveModelIDKey = "transcription.activeModelID";
inline constexpr std::string_view kTranscriptionCustomPromptKey = "transcription.customPrompt";
inline constexpr std::string_view kTranscriptionLanguageKey = "transcription.language";
inline constexpr std::string_view kTranscriptionPromptModeKey = "transcription.promptMode";

// The preferred model when the user chose none, and the one that takes transcript options.
inline constexpr std::string_view defaultTranscriptionModelID = kTimedTranscriptModelID;

// Stored as the case names. Never renumber.
enum class TranscriptionRosterOrigin {
    seeded,    // came with the default roster
    userAdded, // added by the user
};
std::string_view rawValue(TranscriptionRosterOrigin origin);
std::optional<TranscriptionRosterOrigin> rosterOriginFromRaw(std::string_view raw);

struct TranscriptionRosterEntry {
    std::string id; // "author/model", spelled as it was added
    bool enabled = true;
    TranscriptionRosterOrigin origin = TranscriptionRosterOrigin::seeded;
    bool operator==(const TranscriptionRosterEntry&) const = default;
};

// {"id", "enabled", "origin"} in this order; decoding needs all three with their types.
nlohmann::ordered_json toJson(const TranscriptionRosterEntry& entry);
std::optional<TranscriptionRosterEntry> rosterEntryFromJson(const nlohmann::json& value);
// A JSON array of entries; one bad element, or anything but an array, gives none.
std::optional<std::vector<TranscriptionRosterEntry>> decodeTranscriptionRoster(const std::vector<std::uint8_t>& data);

// Stored as the case names. Never renumber.
enum class TranscriptionPromptMode { builtIn, custom };
inline constexpr TranscriptionPromptMode kAllTranscriptionPromptModes[] = {TranscriptionPromptMode::builtIn,
                                                                            TranscriptionPromptMode::custom};
std::string_view rawValue(TranscriptionPromptMode mode);
// `custom` only for exactly "custom"; any other text, or none, is `builtIn`.
TranscriptionPromptMode loadTranscriptionPromptMode(const presets::PreferenceSource& defaults);

// What chat models are told to do unless the user wrote their own instruction.
inline constexpr std::string_view builtInTranscriptionInstruction =
    "Transcribe this audio verbatim. Preserve speaker turns and mark them as \xE2\x80\x9CSpeaker 1:\xE2\x80\x9D, "
    "\xE2\x80\x9CSpeaker 2:\xE2\x80\x9D and so on when more than one person speaks. Do not summarize, translate, "
    "comment, or add anything that was not said. Return plain text only.";

// The stored options; the defaults when absent or not decodable as a whole.
TranscriptionOptions loadTranscriptionOptions(const presets::PreferenceSource& defaults);
// An options value that cannot be stored leaves the stored one as it was.
void saveTranscriptionOptions(const TranscriptionOptions& options, presets::Preferences& defaults);

// Stores the list as given: its order, duplicates and spelling kept.
void saveTranscriptionRoster(const std::vector<TranscriptionRosterEntry>& roster, presets::Preferences& defaults);

// The chosen model's identifier as stored (blanks and case kept); the default model when
// absent, empty or not a text. Never empty.
std::string loadActiveModelID(const presets::PreferenceSource& defaults);

// None when absent, empty or not a text; otherwise the text unchanged.
std::optional<std::string> loadTranscriptionCustomPrompt(const presets::PreferenceSource& defaults);
// Trimmed of white space and line breaks; nothing left (or no text) removes the key.
void saveTranscriptionCustomPrompt(const std::optional<std::string>& text, presets::Preferences& defaults);

// None when absent, empty or not a text; otherwise the text unchanged.
std::optional<std::string> loadTranscriptionLanguage(const presets::PreferenceSource& defaults);
// Stored untrimmed; no text or an empty one removes the key.
void saveTranscriptionLanguage(const std::optional<std::string>& text, presets::Preferences& defaults);

// The instruction sent with a request on `route`: none for speech-to-text (and unsupported),
// the user's own text in custom mode when there is one, else the built-in instruction.
std::optional<std::string> transcriptionInstruction(TranscriptionRoute route, const presets::PreferenceSource& defaults);

} // namespace kestrova::transcription
