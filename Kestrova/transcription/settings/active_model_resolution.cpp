/*
 * Chooses the model from the roster in a fixed order. First comes the first roster entry matching
 * the preferred identifier, if it is enabled and its route is known and supported. Next comes the
 * first enabled, usable entry matching the default identifier. Last comes the first enabled
 * speech-to-text entry. The result is Active when nothing was preferred or the preference held,
 * FellBack when a preference was set but another model was chosen, and None when no step matches.
 */
#include "Kestrova/transcription/settings/active_model_resolution.h"

#include "Kestrova/transcription/settings/transcription_roster.h"

#include <algorithm>

namespace kestrova::transcription {

namespace {

// A route the lookup does not know, or an unsupported one, is not usable.
bool isUsable(std::optional<TranscriptionRoute> route)
{
    return route && *route != TranscriptionRoute::unsupported;
}

} // namespace

ActiveModelResolution ActiveModelResolution::resolve(const std::vector<TranscriptionRosterEntry>& roster,
                                                     const std::optional<std::string>& preferred,
                                                     const RouteLookup& route)
{
    // An empty preferred string counts as no preference, so a choice made then is Active, not
    // FellBack.
    const bool hasPreferred = preferred && !preferred->empty();
    if (hasPreferred) {
        // Only the first entry of that name counts; a later duplicate is never looked at.
        auto match = std::find_if(roster.begin(), roster.end(),
                                  [&](const TranscriptionRosterEntry& entry) { return sameModelID(entry.id, *preferred); });
        if (match != roster.end() && match->enabled && isUsable(route(match->id)))
            return {Active{match->id}};
    }
    if (roster.empty())
        return {None{}};

    auto chosen = std::find_if(roster.begin(), roster.end(), [&](const TranscriptionRosterEntry& entry) {
        return entry.enabled && sameModelID(entry.id, defaultTranscriptionModelID) && isUsable(route(entry.id));
    });
    if (chosen == roster.end()) {
        // Chat models run only when the user picked them; they are never a fallback.
        chosen = std::find_if(roster.begin(), roster.end(), [&](const TranscriptionRosterEntry& entry) {
            return entry.enabled && route(entry.id) == TranscriptionRoute::stt;
        });
    }
    if (chosen == roster.end())
        return {None{}};
    if (!hasPreferred)
        return {Active{chosen->id}};
    // Also reached when the preferred identifier is not in the roster at all.
    return {FellBack{chosen->id, *preferred}};
}

std::optional<std::string> ActiveModelResolution::resolvedModelID() const
{
    if (const auto* active = std::get_if<Active>(&value))
        return active->id;
    if (const auto* fellBack = std::get_if<FellBack>(&value))
        return fellBack->to;
    return std::nullopt;
}

} // namespace kestrova::transcription
