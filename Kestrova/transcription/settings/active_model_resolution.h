// Which model a transcription will actually use: the preferred one when it is enabled and can
// transcribe, else the default model or the first speech-to-text model, else none. Pure; any thread.
#pragma once

#include "Kestrova/transcription_core/core/transcription_route.h"
#include "Kestrova/transcription/settings/transcription_settings_store.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrova::transcription {

struct ActiveModelResolution {
    struct Active {
        std::string id; // as the roster spells it
        bool operator==(const Active&) const = default;
    };
    struct FellBack {
        std::string to;
        std::string from; // the preferred identifier, as given
        bool operator==(const FellBack&) const = default;
    };
    struct None {
        bool operator==(const None&) const = default;
    };
    std::variant<Active, FellBack, None> value = None{};

    // A model's route, or none when no catalog lists it. Called freely; must have no side effects.
    using RouteLookup = std::function<std::optional<TranscriptionRoute>(std::string_view modelID)>;

    static ActiveModelResolution resolve(const std::vector<TranscriptionRosterEntry>& roster,
                                         const std::optional<std::string>& preferred, const RouteLookup& route);

    // The model that will be used: the active one, or the one fallen back to.
    std::optional<std::string> resolvedModelID() const;

    bool operator==(const ActiveModelResolution&) const = default;
};

} // namespace kestrova::transcription
