// Whether a source can be cut without re-encoding, and where the keyframe cut really starts
// and ends. Blocks the calling thread while ffprobe runs; the caller's token, cancelled from
// any other thread, stops it.
#pragma once

#include "converter_engine/clip_selection.h"
#include "converter_engine/conversion_options.h"
#include "converter_engine/fast_cut.h"
#include "converter_engine/job_failure.h"
#include "converter_engine/keyframe_probe.h"
#include "converter_engine/media_probe.h"
#include "converter_engine/media_probe_document.h"
#include "kestrova_base/log/sys_error.h"
#include "kestrova_base/threads/cancel_token.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kestrova::engine::FastCut {

inline constexpr double kBoundaryTolerance = 0.000001;
inline constexpr double kMaximumBoundaryShift = 30;

using RangeError = std::variant<Failure, ClipSelection::Invalid>;

// The requested start and end in seconds of a source that suits Fast cut: H.264 video,
// AAC or no audio, a "mov" container name and a zero-based timeline.
[[nodiscard]] std::expected<std::pair<double, double>, RangeError> requestedRange(const Trim& trim, const MediaInfo& info);

// A failure of planning: its own failures, a bad trim, a cancelled keyframe search, or the
// system's error when the source's attributes cannot be read.
using PlanningError = std::variant<Failure, ClipSelection::Invalid, KeyframeProbe::Failure, base::SysError>;

// The user's sentence for a planning error.
std::string describe(const PlanningError& error);

// Searches both keyframe boundaries and the last group of pictures; cancelling `cancel`
// stops the search.
[[nodiscard]] std::expected<Plan, PlanningError> plan(const std::filesystem::path& source, const Trim& trim, const MediaInfo& info,
                                        const std::filesystem::path& ffprobe, const base::CancelToken& cancel);

// The plan's packet listing, read by the source's own probe when the trim alone tells where it
// starts (on a timeline that starts at 0); the probe's timeline start then decides whether it is
// the listing the plan needs.
struct ProbedListing {
    double from = 0;
    std::expected<KeyframeProbe::Scan, KeyframeProbe::SearchError> scan;

    // The listing, once, when it is the one from `wanted` on a timeline starting at `timelineStart`.
    std::optional<std::expected<KeyframeProbe::Scan, KeyframeProbe::SearchError>>
    take(const std::filesystem::path& source, double timelineStart, double wanted);
};

// What the source's probe found, and the plan's listing when the same ffprobe run read it.
struct PlanningProbe {
    MediaInfo info;
    std::optional<ProbedListing> listing;
};

// Runs `probe` (a probe of the source with chapters), adding the plan's packet listing when the
// trim alone tells where it starts: each ffprobe costs mostly its start-up. When that run fails
// (other than cancelled or refused before it ran), the probe runs alone and its failure is the one
// returned. Blocks; `cancel` stops it.
[[nodiscard]] std::expected<PlanningProbe, MediaProbeError> probeForPlan(const Trim& trim, const MediaProbe::RunRequest& probe,
                                                        const base::CancelToken& cancel);

// A plan with the probe it was made from.
struct ProbedPlan {
    Plan plan;
    MediaInfo info;
};

// The whole planning of a source: its probe (chapters included) and `plan`, with the source's
// identity checked around both. Every failure is a "cut" JobFailure worded for the user; a
// cancelled one is marked cancelled.
[[nodiscard]] std::expected<ProbedPlan, JobFailure> planSource(const std::filesystem::path& source, const Trim& trim,
                                                 const std::filesystem::path& ffprobe, MediaInputPolicy inputPolicy,
                                                 const base::CancelToken& cancel);

// `plan` on a probe already made (chapters included) of the source whose stamp was
// `stampBeforeProbe`, with the listing that probe read if any; failures as planSource's.
[[nodiscard]] std::expected<Plan, JobFailure> planProbed(const std::filesystem::path& source, const Trim& trim,
                                           const MediaInfo& info, const SourceStamp& stampBeforeProbe,
                                           const std::filesystem::path& ffprobe,
                                           const base::CancelToken& cancel, ProbedListing* listing = nullptr);

} // namespace kestrova::engine::FastCut

namespace kestrova::engine {

// `ConversionJob::planFastCut` fails with Failure::unsupported for a job that is not a Fast
// cut, and with a "cut" JobFailure for everything else.
using FastCutPlanningFailure = std::variant<FastCut::Failure, JobFailure>;

} // namespace kestrova::engine
