// The Fast cut review's texts for the user.
#pragma once

#include "Kestrova/queue/queue_texts.h"
#include "converter_engine/fast_cut.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::app {

inline constexpr std::string_view kFastCutReviewTitle = "Review Fast cut";
inline constexpr std::string_view kFastCutReviewExplanation =
    "Copies without re-encoding. Keyframes can expand your file trim.";
inline constexpr std::string_view kFastCutPlanningText = "Planning cuts\u2026";
inline constexpr std::string_view kFastCutWholeVideoToggle =
    "Keep Fast cut for selections that expand to the whole video";
inline constexpr std::string_view kFastCutExportNote =
    "Only reviewed, ready files will start. Other files stay in the queue. Export still checks that the source and "
    "boundaries have not changed and that the cut decodes.";
inline constexpr std::string_view kFastCutChangedNotice =
    "The queue or trim changed. Close this review and review again.";
inline constexpr std::string_view kFastCutCheckingText = "Checking boundaries\u2026";
inline constexpr std::string_view kFastCutWholeVideoText = "This cut keeps the entire video.";
inline constexpr std::string_view kFastCutCancel = "Cancel";

// The row texts of one plan and the export button's label. Pure; any thread.
std::string fastCutSelectedText(const engine::FastCut::Plan& plan);
std::string fastCutPlannedText(const engine::FastCut::Plan& plan);
// Both margins never below 0 (a margin that is no number counts as 0), three decimals.
std::string fastCutAddsText(const engine::FastCut::Plan& plan);
std::string fastCutExportTitle(std::int64_t readyCount);

} // namespace kestrova::app
