// What an intake ended in, as one line of the window's intake notice and one log line.
#pragma once

#include "Kestrova/queue/intake_identification.h"
#include "Kestrova/queue/intake_texts.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrova::app {

struct IntakeOutcome {
    struct ConfirmationChanged {};
    struct TooManyVideos {};
    struct TooManyEntries {};
    struct StagedDuplicates {
        std::int64_t count = 0;
        std::optional<std::string> actionName;
    };
    struct NoResolvableAction {};
    struct Superseded {
        std::vector<std::filesystem::path> folders;
    };
    struct PendingReplaced {
        std::int64_t count = 0;
    };
    struct NoVideosFound {
        bool reported = true;
    };
    struct Duplicates {
        std::int64_t count = 0;
    };
    // Dropped items that are neither videos nor folders, in drop order.
    struct Skipped {
        std::vector<SkippedIntakeItem> items;
    };
    std::variant<ConfirmationChanged, TooManyVideos, TooManyEntries, StagedDuplicates, NoResolvableAction, Superseded,
                 PendingReplaced, NoVideosFound, Duplicates, Skipped>
        value;
};

} // namespace kestrova::app
