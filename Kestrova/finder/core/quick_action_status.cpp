/*
 * Turns Quick Action statuses into log labels, switch keys, short names and the banner's summary.
 * computeHealth walks the statuses in order and collects the display names of those that need
 * attention. bannerText then turns that count and the total into the banner sentence, unless
 * noFileManager is set. noFileManagerLaunchResult reads and writes one preference, so the
 * no-file-manager notice comes only from the first call that finds it unset.
 */
#include "Kestrova/finder/core/quick_action_status.h"

#include "kestrova_base/text/number_text.h"
#include "presets_model/preferences.h"

#include <array>

namespace kestrova::app {

std::string_view logLabel(QuickActionElection election)
{
    switch (election) {
    case QuickActionElection::enabled: return "+";
    case QuickActionElection::ignored: return "-";
    case QuickActionElection::debugger: return "!";
    case QuickActionElection::superseded: return "=";
    case QuickActionElection::registeredDefault: return "default";
    case QuickActionElection::notDiscovered: return "none";
    case QuickActionElection::unknown: return "?";
    }
    // Reached only for a value that is not one of the enumerators, such as one cast from a stored
    // number; it logs as unknown.
    return "?";
}

std::string_view logLabel(FinderActiveState state)
{
    switch (state) {
    case FinderActiveState::active: return "true";
    case FinderActiveState::disabled: return "false";
    case FinderActiveState::absent: return "absent";
    }
    return "absent";
}

std::string grantKey(std::string_view id)
{
    // For example, "x.action.gif" gives "APPEXTENSION-x.action.gif".
    return std::string(kGrantKeyPrefix) + std::string(id);
}

bool isHEVCActionID(std::string_view id)
{
    constexpr std::array<std::string_view, 3> kSuffixes{".action.h265", ".action.h265-half", ".action.h265-vt"};
    // Only the suffix is matched, so "a.action.h265-vt" counts as HEVC but "a.action.h265-vt2"
    // does not.
    for (auto suffix : kSuffixes) {
        if (id.ends_with(suffix))
            return true;
    }
    return false;
}

std::string actionShortName(std::string_view id)
{
    constexpr std::string_view kMarker = ".action.";
    // rfind takes the last marker, so "a.action.b.action.gif" gives "gif". An id with no marker
    // comes back whole, and an id ending in the marker gives an empty name.
    const auto at = id.rfind(kMarker);
    if (at == std::string_view::npos)
        return std::string(id);
    return std::string(id.substr(at + kMarker.size()));
}

std::string QuickActionHealth::bannerText() const
{
    if (noFileManager)
        return std::string(kNoFileManagerText);
    // The no-file-manager text wins over any count. Otherwise the count is the number of collected
    // names: 2 names with a total of 8 give "2 of 8 …".
    return inactiveQuickActionsText(static_cast<std::int64_t>(needsAttention.size()), total);
}

QuickActionHealth computeHealth(const std::vector<QuickActionStatus>& statuses)
{
    QuickActionHealth health;
    health.total = static_cast<long>(statuses.size());
    for (const auto& status : statuses) {
        // An enabled action with an absent switch counts. A disabled switch does not, whatever its
        // election, unless the owner or election case also applies.
        const bool attention = status.ownership.kind == QuickActionOwnership::Kind::elsewhere
            || status.election == QuickActionElection::superseded
            || status.election == QuickActionElection::notDiscovered
            || (status.election == QuickActionElection::enabled && status.finderActive == FinderActiveState::absent);
        if (attention)
            health.needsAttention.push_back(status.displayName);
    }
    return health;
}

QuickActionHealth noFileManagerLaunchResult(presets::Preferences& preferences)
{
    // A missing preference reads as false, so the first call shows the notice. The result of the
    // write is discarded.
    if (preferences.boolValue(kNoFileManagerNoticeShownKey).value_or(false))
        return {};
    (void)preferences.set(std::string(kNoFileManagerNoticeShownKey), true);
    // Only noFileManager is set; needsAttention stays empty and total stays at zero.
    return {.noFileManager = true};
}

} // namespace kestrova::app
