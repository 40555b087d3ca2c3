#include "KestrovaAction/handoff_error.h"

namespace kestrova::handoff {

namespace {

std::string number(std::int64_t value)
{
    return std::to_string(value);
}

} // namespace

std::string HandoffError::errorText() const
{
    switch (value) {
    case Case::providerFailure:
        return "Kestrova could read only " + number(loaded) + " of " + number(total)
               + " selected items. No files were added; please try again.";
    case Case::selectionTooLarge:
        return "Kestrova Quick Actions accept at most " + number(kMaximumFileCount) + " items; " + number(total)
               + " were selected.";
    case Case::openFailed:
        return "Kestrova could not open to receive the files: " + description;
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
        return "Kestrova Quick Actions accept only video files, and " + number(loaded) + " of the " + number(total)
               + (loaded == 1 ? " selected items is not one." : " selected items are not.") + " No files were added.";
    }
    return {};
}

std::string HandoffError::caseText() const
{
    switch (value) {
    case Case::providerFailure:
        return "providerFailure(loaded: " + number(loaded) + ", total: " + number(total) + ")";
    case Case::selectionTooLarge:
        return "selectionTooLarge(" + number(total) + ")";
    case Case::openFailed:
        return "openFailed(\"" + description + "\")";
    case Case::timedOut:
        return "timedOut";
    case Case::emptySelection:
        return "emptySelection";
    case Case::missingAction:
        return "missingAction";
    case Case::transportUnavailable:
        return "transportUnavailable";
    case Case::deliveryUncertain:
        return "deliveryUncertain";
    case Case::invalidURL:
        return "invalidURL";
    case Case::updatedWhileRunning:
        return "updatedWhileRunning";
    case Case::notVideoFiles:
        return "notVideoFiles(refused: " + number(loaded) + ", total: " + number(total) + ")";
    }
    return {};
}

} // namespace kestrova::handoff
