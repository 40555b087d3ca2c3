// What the frame selection ends in: the kept stills with their hold times, counts and warnings.
#pragma once

#include "converter_engine/frame_export/frame_analysis_settings.h"
#include "converter_engine/frame_export/frame_manifest.h"
#include "converter_engine/frame_export/showinfo_parser.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrova::engine {

struct FrameSelectionResult {
    struct Selected {
        ShowinfoParser::Frame frame;
        FrameManifest::Reason reason = FrameManifest::Reason::first;
        std::optional<std::int64_t> changedCells;
        double holdsUntil = 0;             // seconds from the window start
        bool followingSpanPruned = false;  // pruning removed candidates before the next kept still
        bool operator==(const Selected&) const = default;
    };

    std::vector<Selected> frames;
    std::int64_t candidates = 0;
    std::int64_t prunedByBudget = 0;
    double decodedUntil = 0;             // seconds from the window start
    std::vector<FrameWarning> warnings;  // at most decodedShort, then budgetPruned

    bool operator==(const FrameSelectionResult&) const = default;
};

} // namespace kestrova::engine
