// A batch held for the user's confirmation; its files are not items until confirmed.
#pragma once

#include "Kestrova/queue/intake_identification.h"
#include "Kestrova/queue/intake_texts.h"
#include "Kestrova/queue/job_kind.h"
#include "Kestrova/queue/output_destination.h"

#include <QUuid>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::app {

struct PendingIntake {
    QUuid id;                                  // confirm and dismiss name the batch by it
    std::vector<IdentifiedFile> identified;    // in intake order, duplicates removed
    std::optional<JobKind> kind;               // none: staged without an action when confirmed
    std::optional<std::string> trimLabel;
    OutputDestination::Resolution destination;
    bool destinationWasOverridden = false;
    std::int64_t duplicatesSkipped = 0;
    bool operator==(const PendingIntake&) const = default;
};


} // namespace kestrova::app
