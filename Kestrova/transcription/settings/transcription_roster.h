// The user's list of transcription models: the seeded default, the tolerant reader that keeps
// the default model in it, and enabling, adding and removing entries. Identifiers are looked up
// ignoring letter case and kept as spelled. Callers run these on the GUI thread: the roster is
// read, changed and written back without a lock.
#pragma once

#include "Kestrova/transcription_core/core/transcription_route.h"
#include "Kestrova/transcription/settings/transcription_settings_store.h"

#include <string_view>
#include <variant>
#include <vector>

namespace kestrova::transcription {

// What was learned about a candidate model before adding it.
struct TranscriptionModelCheck {
    struct Route {
        TranscriptionRoute route = TranscriptionRoute::unsupported;
        bool operator==(const Route&) const = default;
    };
    struct NotListed { // the service does not list the model
        bool operator==(const NotListed&) const = default;
    };
    struct CheckFailed { // the model list could not be had
        bool operator==(const CheckFailed&) const = default;
    };
    std::variant<Route, NotListed, CheckFailed> value = CheckFailed{};

    static TranscriptionModelCheck route(TranscriptionRoute route) { return {Route{route}}; }
    static TranscriptionModelCheck notListed() { return {NotListed{}}; }
    static TranscriptionModelCheck checkFailed() { return {CheckFailed{}}; }
    bool operator==(const TranscriptionModelCheck&) const = default;
};

// Never renumber.
enum class TranscriptionRosterAddResult { added, alreadyListed, notListed, noAudioOrVideo, unverified };
enum class TranscriptionRosterRemoveResult { removed, seededEntry, notFound };

// The eleven seeded models, all enabled.
std::vector<TranscriptionRosterEntry> defaultTranscriptionRoster();

// The stored roster, never empty: the default roster when absent, undecodable or empty; the
// default model marked seeded, or put first when missing (enabled when any entry is). Never writes.
std::vector<TranscriptionRosterEntry> loadTranscriptionRoster(const presets::PreferenceSource& defaults);

// Sets the first matching entry's flag and saves the whole (repaired) roster; false when no
// entry matches, and then nothing is saved.
bool setTranscriptionRosterEntryEnabled(bool enabled, std::string_view identifier, presets::Preferences& defaults);

// Appends the trimmed identifier, enabled and user-added, when `check` found an audio or video
// route for it. Saves only then.
TranscriptionRosterAddResult addTranscriptionRosterEntry(std::string_view text, const TranscriptionModelCheck& check,
                                                         presets::Preferences& defaults);

// Removes the first matching user-added entry; seeded ones can only be disabled.
TranscriptionRosterRemoveResult removeTranscriptionRosterEntry(std::string_view identifier,
                                                               presets::Preferences& defaults);

// Letter case ignored, nothing trimmed.
bool sameModelID(std::string_view a, std::string_view b);

} // namespace kestrova::transcription
