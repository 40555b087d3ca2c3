/*
 * Renders a HandoffError two ways: as the user's sentence, taken from the text table, and as a
 * case name with its values for the log.
 */
#include "KestrovaAction/handoff_error.h"

#include "KestrovaAction/handoff_error_texts.h"

namespace kestrova::handoff {

namespace {

std::string number(std::int64_t value)
{
    return std::to_string(value);
}

} // namespace

std::string HandoffError::errorText() const
{
    return handoffErrorText(*this);
}

std::string HandoffError::caseText() const
{
    switch (value) {
    case Case::providerFailure:
        // Example: loaded 1 of total 3 gives "providerFailure(loaded: 1, total: 3)".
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
        // Here loaded holds the count refused, so 2 refused of 5 prints "notVideoFiles(refused: 2,
        // total: 5)".
        return "notVideoFiles(refused: " + number(loaded) + ", total: " + number(total) + ")";
    }
    // An out-of-range value gives an empty string.
    return {};
}

} // namespace kestrova::handoff
