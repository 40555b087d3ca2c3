/*
 * Finds the keyframe time nearest a requested time, in a chosen direction, from ffprobe packet
 * listings of the first video stream. search checks the timing, runs list over a window from
 * windowStart, and hands the decoded Scan to Scan::select; answerFromListing instead reuses a
 * several-stream listing decoded by Scan::decodeStream. Times passed in and returned are relative
 * to timelineStart, while ffprobe works in absolute times, so intervals add it and packet times
 * subtract it. A listing that may have been cut short by a packet limit cannot prove where the
 * stream ends.
 */
#include "converter_engine/keyframe_probe.h"

#include "converter_engine/local_media_probe.h"
#include "converter_engine/media_probe.h"
#include "kestrova_base/text/message_table.h"
#include "converter_engine/tool_path_argument.h"
#include "kestrova_base/json/strict_json.h"
#include "kestrova_base/processes/process_runner.h"
#include "kestrova_base/text/number_text.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace kestrova::engine::KeyframeProbe {

using base::ProcessRunner;

namespace {

constexpr double kSelectionTolerance = 0.0000005;
// Keyframes up to a microsecond before the timeline start are clamped to 0; earlier ones are
// dropped.
constexpr double kBeforeTimelineSlack = 0.000001;
// How closely the last packet's end must meet the media end for that end to count as a boundary.
constexpr double kStreamEndTolerance = 0.00001;

// One table serves message and failureFromMessage, so changing a text also changes what
// failureFromMessage recognises.
constexpr base::MessageText<Failure> kFailureTexts[] = {
    {Failure::timing, "Keyframe timing is unavailable for this media. Use the numeric trim fields."},
    {Failure::missing, "No matching keyframe found in the bounded search. Choose another time or use numeric trimming."},
    {Failure::cancelled, "Keyframe search cancelled."},
};

using Packet = Scan::Packet;

// Backward searches must see a packet reaching the time, or the window did not cover it.
bool scanReaches(const std::vector<Packet>& packets, double timelineStart, double time)
{
    // Packets with an unreadable time are skipped; a missing, unreadable or negative duration
    // counts as 0, and a non-finite one skips the packet.
    for (const auto& p : packets) {
        auto pts = MediaProbe::readFiniteNumberText(p.ptsTime);
        if (!pts)
            continue;
        double duration = 0;
        if (p.durationTime) {
            if (auto d = MediaProbe::readNumberText(*p.durationTime))
                duration = *d;
        }
        if (!std::isfinite(duration))
            continue;
        // Example: timelineStart 2, pts 12 and duration 0.04 give end 10.04, which reaches a time
        // of 10.02.
        double end = *pts - timelineStart + (duration >= 0 ? duration : 0);
        if (!(end < time))
            return true;
    }
    return false;
}

// The media end counts as a boundary only when the scan saw the stream end exactly there.
[[nodiscard]] std::expected<double, Failure> streamEnd(const std::vector<Packet>& packets, bool mayHaveStoppedEarly,
                                         double timelineStart, std::optional<double> mediaEnd, double time)
{
    // The end is a candidate only when it is known, finite and not before the time.
    if (!mediaEnd || !std::isfinite(*mediaEnd) || *mediaEnd < time)
        return std::unexpected(Failure::missing);
    // A listing that hit a packet limit may lack the real last packet.
    if (mayHaveStoppedEarly)
        return std::unexpected(Failure::missing);
    bool found = false;
    double lastTime = 0;
    double lastDuration = 0;
    for (const auto& p : packets) {
        // Discarded packets do not count; any other packet without a finite time and a positive
        // finite duration leaves the end unprovable, a timing failure.
        if (p.hasFlag('D'))
            continue;
        auto pts = MediaProbe::readFiniteNumberText(p.ptsTime);
        auto duration = MediaProbe::readFiniteNumberText(p.durationTime);
        if (!pts || !duration || !(*duration > 0))
            return std::unexpected(Failure::timing);
        double relative = *pts - timelineStart;
        // Keeps the packet with the latest time; on a tie the first seen stays.
        if (!found || relative > lastTime) {
            found = true;
            lastTime = relative;
            lastDuration = *duration;
        }
    }
    if (!found)
        return std::unexpected(Failure::missing);
    // Example: timelineStart 0, last packet at 9.96 lasting 0.04, media end 10.0: 9.96 + 0.04
    // meets 10.0 within 10 µs, so 10.0 is the answer.
    if (lastTime < *mediaEnd && std::abs(lastTime + lastDuration - *mediaEnd) <= kStreamEndTolerance)
        return *mediaEnd;
    return std::unexpected(Failure::missing);
}

template <typename Json>
std::optional<Packet> readPacket(const Json& item)
{
    using namespace base::strict_json;
    // Every packet must be an object with all three text fields; one bad packet makes the callers
    // reject the whole listing.
    Packet p;
    if (!item.is_object() || !readText(item, "pts_time", p.ptsTime) || !readText(item, "duration_time", p.durationTime)
        || !readText(item, "flags", p.flags))
        return std::nullopt;
    return p;
}

std::string intervalText(double timelineStart, double from, std::size_t limit)
{
    // ffprobe's "start%+#count" interval reads count packets from an absolute start: timelineStart
    // 1.5 and from 8 give "9.500000%+#" followed by the limit.
    return base::formatFixed(from + timelineStart, 6) + "%+#" + base::formatInt(static_cast<std::int64_t>(limit));
}

} // namespace

std::string_view message(Failure failure)
{
    return base::messageIn(kFailureTexts, failure);
}

std::optional<Failure> failureFromMessage(std::string_view text)
{
    return base::valueOfMessage(kFailureTexts, text);
}

bool hasTiming(std::optional<double> timelineStart, double time)
{
    // Also rejects a sum that overflows to infinity; a negative time has no timing, while 0 does.
    return timelineStart && std::isfinite(*timelineStart) && std::isfinite(time) && !(time < 0)
        && std::isfinite(time + *timelineStart);
}

double windowStart(Direction direction, double time)
{
    // Backward directions look back kBackwardWindowSeconds, clamped at 0; forward ones start at
    // the time itself.
    if (direction == Direction::previous || direction == Direction::atOrBefore)
        return std::max(0.0, time - kBackwardWindowSeconds);
    return time;
}

std::vector<std::string> listingArguments(const std::filesystem::path& source, double timelineStart, double from)
{
    std::string interval = intervalText(timelineStart, from, kPacketLimit);
    // Lists the first video stream that is not an attached picture, only the three fields Scan
    // reads, as JSON, within MediaProbe's protocol whitelist.
    return {"-v", "error", "-select_streams", "V:0", "-read_intervals", interval, "-show_packets",
            "-show_entries", "packet=pts_time,duration_time,flags", "-of", "json", "-protocol_whitelist",
            std::string(MediaProbe::kLocalFilesProtocolWhitelist), toolPathArgument(source)};
}

std::vector<std::string> combinedListingOptions(double timelineStart, double from, std::optional<double> until)
{
    // With until, the interval spans two absolute times ("a%b") and sets no packet count; without
    // it, at most kCombinedPacketLimit packets are read. stream_index is listed because the
    // listing covers several streams.
    const std::string interval = until ? base::formatFixed(from + timelineStart, 6) + "%" + base::formatFixed(*until + timelineStart, 6)
                                       : intervalText(timelineStart, from, kCombinedPacketLimit);
    return {"-read_intervals", interval, "-show_packets",
            "-show_entries", "packet=stream_index,pts_time,duration_time,flags"};
}

std::vector<std::string> arguments(const std::filesystem::path& source, double timelineStart, Direction direction,
                                   double time)
{
    return listingArguments(source, timelineStart, windowStart(direction, time));
}

std::optional<Scan> Scan::decode(std::string_view data)
{
    using namespace base::strict_json;
    // A parse failure becomes a discarded value, so both failure paths end in the check below.
    auto root = base::parseBoundedJson(data, MediaProbe::kOutputJsonLimits)
                    .value_or(nlohmann::json(nlohmann::json::value_t::discarded));
    if (root.is_discarded() || !root.is_object())
        return std::nullopt;
    const auto* list = member(root, "packets");
    if (!list || !list->is_array())
        return std::nullopt;
    Scan scan;
    scan.m_packets.reserve(list->size());
    for (const auto& item : *list) {
        auto p = readPacket(item);
        if (!p)
            return std::nullopt;
        scan.m_packets.push_back(std::move(*p));
    }
    // Reaching kPacketLimit means ffprobe's packet count may have cut the listing, so its end
    // proves nothing.
    scan.m_mayHaveStoppedEarly = scan.m_packets.size() >= kPacketLimit;
    return scan;
}

std::optional<Scan> Scan::decodeStream(const nlohmann::ordered_json& listing, std::int64_t streamIndex, bool mayEndEarly)
{
    using namespace base::strict_json;
    if (!listing.is_object())
        return std::nullopt;
    const auto* list = member(listing, "packets");
    // A listing over kCombinedPacketLimit is rejected outright rather than truncated.
    if (!list || !list->is_array() || list->size() > kCombinedPacketLimit)
        return std::nullopt;
    Scan scan;
    for (const auto& item : *list) {
        std::optional<std::int64_t> stream;
        auto p = readPacket(item);
        // Every packet must carry a stream_index, and a bad one rejects the listing even when it
        // belongs to another stream.
        if (!p || !readInt(item, "stream_index", stream) || !stream)
            return std::nullopt;
        // A listing of this stream alone ends here.
        if (*stream == streamIndex && scan.m_packets.size() < kPacketLimit)
            scan.m_packets.push_back(std::move(*p));
    }
    // Cut short when the caller says so, when this stream filled kPacketLimit, or when the whole
    // listing filled kCombinedPacketLimit.
    scan.m_mayHaveStoppedEarly =
        mayEndEarly || scan.m_packets.size() >= kPacketLimit || list->size() >= kCombinedPacketLimit;
    return scan;
}

std::expected<double, Failure> select(std::string_view scanJson, double timelineStart, Direction direction,
                                      std::optional<double> mediaEnd, double time)
{
    // Checked before decoding, so bad inputs fail as timing without parsing.
    if (!std::isfinite(time) || time < 0 || !std::isfinite(timelineStart))
        return std::unexpected(Failure::timing);
    auto scan = Scan::decode(scanJson);
    if (!scan)
        return std::unexpected(Failure::timing);
    return scan->select(timelineStart, direction, mediaEnd, time);
}

std::expected<double, Failure> Scan::select(double timelineStart, Direction direction, std::optional<double> mediaEnd,
                                            double time) const
{
    if (!std::isfinite(time) || time < 0 || !std::isfinite(timelineStart))
        return std::unexpected(Failure::timing);
    const auto* packets = &m_packets;
    // A scan holding more than kPacketLimit packets is refused as a timing failure.
    if (packets->size() > kPacketLimit)
        return std::unexpected(Failure::timing);

    const bool backward = direction == Direction::previous || direction == Direction::atOrBefore;
    // A backward answer is trusted only when some packet reaches the time; otherwise the window
    // may end before it.
    if (backward && !scanReaches(*packets, timelineStart, time))
        return std::unexpected(Failure::missing);

    std::vector<double> keyframes;
    for (const auto& p : *packets) {
        // Keyframes are 'K' packets not flagged 'D'; an unreadable time on one is a timing
        // failure, unlike the packets scanReaches skips.
        if (!p.hasFlag('K') || p.hasFlag('D'))
            continue;
        auto pts = MediaProbe::readFiniteNumberText(p.ptsTime);
        if (!pts)
            return std::unexpected(Failure::timing);
        double relative = *pts - timelineStart;
        if (relative < -kBeforeTimelineSlack)
            continue;
        keyframes.push_back(std::max(0.0, relative));
    }

    const double e = kSelectionTolerance;
    std::vector<double> candidates;
    for (double k : keyframes) {
        bool keep = false;
        switch (direction) {
        // With e the tolerance, previous and next must lie beyond the band around the time, while
        // atOrBefore and atOrAfter include it.
        case Direction::previous: keep = k < time - e; break;
        case Direction::next: keep = k > time + e; break;
        case Direction::atOrBefore: keep = !(k > time + e); break;
        case Direction::atOrAfter: keep = !(k < time - e); break;
        }
        if (keep)
            candidates.push_back(k);
    }

    // At or past the media end (time ≥ mediaEnd − e), atOrAfter is answered only by the stream
    // end, whatever keyframes exist.
    if (direction == Direction::atOrAfter && mediaEnd && !(time < *mediaEnd - e))
        return streamEnd(*packets, m_mayHaveStoppedEarly, timelineStart, mediaEnd, time);
    // Backward directions take the latest candidate, forward ones the earliest.
    if (backward) {
        if (candidates.empty())
            return std::unexpected(Failure::missing);
        return *std::max_element(candidates.begin(), candidates.end());
    }
    if (!candidates.empty())
        return *std::min_element(candidates.begin(), candidates.end());
    // next has no end-of-stream fallback; atOrAfter falls back to the stream end.
    if (direction == Direction::next)
        return std::unexpected(Failure::missing);
    return streamEnd(*packets, m_mayHaveStoppedEarly, timelineStart, mediaEnd, time);
}

std::expected<Scan, SearchError> list(const std::filesystem::path& source, const std::filesystem::path& ffprobe,
                                      double timelineStart, double from, const base::CancelToken& cancel)
{
    ProcessRunner runner(cancel);
    // Output is captured for decoding, and the run is bounded by kTimeoutSeconds.
    auto run = runner.runCapturing(ffprobe, listingArguments(source, timelineStart, from),
                                   {.timeoutSeconds = kTimeoutSeconds, .captureOutput = true});
    // A launch failure passes through as the runner's error.
    if (!run)
        return std::unexpected(run.error());
    // A time-out is reported as missing timing, not as a failure of its own, and is checked before
    // cancellation.
    if (run->timedOut)
        return std::unexpected(Failure::timing);
    if (run->wasCancelled)
        return std::unexpected(Failure::cancelled);
    // A nonzero exit, overflowed output or empty output all end as timing failures.
    if (run->exitCode != 0 || run->stdoutOverflowed || !run->stdoutData || run->stdoutData->empty())
        return std::unexpected(Failure::timing);
    auto scan = Scan::decode(*run->stdoutData);
    if (!scan)
        return std::unexpected(Failure::timing);
    return std::move(*scan);
}

std::optional<double> answerFromListing(const Scan& listing, double from, double timelineStart, Direction direction,
                                        std::optional<double> mediaEnd, double time)
{
    // A listing that starts after this direction's window start does not cover what search would
    // scan, so it is not used.
    if (!hasTiming(timelineStart, time) || !std::isfinite(from) || from > windowStart(direction, time))
        return std::nullopt;
    // Every success of select proves coverage: a backward answer needs a packet reaching the
    // time, a forward one a keyframe past it or the stream's end inside the packet limit.
    // A failure may only mean the listing stopped early, so the search's own scan decides it.
    auto answer = listing.select(timelineStart, direction, mediaEnd, time);
    if (!answer)
        return std::nullopt;
    return *answer;
}

std::expected<double, SearchError> search(const SearchRequest& request, const base::CancelToken& cancel)
{
    const auto& [source, ffprobe, timelineStart, direction, mediaEnd, time] = request;
    if (!hasTiming(timelineStart, time))
        return std::unexpected(Failure::timing);
    // Scans from the direction's window start, then selects from that same scan.
    auto scan = list(source, ffprobe, *timelineStart, windowStart(direction, time), cancel);
    if (!scan)
        return std::unexpected(scan.error());
    auto answer = scan->select(*timelineStart, direction, mediaEnd, time);
    if (!answer)
        return std::unexpected(answer.error());
    return *answer;
}

} // namespace kestrova::engine::KeyframeProbe
