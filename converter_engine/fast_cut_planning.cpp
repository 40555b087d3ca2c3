// Fast cut planning: eligibility, the keyframe search of both boundaries, the limits on how
// far they may move, and the job's own planning run with its ffprobe probe.
#include "converter_engine/fast_cut_planning.h"

#include "converter_engine/local_media_probe.h"
#include "converter_engine/media_probe_document.h"
#include "kestrova_base/json/bounded_json.h"

#include "converter_engine/timecode.h"
#include "kestrova_base/files/random_id.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>

#include <nlohmann/json.hpp>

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

// What every boundary search of one plan looks in.
struct BoundarySearch {
    const base::CancelToken& cancel;
    const std::filesystem::path& source;
    const std::filesystem::path& ffprobe;
    const MediaInfo& info;
    const SharedListing& listing;
};

[[nodiscard]] std::expected<double, PlanningError> searchBoundary(const BoundarySearch& where, KeyframeProbe::Direction direction,
                                                    std::optional<double> mediaEnd, double time)
{
    const auto& [cancel, source, ffprobe, info, listing] = where;
    if (cancel.isCancelled())
        return std::unexpected(KeyframeProbe::Failure::cancelled);
    if (listing.scan && info.timelineStart) {
        if (auto answer = KeyframeProbe::answerFromListing(*listing.scan, listing.from, *info.timelineStart, direction,
                                                           mediaEnd, time))
            return *answer;
    }
    auto found = KeyframeProbe::search({.source = source,
                                        .ffprobe = ffprobe,
                                        .timelineStart = info.timelineStart,
                                        .direction = direction,
                                        .mediaEnd = mediaEnd,
                                        .time = time},
                                       cancel);
    if (found)
        return *found;
    if (const auto* failure = std::get_if<KeyframeProbe::Failure>(&found.error());
        failure && *failure == KeyframeProbe::Failure::cancelled)
        return std::unexpected(KeyframeProbe::Failure::cancelled);
    return std::unexpected(Failure::boundary);
}

// The trim's times in seconds, absent where the trim names none.
[[nodiscard]] std::expected<std::pair<std::optional<double>, std::optional<double>>, ClipSelection::Invalid>
trimSeconds(const Trim& trim)
{
    auto clip = ClipSelection::make(base::makeUuidV4(), trim.start.value_or(""), trim.end.value_or(""), "");
    if (!clip)
        return std::unexpected(clip.error());
    std::pair<std::optional<double>, std::optional<double>> times;
    for (auto [text, seconds] : {std::pair{&clip->trim.start, &times.first}, std::pair{&clip->trim.end, &times.second}}) {
        if (!*text)
            continue;
        *seconds = parseTimecodeSeconds(**text);
        if (!*seconds)
            return std::unexpected(ClipSelection::Invalid::time);
    }
    return times;
}

// Where the plan's one listing starts: the start's backward window, or (for a cut from the
// start of the file) the last group's, which lies after the end's.
double listingStart(double requestedStart, double requestedEnd)
{
    return KeyframeProbe::windowStart(KeyframeProbe::Direction::atOrBefore,
                                      requestedStart != 0 ? requestedStart : requestedEnd - 2 * kBoundaryTolerance);
}

// How far past the requested end the probe's listing reads: the next keyframe of nearly every
// video lies within it. One further away is searched on its own, with the same answer.
constexpr double kListingReachSeconds = 15;
// The longest listing read up to a time rather than to a packet count, which keeps its output
// near what the count allows for the usual packet rates.
constexpr double kLongestTimedListingSeconds = 120;

// Where the probe's listing starts and, for a short cut, where it may stop.
struct ListingWindow {
    double from = 0;
    std::optional<double> until;
};

// The probe's listing, when the trim alone tells where it starts: a start, or else an end.
std::optional<ListingWindow> earlyListingWindow(const Trim& trim)
{
    auto times = trimSeconds(trim);
    if (!times)
        return std::nullopt;
    const double start = times->first.value_or(0);
    if (start == 0 && !times->second)
        return std::nullopt; // the end is the video's length, which only the probe knows
    ListingWindow window{listingStart(start, times->second.value_or(0)), std::nullopt};
    if (times->second && *times->second + kListingReachSeconds - window.from <= kLongestTimedListingSeconds)
        window.until = *times->second + kListingReachSeconds;
    return window;
}

[[nodiscard]] std::expected<SourceStamp, PlanningError> readStamp(const std::filesystem::path& source)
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

    auto times = trimSeconds(trim);
    if (!times)
        return std::unexpected(times.error());
    const double duration = *info.videoDuration;
    const double start = times->first.value_or(0);
    const double end = times->second.value_or(duration);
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
        std::string operator()(const base::SysError& sysError) const { return sysError.message(); }
    };
    return std::visit(Visitor{}, error);
}

namespace {

// What one plan is made from; `early` is the listing the probe read, if any.
struct PlanInputs {
    const std::filesystem::path& source;
    const Trim& trim;
    const MediaInfo& info;
    const std::filesystem::path& ffprobe;
    const base::CancelToken& cancel;
    ProbedListing* early = nullptr;
};

[[nodiscard]] std::expected<Plan, PlanningError> planWith(const PlanInputs& inputs)
{
    const auto& [source, trim, info, ffprobe, cancel, early] = inputs;
    auto firstStamp = readStamp(source);
    if (!firstStamp)
        return std::unexpected(firstStamp.error());

    auto range = requestedRange(trim, info);
    if (!range)
        return std::visit([](auto error) { return std::unexpected(PlanningError(error)); }, range.error());
    const auto [requestedStart, requestedEnd] = *range;

    // One listing from the earliest window any search of this plan reads.
    if (cancel.isCancelled())
        return std::unexpected(KeyframeProbe::Failure::cancelled);
    SharedListing listing;
    listing.from = listingStart(requestedStart, requestedEnd);
    if (info.timelineStart && KeyframeProbe::hasTiming(info.timelineStart, listing.from)) {
        auto taken = early ? early->take(source, *info.timelineStart, listing.from) : std::nullopt;
        auto scan = taken ? std::move(*taken)
                          : KeyframeProbe::list(source, ffprobe, *info.timelineStart, listing.from, cancel);
        if (scan)
            listing.scan = std::move(*scan);
        else if (const auto* failure = std::get_if<KeyframeProbe::Failure>(&scan.error());
                 failure && *failure == KeyframeProbe::Failure::cancelled)
            return std::unexpected(KeyframeProbe::Failure::cancelled);
    }

    const BoundarySearch boundaries{cancel, source, ffprobe, info, listing};
    double start = 0;
    if (requestedStart != 0) {
        auto found = searchBoundary(boundaries, KeyframeProbe::Direction::atOrBefore,
                                    std::nullopt, requestedStart);
        if (!found)
            return std::unexpected(found.error());
        start = *found;
    }
    auto foundEnd = searchBoundary(boundaries, KeyframeProbe::Direction::atOrAfter,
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
    auto lastKeyframe = searchBoundary(boundaries, KeyframeProbe::Direction::atOrBefore,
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

constexpr double kPlanningProbeTimeoutSeconds = 30;

// The probe's arguments; an unrestricted source still never reaches past local files (a
// playlist named like a movie).
std::vector<std::string> planningProbeArguments(const std::filesystem::path& source, MediaInputPolicy inputPolicy)
{
    return inputPolicy == MediaInputPolicy::unrestricted ? MediaProbe::localFilesArguments(source, true)
                                                         : MediaProbe::arguments(source, true, inputPolicy);
}

// Whether a listing read up to `until` may have stopped before the file's last packet.
bool listingMayEndEarly(std::optional<double> until, const MediaProbeDocument& document)
{
    constexpr double kSlackSeconds = 1;
    if (!until)
        return false;
    auto length = MediaProbe::readFiniteNumberText(document.format.duration);
    return !length || !(*until > *length + kSlackSeconds);
}

// The probe with the plan's listing (on a timeline starting at 0) in the same run.
[[nodiscard]] std::expected<PlanningProbe, MediaProbeError> probeWithListing(const MediaProbe::RunRequest& probe,
                                                             const ListingWindow& window,
                                                             const base::CancelToken& cancel)
{
    const double from = window.from;
    MediaProbe::RunRequest request = probe;
    // Compact: a listing of every stream must fit the captured output.
    auto& arguments = request.arguments;
    if (auto format = std::find(arguments.begin(), arguments.end(), "-print_format"); format != arguments.end())
        *std::next(format) = "json=compact=1";
    auto listing = KeyframeProbe::combinedListingOptions(0, from, window.until);
    // The listing never reaches past local files, as one of its own; a probe that needs more
    // fails here and runs alone.
    if (std::find(arguments.begin(), arguments.end(), "-protocol_whitelist") == arguments.end())
        listing.insert(listing.end(), {"-protocol_whitelist", std::string(MediaProbe::kLocalFilesProtocolWhitelist)});
    arguments.insert(arguments.end() - 1, listing.begin(), listing.end());
    base::ProcessRunner runner(cancel);
    auto text = MediaProbe::runText(request, runner);
    if (!text)
        return std::unexpected(std::move(text.error()));
    auto root = base::parseBoundedOrderedJson(*text, MediaProbe::kOutputJsonLimits);
    if (!root)
        return std::unexpected(MediaProbeError::of(MediaProbeError::Kind::unparseableOutput));
    auto document = MediaProbe::decodeParsedDocument(*root);
    if (!document)
        return std::unexpected(std::move(document.error()));
    // The first video stream that is not a picture: the one a listing of "V:0" reads.
    ProbedListing prepared{from, std::unexpected(KeyframeProbe::Failure::timing)};
    for (const MediaProbeStream& stream : document->streams) {
        if (stream.codecType != "video" || stream.isAttachedPicture())
            continue;
        if (stream.index) {
            if (auto scan = KeyframeProbe::Scan::decodeStream(*root, *stream.index,
                                                              listingMayEndEarly(window.until, *document)))
                prepared.scan = std::move(*scan);
        }
        break;
    }
    return PlanningProbe{MediaProbe::mediaInfo(*document), std::move(prepared)};
}

[[nodiscard]] std::expected<Plan, JobFailure> planProbedWith(const PlanInputs& inputs, const SourceStamp& stampBeforeProbe)
{
    auto planned = planWith(inputs);
    std::string text;
    if (!planned)
        text = describe(planned.error());
    else if (!(planned->source == stampBeforeProbe))
        text = message(Failure::changed);
    else
        return std::move(*planned);
    return std::unexpected(JobFailure{"cut", std::nullopt, std::move(text), inputs.cancel.isCancelled()});
}

} // namespace

std::expected<Plan, PlanningError> plan(const std::filesystem::path& source, const Trim& trim, const MediaInfo& info,
                                        const std::filesystem::path& ffprobe, const base::CancelToken& cancel)
{
    return planWith({.source = source, .trim = trim, .info = info, .ffprobe = ffprobe, .cancel = cancel});
}

std::expected<Plan, JobFailure> planProbed(const std::filesystem::path& source, const Trim& trim,
                                           const MediaInfo& info, const SourceStamp& stampBeforeProbe,
                                           const std::filesystem::path& ffprobe,
                                           const base::CancelToken& cancel, ProbedListing* listing)
{
    return planProbedWith(
        {.source = source, .trim = trim, .info = info, .ffprobe = ffprobe, .cancel = cancel, .early = listing},
        stampBeforeProbe);
}

std::optional<std::expected<KeyframeProbe::Scan, KeyframeProbe::SearchError>>
ProbedListing::take(const std::filesystem::path& source, double timelineStart, double wanted)
{
    if (KeyframeProbe::listingArguments(source, timelineStart, wanted) != KeyframeProbe::listingArguments(source, 0, from))
        return std::nullopt;
    return std::move(scan);
}

std::expected<PlanningProbe, MediaProbeError> probeForPlan(const Trim& trim, const MediaProbe::RunRequest& probe,
                                                        const base::CancelToken& cancel)
{
    if (auto window = earlyListingWindow(trim)) {
        auto probed = probeWithListing(probe, *window, cancel);
        if (probed || probed.error().kind == MediaProbeError::Kind::cancelled
            || probed.error().kind == MediaProbeError::Kind::notRegularFile)
            return probed;
        // Any other failure: the probe alone tells what it is.
    }
    base::ProcessRunner runner(cancel);
    auto document = MediaProbe::runDocument(probe, runner);
    if (!document)
        return std::unexpected(std::move(document.error()));
    return PlanningProbe{MediaProbe::mediaInfo(*document), std::nullopt};
}

std::expected<ProbedPlan, JobFailure> planSource(const std::filesystem::path& source, const Trim& trim,
                                                 const std::filesystem::path& ffprobe, MediaInputPolicy inputPolicy,
                                                 const base::CancelToken& cancel)
{
    const auto failed = [&](std::string text) {
        return std::unexpected(JobFailure{"cut", std::nullopt, std::move(text), cancel.isCancelled()});
    };
    auto stamp = SourceStamp::read(source);
    if (!stamp)
        return failed(std::visit([](const auto& error) { return describe(PlanningError(error)); }, stamp.error()));
    if (cancel.isCancelled())
        return failed(std::string()); // the probe's cancellation, which has no words
    // Each ffprobe costs mostly its start-up, so the probe reads the listing too when it can.
    auto probed = probeForPlan(
        trim, {source, ffprobe, planningProbeArguments(source, inputPolicy), kPlanningProbeTimeoutSeconds}, cancel);
    if (!probed)
        return failed(probed.error().sourceMessage());
    auto planned = planProbedWith({.source = source,
                                   .trim = trim,
                                   .info = probed->info,
                                   .ffprobe = ffprobe,
                                   .cancel = cancel,
                                   .early = probed->listing ? &*probed->listing : nullptr},
                                  *stamp);
    if (!planned)
        return std::unexpected(std::move(planned.error()));
    return ProbedPlan{std::move(*planned), std::move(probed->info)};
}

} // namespace kestrova::engine::FastCut
