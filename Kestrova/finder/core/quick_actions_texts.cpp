/*
 * Builds the Quick Action sentences that need a number or a host place spliced in. The fixed texts
 * are constants.
 */
#include "Kestrova/finder/core/quick_actions_texts.h"

#include "kestrova_base/text/number_text.h"

namespace kestrova::app {

std::string inactiveQuickActionsText(std::int64_t count, std::int64_t total)
{
    std::string text = base::formatInt(count) + " of " + base::formatInt(total);
    // Only a count of exactly 1 takes the singular. A count of 0 reads "0 of 8 … aren't active",
    // and total plays no part in the choice.
    if (count == 1)
        text += " Kestrova Quick Actions isn't active in the file manager, so it's";
    else
        text += " Kestrova Quick Actions aren't active in the file manager, so they're";
    text += " missing from the right-click menu.";
    return text;
}

std::string quickActionsPlaceNote(std::string_view hostPlace)
{
    return "The Quick Actions live in " + std::string(hostPlace) +
           ". If the file manager's Quick Actions menu is stale after an update, relaunch the file manager.";
}

std::string quickActionsMismatchText(std::string_view hostPlace)
{
    return "Kestrova elected the Quick Actions but the file manager didn't confirm them as active. Enable them in " +
           std::string(hostPlace) + ".";
}

} // namespace kestrova::app
