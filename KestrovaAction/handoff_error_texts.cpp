/*
 * Maps each failure case to the sentence the user is shown, filling in its counts, the item limit
 * or the opener's description. A value outside the enumeration yields an empty string.
 */
#include "KestrovaAction/handoff_error_texts.h"

namespace kestrova::handoff {

std::string handoffErrorText(const HandoffError& error)
{
    using Case = HandoffError::Case;
    const std::int64_t loaded = error.loaded;
    const std::int64_t total = error.total;
    switch (error.value) {
    case Case::providerFailure:
        // Example: loaded 2, total 5 gives "Kestrova could read only 2 of 5 selected items. No
        // files were added; please try again."
        return "Kestrova could read only " + std::to_string(loaded) + " of " + std::to_string(total)
               + " selected items. No files were added; please try again.";
    case Case::selectionTooLarge:
        // The limit comes from kMaximumFileCount and the count from total: 612 selected gives
        // "...at most 500 items; 612 were selected."
        return "Kestrova Quick Actions accept at most " + std::to_string(kMaximumFileCount) + " items; " + std::to_string(total)
               + " were selected.";
    case Case::openFailed:
        return "Kestrova could not open to receive the files: " + error.description;
    case Case::timedOut:
        return "Kestrova could not receive the file-manager selection before the Quick Action timed out. Please try again.";
    case Case::emptySelection:
        return "Kestrova could not read any in-place files from this file-manager selection.";
    case Case::missingAction:
        return "This Kestrova Quick Action does not name a valid action. Reinstall Kestrova and try again.";
    case Case::transportUnavailable:
        return "Kestrova could not securely hand off this selection. Reopen Kestrova and try the Quick Action again.";
    case Case::deliveryUncertain:
        return "Kestrova may have received this selection, but could not confirm it. Check the Kestrova queue before "
               "trying again.";
    case Case::invalidURL:
        return "Kestrova could not create the Quick Action handoff.";
    case Case::updatedWhileRunning:
        return "Kestrova has just been updated. Choose the Quick Action again.";
    case Case::notVideoFiles:
        // Here loaded is the number refused: 1 of 3 reads "1 of the 3 selected items is not one.",
        // while 2 of 3 reads "2 of the 3 selected items are not."
        return "Kestrova Quick Actions accept only video files, and " + std::to_string(loaded) + " of the " + std::to_string(total)
               + (loaded == 1 ? " selected items is not one." : " selected items are not.") + " No files were added.";
    }
    return {};
}

} // namespace kestrova::handoff
