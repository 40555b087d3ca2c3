// Tuning of the change detector and the warnings a still-frame export can end with.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrova::engine {

struct FrameAnalysisSettings {
    std::int64_t gridLongEdge = 320;
    std::int64_t pruneLongEdge = 160;
    std::int64_t cellDelta = 12;
    double minFraction = 0.0003;
    double quietFraction = 0.0002;
    double settleSeconds = 0.3;
    double spacingSeconds = 0.25;
    double activitySeconds = 2.0;
    double cutFraction = 0.25;
    double cutHoldSeconds = 0.5;
    double pruneGapFactor = 2.0;

    bool operator==(const FrameAnalysisSettings&) const = default;

    static FrameAnalysisSettings defaults() { return {}; }
};

// Never renumber; the raw values are the stored form. What each says is in frame_export_texts.h.
enum class FrameWarning { hdrNotToneMapped, decodedShort, budgetPruned, permissionsNotEnforced, contactSheetSkipped };
inline constexpr std::array<FrameWarning, 5> kAllFrameWarnings = {
    FrameWarning::hdrNotToneMapped, FrameWarning::decodedShort, FrameWarning::budgetPruned,
    FrameWarning::permissionsNotEnforced, FrameWarning::contactSheetSkipped};

std::string_view rawValue(FrameWarning warning);
std::optional<FrameWarning> frameWarningFromRawValue(std::string_view text);

} // namespace kestrova::engine
