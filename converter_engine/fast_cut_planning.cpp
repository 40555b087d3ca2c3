// Fast cut planning: eligibility, the keyframe search of both boundaries, the limits on how
// far they may move, and the job's own planning run with its ffprobe probe.
#include "converter_engine/fast_cut_planning.h"

#include "converter_engine/platform/random_id.h"
#include "converter_engine/timecode.h"

#include <cmath>
#include <memory>

namespace kestrova::engine::FastCut {

namespace {

bool isNearZero(const std::optional<double>& value)
{
    return value && std::isfinite(*value) && std::fabs(*value) < kBoundaryTolerance;
}

bool containerHasMov(const std::string& container)
{
    std::size_t begin = 0;
    while (begin <= container.size()) {
        std::size_t comma = container.find(',', begin);
        if (comma == std::string::npos)
            comma = container.size();
        if (std::string_view(container).substr(begin, comma - begin) == "mov")
            return true;
        begin = comma + 1;
    }
    return false;
}

// One keyframe search. A cancellation is the search's own; every other failure means no
// reliable boundary.
// The plan's one packet listing and where it starts; searches it cannot answer scan on their own.
struct SharedListing {
    std::optional<KeyframeProbe::Scan> scan;
    double from = 0;
};

std::expected<double, PlanningError> searchBoundary(const platform::CancelToken& cancel,
                                                    const std::filesystem::path& source,
                                                    const std::filesystem::path& ffprobe, const MediaInfo& info,
                                                    const SharedListing& listing, KeyframeProbe::Direction direction,
                                                    std::optional<double> mediaEnd, double time)
{
    if (cancel.isCancelled())
        return std::unexpected(KeyframeProbe::Failure::cancelled);
    if (listing.scan && info.timelineStart) {
        if (auto answer = KeyframeProbe::answerFromListing(*listing.scan, listing.from, *info.timelineStart, direction,
                                                           mediaEnd, time))
            return *answer;
    }
    auto found = KeyframeProbe::search(source, ffprobe, info.timelineStart, direction, cancel, mediaEnd, time);
    if (found)
        return *found;
    if (const auto* failure = std::get_if<KeyframeProbe::Failure>(&found.error());
        failure && *failure == KeyframeProbe::Failure::cancelled)
        return std::unexpected(KeyframeProbe::Failure::cancelled);
    return std::unexpected(Failure::boundary);
}

std::expected<SourceStamp, PlanningError> readStamp(const std::filesystem::path& source)
{
    auto stamp = SourceStamp::read(source);
    if (stamp)
        return *stamp;
    return std::visit([](const auto& error) { return std::unexpected(PlanningError(error)); }, stamp.error());
}

} // namespace

std::expected<std::pair<double, double>, RangeError> requestedRange(const Trim& trim, const MediaInfo& info)
{
    if (!info.videoCodec || *info.videoCodec != "h264")
        return std::unexpected(Failure::unsupported);
    if (info.hasAudio && (!info.audioCodec || *info.audioCodec != "aac"))
        return std::unexpected(Failure::unsupported);
    if (!info.container || !containerHasMov(*info.container))
        return std::unexpected(Failure::unsupported);
    if (!isNearZero(info.timelineStart) || !isNearZero(info.videoStart))
        return std::unexpected(Failure::unsupported);
    if (!info.videoDuration || !std::isfinite(*info.videoDuration) || !(*info.videoDuration > 0))
        return std::unexpected(Failure::unsupported);

    auto clip = ClipSelection::make(platform::makeUuidV4(), trim.start.value_or(""), trim.end.value_or(""), "");
    if (!clip)
        return std::unexpected(clip.error());

    const double duration = *info.videoDuration;
    double start = 0;
    double end = duration;
    if (clip->trim.start) {
        auto value = parseTimecodeSeconds(*clip->trim.start);
        if (!value)
            return std::unexpected(ClipSelection::Invalid::time);
        start = *value;
    }
    if (clip->trim.end) {
        auto value = parseTimecodeSeconds(*clip->trim.end);
        if (!value)
            return std::unexpected(ClipSelection::Invalid::time);
        end = *value;
    }
    if (!(start < end) || !(end <= duration))
        return std::unexpected(Failure::range);
    return std::pair{start, end};
}

std::string describe(const PlanningError& error)
{
    struct Visitor {
        std::string operator()(Failure failure) const { return std::string(FastCut::message(failure)); }
        std::string operator()(ClipSelection::Invalid invalid) const { return std::string(engine::message(invalid)); }
        std::string operator()(KeyframeProbe::Failure failure) const
        {
            return std::string(KeyframeProbe::message(failure));
        }
        std::string operator()(const platform::SysError& sysError) const { return sysError.message(); }
    };
    return std::visit(Visitor{}, error);
}

std::expected<Plan, PlanningError> plan(const std::filesystem::path& source, const Trim& trim, const MediaInfo& info,
                                        const std::filesystem::path& ffprobe, const platform::CancelToken& cancel)
{
    auto firstStamp = readStamp(source);
    if (!firstStamp)
        return std::unexpected(firstStamp.error());

    auto range = requestedRange(trim, info);
    if (!range)
        return std::visit([](auto error) { return std::unexpected(PlanningError(error)); }, range.error());
    const auto [requestedStart, requestedEnd] = *range;

    // One listing from the earliest window any search of this plan reads: the start's backward
    // window, or (from the start of the file) the last group's, which lies after the end's.
    if (cancel.isCancelled())
        return std::unexpected(KeyframeProbe::Failure::cancelled);
    SharedListing listing;
    listing.from = KeyframeProbe::windowStart(KeyframeProbe::Direction::atOrBefore,
                                              requestedStart != 0 ? requestedStart
                                                                  : requestedEnd - 2 * kBoundaryTolerance);
    if (info.timelineStart && KeyframeProbe::hasTiming(info.timelineStart, listing.from)) {
        auto scan = KeyframeProbe::list(source, ffprobe, *info.timelineStart, listing.from, cancel);
        if (scan)
            listing.scan = std::move(*scan);
        else if (const auto* failure = std::get_if<KeyframeProbe::Failure>(&scan.error());
                 failure && *failure == KeyframeProbe::Failure::cancelled)
            return std::unexpected(KeyframeProbe::Failure::cancelled);
    }

    double start = 0;
    if (requestedStart != 0) {
        auto found = searchBoundary(cancel, source, ffprobe, info, listing, KeyframeProbe::Direction::atOrBefore,
                                    std::nullopt, requestedStart);
        if (!found)
            return std::unexpected(found.error());
        start = *found;
    }
    auto foundEnd = searchBoundary(cancel, source, ffprobe, info, listing, KeyframeProbe::Direction::atOrAfter,
                                   info.videoDuration, requestedEnd);
    if (!foundEnd)
        return std::unexpected(foundEnd.error());
    const double end = *foundEnd;

    if (!info.videoDuration)
        return std::unexpected(Failure::boundary);
    const double videoDuration = *info.videoDuration;
    // Written so that a NaN anywhere fails.
    const bool withinLimits = start <= requestedStart + kBoundaryTolerance && end >= requestedEnd - kBoundaryTolerance
                              && start < end && end <= videoDuration
                              && requestedStart - start <= kMaximumBoundaryShift
                              && end - requestedEnd <= kMaximumBoundaryShift;
    if (!withinLimits)
        return std::unexpected(Failure::boundary);

    double lastGroupTime = end - kBoundaryTolerance;
    if (lastGroupTime < start)
        lastGroupTime = start;
    auto lastKeyframe = searchBoundary(cancel, source, ffprobe, info, listing, KeyframeProbe::Direction::atOrBefore,
                                       std::nullopt, lastGroupTime);
    if (!lastKeyframe)
        return std::unexpected(lastKeyframe.error());
    if (!(end - *lastKeyframe <= kMaximumBoundaryShift))
        return std::unexpected(Failure::boundary);

    auto secondStamp = readStamp(source);
    if (!secondStamp)
        return std::unexpected(secondStamp.error());
    if (!(*secondStamp == *firstStamp))
        return std::unexpected(Failure::changed);

    Plan result;
    result.source = *firstStamp;
    result.requestedStart = requestedStart;
    result.requestedEnd = requestedEnd;
    result.start = start;
    result.end = end;
    result.videoDuration = videoDuration;
    const MediaTrack* video = nullptr;
    const MediaTrack* audio = nullptr;
    for (const MediaTrack& track : info.tracks) {
        if (!video && track.kind == "video" && !track.attachedPicture)
            video = &track;
        if (!audio && track.kind == "audio")
            audio = &track;
    }
    if (video)
        result.retainedTracks.push_back(*video);
    if (audio)
        result.retainedTracks.push_back(*audio);
    for (const MediaTrack& track : info.tracks) {
        bool retained = false;
        for (const MediaTrack& kept : result.retainedTracks)
            retained = retained || kept == track;
        if (!retained)
            result.omittedTracks.push_back(track);
    }
    result.omittedChapters = static_cast<std::int64_t>(info.chapters.size());
    return result;
}

namespace {
constexpr double kPlanningProbeTimeoutSeconds = 30;
}

std::expected<Plan, JobFailure> planProbed(const std::filesystem::path& source, const Trim& trim,
                                           const MediaInfo& info, const SourceStamp& stampBeforeProbe,
                                           const std::filesystem::path& ffprobe,
                                           const platform::CancelToken& cancel)
{
    auto planned = plan(source, trim, info, ffprobe, cancel);
    std::string text;
    if (!planned)
        text = describe(planned.error());
    else if (!(planned->source == stampBeforeProbe))
        text = message(Failure::changed);
    else
        return std::move(*planned);
    return std::unexpected(JobFailure{"cut", std::nullopt, std::move(text), cancel.isCancelled()});
}

std::expected<ProbedPlan, JobFailure> planSource(const std::filesystem::path& source, const Trim& trim,
                                                 const std::filesystem::path& ffprobe, MediaInputPolicy inputPolicy,
                                                 const platform::CancelToken& cancel)
{
    const auto failed = [&](std::string text) {
        return std::unexpected(JobFailure{"cut", std::nullopt, std::move(text), cancel.isCancelled()});
    };
    auto stamp = SourceStamp::read(source);
    if (!stamp)
        return failed(std::visit([](const auto& error) { return describe(PlanningError(error)); }, stamp.error()));
    if (cancel.isCancelled())
        return failed(std::string()); // the probe's cancellation, which has no words
    auto info = MediaProbe::probeCancellable(source, ffprobe, cancel, kPlanningProbeTimeoutSeconds, true, inputPolicy);
    if (!info)
        return failed(info.error().userMessage());
    auto planned = planProbed(source, trim, *info, *stamp, ffprobe, cancel);
    if (!planned)
        return std::unexpected(std::move(planned.error()));
    return ProbedPlan{std::move(*planned), std::move(*info)};
}

} // namespace kestrova::engine::FastCut
