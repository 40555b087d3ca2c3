/*
 * Splits the frame-analysis window into ranges cut at keyframes and runs them as parallel ffmpeg
 * passes whose frames reach one selector in the order the whole pass would give.
 * parsePacketListing and listVideoPackets read ffprobe's packet times, sizes, keyframe flags, time
 * base and container start. planAnalysisRanges moves those onto the whole pass's timeline and
 * picks keyframe cuts of about equal decoding cost, each later range seeking to its own keyframe.
 * runAnalysisRanges starts up to inFlight ranges at a time. RangeFeed forwards the head range's
 * frames directly, buffers the rest, and checks each range's first frames against the tail its
 * predecessor decoded past the cut. Any mismatch or failure stops every range and yields false.
 */
#include "converter_engine/frame_export/analysis_ranges.h"

#include "converter_engine/engine_texts.h"
#include "converter_engine/frame_export/seek_time.h"

#include "kestrova_base/processes/process_runner.h"
#include "kestrova_base/text/number_text.h"
#include "kestrova_base/threads/owned_thread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kestrova::engine {

namespace fs = std::filesystem;

namespace {

// Caps on the captured ffprobe listing (64 MiB) and on its run time, the grace given to the
// ranges' ffmpegs once stopped, and the decoder threads assumed per range when counting slots.
constexpr std::size_t kMaximumListingBytes = 64 * 1024 * 1024;
constexpr double kListingTimeoutSeconds = 30;
constexpr double kStopRangesGraceSeconds = 1;
constexpr int kDecoderThreadsPerRange = 2;
using seek_time::kSeekLeadMicroseconds;
using seek_time::TimeBase;
using seek_time::parseTimeBase;

// ffmpeg's shift of every packet: the input's offset in microseconds, rounded to the nearest
// tick with halves away from zero (av_rescale_q).
std::int64_t ticksOfMicroseconds(std::int64_t microseconds, TimeBase base)
{
    // Rounds |us| * den / (num * 1e6) in 128 bits, so a large time times the denominator cannot
    // overflow, then restores the sign. Example: -1000250 us in 1/15360 is (1000250*15360 +
    // 500000) / 1000000 = 15364, giving -15364.
    const __int128 b = base.denominator;
    const __int128 c = __int128(base.numerator) * 1'000'000;
    const __int128 a = microseconds < 0 ? -__int128(microseconds) : __int128(microseconds);
    const __int128 r = (a * b + c / 2) / c;
    return std::int64_t(microseconds < 0 ? -r : r);
}

// One decoded frame as the selector takes it: its grid, showinfo record, keyframe flag and time
// base text.
struct RangePair {
    FrameGrid grid;
    ShowinfoParser::Frame record;
    bool key = false;
    std::string timeBase;
};

// What the ranges share while they run. Pairs of the range at the head go straight to the
// selector from that range's reader thread; ranges behind it keep theirs until it is their turn.
class RangeFeed {
public:
    // One Range state for each planned range, all empty.
    RangeFeed(const AnalysisRangePlan& plan, AnalysisStream& selector, base::CancelToken stop)
        : m_plan(plan), m_selector(selector), m_stop(std::move(stop)), m_ranges(plan.ranges.size())
    {
    }

    // The next range to start, once fewer than the plan's number are between start and selector.
    std::optional<std::size_t> claim()
    {
        // Blocks until fewer than inFlight ranges are claimed and not yet handed on. Example: with
        // inFlight 3 and head 0, ranges 0 to 2 are claimed, and range 3 waits until the head moves
        // to 1. Returns nothing after a failure or stop, or once all ranges are claimed.
        Lock lock(m_mutex);
        waitUntil(lock, [this] { return m_next == m_ranges.size() || m_next < m_head + m_plan.inFlight; });
        if (m_failed || m_stop.isCancelled() || m_next == m_ranges.size())
            return std::nullopt;
        return m_next++;
    }

    // One pair of range `index`, from its stream's drain.
    bool accept(std::size_t index, FrameGrid grid, const ShowinfoParser::Frame& record, bool key,
                const std::string& timeBase)
    {
        Lock lock(m_mutex);
        if (m_failed)
            return false;
        Range& range = m_ranges[index];
        // Past the range's end: kept to be compared with the next range's first frames.
        const auto& next = index + 1 < m_ranges.size() ? m_plan.ranges[index + 1].startPts : std::nullopt;
        // Frames at or past the next range's first pts are never fed from this range, since the
        // next range feeds them itself. They are kept only for comparison, and more than
        // kAnalysisRangeOverlapFrames of them fails the ranges.
        if (next && record.pts >= *next) {
            if (range.overlap.size() >= kAnalysisRangeOverlapFrames)
                return failLocked();
            range.overlap.push_back({std::move(grid), record, key, timeBase});
            return true;
        }
        // Back-pressure: a range behind the head waits while its buffered bytes reach its share.
        // The head never waits here.
        waitUntil(lock, [&] {
            return index == m_head || range.bufferedBytes < m_plan.bufferBytesPerRange;
        });
        if (m_failed || m_stop.isCancelled())
            return false;
        // Unbuffered head pairs are fed outside the lock, so the selector's work does not block
        // other ranges. While the range is flushing or still has pairs queued, new pairs join the
        // queue, which keeps them in frame order.
        if (index == m_head && !range.flushing && range.buffered.empty()) {
            lock.unlock();
            return feed(index, {std::move(grid), record, key, timeBase}) || fail();
        }
        // Counted by grid capacity, the memory actually held.
        range.bufferedBytes += grid.capacity();
        range.buffered.push_back({std::move(grid), record, key, timeBase});
        return true;
    }

    // Range `index`'s pass ended well: every pair it had is accepted. Its thread then hands the
    // selector on to the next ranges, as far as they are done. False once the ranges failed.
    bool finished(std::size_t index)
    {
        Lock lock(m_mutex);
        // Only the head's own thread, when no flush is running, moves the head. A range finishing
        // early stays marked done until the thread that reaches it hands it on.
        m_ranges[index].done = true;
        if (index != m_head || m_ranges[index].flushing)
            return !m_failed;
        while (!m_failed && m_head < m_ranges.size() && m_ranges[m_head].done) {
            Range& ended = m_ranges[m_head];
            // A range joins when it matched every pair of the previous range's overlap. A range
            // that is not last must leave an overlap, or the next range's start could not be
            // checked. Either failing fails the ranges.
            const bool joined = m_head == 0 || ended.joined == m_ranges[m_head - 1].overlap.size();
            const bool last = m_head + 1 == m_ranges.size();
            if (!joined || (!last && ended.overlap.empty()))
                return failLocked();
            // The previous overlap is fully matched, so it is freed.
            if (m_head > 0)
                m_ranges[m_head - 1].overlap.clear();
            ++m_head;
            m_condition.notify_all();
            if (m_head == m_ranges.size())
                break;
            Range& range = m_ranges[m_head];
            // Flushing makes the range's own thread queue its pairs instead of feeding them, so
            // the queue drains in order. After the flush, the loop goes on if this range is
            // already done.
            range.flushing = true;
            while (!range.buffered.empty() && !m_failed) {
                RangePair pair = std::move(range.buffered.front());
                range.buffered.pop_front();
                range.bufferedBytes -= pair.grid.capacity();
                lock.unlock();
                const bool fed = feed(m_head, std::move(pair));
                lock.lock();
                if (!fed)
                    failLocked();
            }
            range.flushing = false;
            m_condition.notify_all();
        }
        return !m_failed;
    }

    // A range failed or did not join: everything stops and the whole pass runs instead.
    bool fail()
    {
        // Public form of failLocked, for callers that hold no lock.
        Lock lock(m_mutex);
        return failLocked();
    }

    void wake()
    {
        // Called from the stop token's callback, so waiting threads recheck the stop at once
        // instead of after up to 50 ms.
        std::lock_guard guard(m_mutex);
        m_condition.notify_all();
    }

    bool complete() const
    {
        // True only when every range was handed on without failure.
        std::lock_guard guard(m_mutex);
        return !m_failed && m_head == m_ranges.size();
    }

private:
    using Lock = std::unique_lock<std::mutex>;

    // Per-range state: pairs waiting for the range to become head, their summed grid capacity, and
    // the pairs past the next range's start.
    struct Range {
        std::deque<RangePair> buffered;
        std::int64_t bufferedBytes = 0;
        std::vector<RangePair> overlap;
        std::size_t joined = 0; // first pairs found equal to the previous range's overlap
        bool flushing = false;
        bool done = false;
    };

    // The token is cancelled by the failing range's thread once it holds no lock: its callbacks
    // take the streams' locks and this one.
    bool failLocked()
    {
        // Returns false so that callers can return its result directly.
        m_failed = true;
        m_condition.notify_all();
        return false;
    }

    // Also wakes on the stop, which may come from a sibling's cancel callback.
    template <typename Ready>
    void waitUntil(Lock& lock, Ready ready)
    {
        // The 50 ms timed wait rechecks failure and stop. Callers recheck both after it returns,
        // since ready() may still be false.
        while (!m_failed && !m_stop.isCancelled() && !ready())
            m_condition.wait_for(lock, std::chrono::milliseconds(50));
    }

    // One pair to the selector; only one thread at a time gets here, in frame order.
    bool feed(std::size_t index, RangePair pair)
    {
        // A later range's first pairs must equal the previous range's overlap, one by one, except
        // for the frame number n, which each ffmpeg counts from its own start. The matched pairs
        // still go to the selector, because the previous range never sent them.
        if (index > 0) {
            Range& range = m_ranges[index];
            const std::vector<RangePair>& overlap = m_ranges[index - 1].overlap;
            if (range.joined < overlap.size()) {
                const RangePair& expected = overlap[range.joined];
                ShowinfoParser::Frame record = pair.record;
                record.n = expected.record.n;
                if (!(record == expected.record) || expected.key != pair.key || !(expected.grid == pair.grid))
                    return false;
                ++range.joined;
            }
        }
        return m_selector.receivePair(pair.grid, pair.record, pair.key, pair.timeBase);
    }

    const AnalysisRangePlan& m_plan;
    AnalysisStream& m_selector;
    const base::CancelToken m_stop;
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    std::vector<Range> m_ranges;
    // m_next is the next range to claim. m_head is the range whose pairs currently go to the
    // selector.
    std::size_t m_next = 0;
    std::size_t m_head = 0;
    bool m_failed = false;
};

} // namespace

// Lines are "packet,...", one "stream,<time base>" and "format,<start>". Carriage returns are
// stripped and empty lines skipped. A line with no comma, or any other section, rejects the whole
// listing. Example: "packet,1024,K_" gives pts 1024, 0 bytes and a keyframe. "packet,1024,5120,K_"
// also gives 5120 bytes.
std::optional<PacketListing> parsePacketListing(std::string_view csv)
{
    PacketListing listing;
    bool haveBase = false;
    while (!csv.empty()) {
        const auto end = csv.find('\n');
        std::string_view line = csv.substr(0, end);
        csv.remove_prefix(end == std::string_view::npos ? csv.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.empty())
            continue;
        const auto comma = line.find(',');
        if (comma == std::string_view::npos)
            return std::nullopt;
        const std::string_view section = line.substr(0, comma);
        const std::string_view rest = line.substr(comma + 1);
        if (section == "packet") {
            // "<pts>,<flags>" or "<pts>,<size>,<flags>"
            const auto second = rest.find(',');
            auto pts = base::parseIntWhole(rest.substr(0, second));
            if (!pts)
                return std::nullopt;
            std::string_view flags = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);
            std::int64_t bytes = 0;
            if (const auto third = flags.find(','); third != std::string_view::npos) {
                auto size = base::parseIntWhole(flags.substr(0, third));
                if (!size || *size < 0)
                    return std::nullopt;
                bytes = *size;
                flags.remove_prefix(third + 1);
            }
            listing.pts.push_back(*pts);
            listing.bytes.push_back(bytes);
            if (flags.find('K') != std::string_view::npos)
                listing.keyPts.push_back(*pts);
        } else if (section == "stream") {
            // A second stream line, or an unreadable time base, rejects the listing.
            if (haveBase || !parseTimeBase(rest))
                return std::nullopt;
            listing.timeBase = std::string(rest);
            haveBase = true;
        } else if (section == "format") {
            if (rest == "N/A")
                continue; // ffmpeg then shifts by nothing
            auto start = seek_time::parseMicroseconds(rest);
            if (!start)
                return std::nullopt;
            listing.startMicroseconds = *start;
        } else {
            return std::nullopt;
        }
    }
    // A listing must have a time base and at least one packet.
    if (!haveBase || listing.pts.empty())
        return std::nullopt;
    return listing;
}

std::optional<PacketListing> listVideoPackets(const fs::path& ffprobe, const fs::path& input,
                                              const base::CancelToken& cancel,
                                              std::optional<std::pair<double, double>> span)
{
    if (cancel.isCancelled())
        return std::nullopt;
    std::string output;
    bool overflowed = false;
    base::ProcessRunner runner(cancel);
    base::ProcessRunner::CaptureOptions options;
    options.timeoutSeconds = kListingTimeoutSeconds;
    // Once the output would pass the cap, further chunks are dropped and the run is rejected after
    // it ends.
    options.onStdout = [&](std::string_view chunk) {
        if (output.size() + chunk.size() > kMaximumListingBytes)
            overflowed = true;
        else
            output.append(chunk);
    };
    std::vector<std::string> arguments{"-v", "error", "-select_streams", "V:0", "-show_entries",
                                       "packet=pts,size,flags:stream=time_base:format=start_time", "-of", "csv"};
    // ffprobe reads only "start%end" in seconds, with a negative start clamped to 0.
    if (span)
        arguments.insert(arguments.end(), {"-read_intervals", base::formatFixed(std::max(0.0, span->first), 6) + "%" +
                                                                  base::formatFixed(span->second, 6)});
    arguments.push_back(input.string());
    auto run = runner.runCapturing(ffprobe, arguments, std::move(options));
    // Any failed, cancelled, timed-out, truncated or overflowing run gives no listing.
    if (!run || run->exitCode != 0 || run->wasCancelled || run->timedOut || overflowed || run->outputIncomplete)
        return std::nullopt;
    return parsePacketListing(output);
}

std::size_t analysisRangesInFlight()
{
    // Half the cores, clamped to 1 through the maximum. Example: 8 cores give 4, and an unknown
    // count (0) gives 1.
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores / kDecoderThreadsPerRange, 1, kAnalysisRangesInFlightMaximum);
}

std::optional<AnalysisRangePlan> planAnalysisRanges(const AnalysisRangeRequest& request)
{
    const PacketListing& listing = request.listing;
    const auto base = parseTimeBase(listing.timeBase);
    const auto start = request.startText.empty() ? std::optional<std::int64_t>(0) : seek_time::parseMicroseconds(request.startText);
    // Rejected: an unreadable time base or start, a negative start, no slot, or a single slot
    // unless forced, a non-positive grid size or window.
    if (!base || !start || *start < 0 || request.inFlight < 1 || (!request.force && request.inFlight < 2)
        || request.gridBytes <= 0 || !(request.windowSeconds > 0))
        return std::nullopt;
    // Where the whole pass puts each packet: its timestamps shifted by the seek and the start.
    const std::int64_t shift = ticksOfMicroseconds(-(*start + listing.startMicroseconds), *base);
    std::vector<std::pair<std::int64_t, std::int64_t>> packets; // pts, bytes
    for (std::size_t i = 0; i < listing.pts.size(); ++i)
        packets.emplace_back(listing.pts[i] + shift, i < listing.bytes.size() ? listing.bytes[i] : 0);
    std::ranges::sort(packets);
    std::vector<std::int64_t> frames;
    // What decoding costs up to each frame: its packet's bytes beside a share for its pixels.
    std::vector<std::int64_t> cost{0};
    for (const auto& [pts, bytes] : packets) {
        frames.push_back(pts);
        cost.push_back(cost.back() + bytes + request.frameCost);
    }
    // Equal timestamps would make indexOf ambiguous, so there is no plan.
    if (std::ranges::adjacent_find(frames) != frames.end())
        return std::nullopt;
    std::vector<std::int64_t> keys = listing.keyPts;
    std::ranges::sort(keys);
    const auto seconds = [&](std::int64_t pts) {
        return double(pts) * double(base->numerator) / double(base->denominator);
    };
    const auto indexOf = [&](std::int64_t pts) {
        return std::size_t(std::ranges::lower_bound(frames, pts) - frames.begin());
    };
    // first is the first frame at or after 0. Earlier frames come from the seek's keyframe and
    // fall before the start. end is the first frame at or past the window's length.
    const std::size_t first = indexOf(0);
    std::size_t end = first;
    while (end < frames.size() && seconds(frames[end]) < request.windowSeconds)
        ++end;
    if (end <= first)
        return std::nullopt;

    AnalysisRangePlan plan;
    plan.inFlight = std::max<std::size_t>(1, request.inFlight);
    // The total buffer is shared equally among the slots.
    plan.bufferBytesPerRange = kAnalysisRangeBufferBytes / std::int64_t(plan.inFlight);
    const std::int64_t minimum =
        request.force ? std::int64_t(kAnalysisRangeOverlapFrames) + 1 : kAnalysisRangeMinimumFrames;
    // Frames a range can buffer, never below the minimum. A range that grows this long is cut even
    // below the cost target.
    const std::int64_t capacity = std::max<std::int64_t>(minimum, plan.bufferBytesPerRange / request.gridBytes);
    // One range a slot, of about equal decoding cost, where the buffers allow: on a busy machine
    // an ffmpeg's start-up costs as much CPU as a hundred or more frames of decoding.
    const std::int64_t target = (cost[end] - cost[first]) / std::int64_t(plan.inFlight);
    std::vector<std::int64_t> cuts;
    std::size_t last = first;
    // The keyframe before the one at hand that could end a range, for when it lies nearer the
    // running total's next step (so that rounding to keyframes does not add up).
    std::optional<std::pair<std::int64_t, std::size_t>> before;
    // The cost at which the next cut is due. With a target of 1000, cuts come at 1000, then 2000,
    // counted from cost[first].
    const auto threshold = [&] { return cost[first] + std::int64_t(cuts.size() + 1) * target; };
    const auto allowed = [&](std::size_t index) {
        return std::int64_t(index - last) >= minimum && std::int64_t(end - index) >= minimum;
    };
    for (const std::int64_t key : keys) {
        const std::int64_t at = key + shift;
        const std::size_t index = indexOf(at);
        // Keyframes at or before 0 belong to the first range. Those at or past the window's end,
        // or too near it for an overlap, can end no range.
        if (at <= 0 || index >= end || index + kAnalysisRangeOverlapFrames > end)
            continue;
        // When this keyframe has passed the threshold but the previous candidate lies closer below
        // it, the cut goes there instead. Example: threshold 1000, candidate at 980 and this one
        // at 1100: 20 < 100, so the cut is at the candidate.
        if (allowed(index) && cost[index] >= threshold() && before
            && threshold() - cost[before->second] < cost[index] - threshold()) {
            cuts.push_back(before->first);
            last = before->second;
        }
        before.reset();
        if (!allowed(index))
            continue;
        // Otherwise, cut here once the threshold or the buffer capacity is reached, or else
        // remember this keyframe as the candidate.
        if (cost[index] >= threshold() || std::int64_t(index - last) >= capacity) {
            cuts.push_back(at);
            last = index;
        } else {
            before.emplace(at, index);
        }
    }
    // Without a cut there is one range only, so no plan.
    if (cuts.empty())
        return std::nullopt;

    // The pts kAnalysisRangeOverlapFrames frames after a cut. The earlier range decodes up to
    // there, and with no such frame it runs to the window's end.
    const auto overlapEnd = [&](std::int64_t cut) -> std::optional<std::int64_t> {
        const std::size_t index = indexOf(cut) + kAnalysisRangeOverlapFrames;
        return index < frames.size() ? std::optional(frames[index]) : std::nullopt;
    };
    // An equal share of the cores per slot, capped at 4 decoder threads.
    const int threads = int(std::max<std::size_t>(1, std::thread::hardware_concurrency() / plan.inFlight));
    FFmpegCommandBuilder::FrameAnalysisRange range;
    range.input = request.input;
    range.endSeconds = request.windowSeconds;
    range.longestEdge = request.longestEdge;
    range.decoderThreads = std::min(threads, kDecoderThreadsPerRange * 2);
    range.sourceVideoCodec = request.sourceVideoCodec;
    // The first range reuses the whole pass's seek, has no start pts and ends at its overlap.
    if (!request.startText.empty())
        range.startSeconds = double(*start) / 1e6;
    range.endPts = overlapEnd(cuts.front());
    plan.ranges.push_back(range);
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        const std::int64_t keyframe = cuts[i] - shift; // as the container stores it
        // The seek is the keyframe's time rounded up, plus the seek lead, minus the container
        // start. offset = seek - start moves its frames back onto the whole pass's timestamps.
        const std::int64_t seek = std::int64_t(seek_time::ceilMicroseconds(keyframe, *base)) + kSeekLeadMicroseconds - listing.startMicroseconds;
        // A seek before the file's start gives no plan.
        if (seek < 0)
            return std::nullopt;
        range.seekMicroseconds = seek;
        range.offsetMicroseconds = seek - *start; // the whole pass's shift: the same timestamps
        range.startPts = cuts[i];
        // The last range is cut only by the window's endSeconds.
        range.endPts = i + 1 < cuts.size() ? overlapEnd(cuts[i + 1]) : std::nullopt;
        plan.ranges.push_back(range);
    }
    return plan;
}

std::expected<bool, JobFailure> runAnalysisRanges(const PassContext& context, const AnalysisRangePlan& plan,
                                                  const AnalysisStream::Configuration& rangeConfiguration,
                                                  AnalysisStream& selector)
{
    // A failed range stops its siblings through this token; the caller's cancel reaches it too.
    const base::CancelToken stop = context.cancel.child();
    // Every range's ffmpeg runs under the child token, so one stop ends them all.
    const PassContext passContext{context.ffmpeg, stop, context.stallSeconds};
    RangeFeed feed(plan, selector, stop);
    const base::CancelToken::Registration wakeOnStop = stop.onCancel([&feed] { feed.wake(); });

    const auto work = [&] {
        while (const auto index = feed.claim()) {
            AnalysisStream::Configuration configuration = rangeConfiguration;
            // Ranges report no progress of their own, and each one's pairs go through the feed
            // rather than to the selector.
            configuration.onProgress = nullptr;
            configuration.pairSink = [&feed, i = *index](FrameGrid grid, const ShowinfoParser::Frame& record, bool key,
                                                         const std::string& timeBase) {
                return feed.accept(i, std::move(grid), record, key, timeBase);
            };
            AnalysisStream stream(std::move(configuration));
            const auto arguments = FFmpegCommandBuilder::frameAnalysisRangeArguments(plan.ranges[*index]);
            auto pass = runAnalysisPass(passContext, arguments, stream);
            // A pass ended well only when runAnalysisPass succeeded and its stream reports no
            // failure.
            const bool ended = pass && !stream.failureMessage() ? feed.finished(*index) : feed.fail();
            if (!ended) {
                // Cancelled with no feed lock held, as failLocked requires.
                stop.cancel(kStopRangesGraceSeconds);
                return;
            }
        }
    };
    {
        std::vector<base::OwnedThread> workers;
        workers.reserve(plan.inFlight);
        // The calling thread is one of the workers. Example: inFlight 4 and 3 ranges start 2 extra
        // threads.
        const std::size_t count = std::min(plan.inFlight, plan.ranges.size());
        for (std::size_t i = 1; i < count; ++i)
            workers.emplace_back(work);
        work();
        // Every worker is joined before the feed and the token registration go out of scope.
        for (base::OwnedThread& worker : workers)
            worker.join();
    }
    // A cancel from the caller is reported as a cancelled failure. Otherwise the result is false
    // when the ranges failed, and true when all were handed on.
    if (context.cancel.isCancelled())
        return std::unexpected(JobFailure{"analysis", std::nullopt, std::string(kCancelledText), true});
    return feed.complete();
}

} // namespace kestrova::engine
