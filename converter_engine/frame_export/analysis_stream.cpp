/*
 * Pairs ffmpeg's two outputs for the analysis pass. receiveOutput cuts standard output into grids
 * of width times height bytes, receiveLine parses showinfo lines into records, and drain joins the
 * oldest unpaired grid with the oldest unpaired record, handing each pair to this stream's own
 * FrameSelector or to the configured pairSink. One mutex guards all state, and the output and log
 * threads block in waitForPairs until pairs are consumed or a timeout fails the stream. fail keeps
 * the first message, stops the stream and calls the abort hook, after which the handlers return
 * early. finish, called after both ends, rejects any leftover grid, record or byte and runs the
 * selector's ending.
 */
#include "converter_engine/frame_export/analysis_stream.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kestrova::engine {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadlineAfter(double seconds)
{
    // Converts fractional seconds into the steady clock's own ticks, so a timeout such as 0.5
    // seconds keeps its fraction.
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

} // namespace

AnalysisStream::AnalysisStream(Configuration configuration)
    : m_configuration(std::move(configuration)), m_parser(kGridLongEdge)
{
    const auto& c = m_configuration;
    // Only a stream without a pairSink owns a selector; in interval mode the window also becomes
    // the selector's interval span.
    if (!c.pairSink)
        m_selector.emplace(c.settings, c.mode, c.maxFrames, c.memoryLimitBytes,
                       c.mode == FrameSelectionMode::interval ? std::optional<double>(c.window) : std::nullopt);
}

void AnalysisStream::setAbort(std::function<void()> abort)
{
    std::lock_guard guard(m_mutex);
    // Stored under the lock because fail, which calls it, may run on either reader thread.
    m_abort = std::move(abort);
}

void AnalysisStream::stop()
{
    std::lock_guard guard(m_mutex);
    // Sets no failure message; waking every waiter lets waitForPairs see m_stopped and return.
    m_stopped = true;
    m_condition.notify_all();
}

std::optional<std::string> AnalysisStream::failureMessage() const
{
    std::lock_guard guard(m_mutex);
    return m_failureMessage;
}

bool AnalysisStream::decodedNothing() const
{
    std::lock_guard guard(m_mutex);
    return m_decodedNothing;
}

std::int64_t AnalysisStream::processed() const
{
    std::lock_guard guard(m_mutex);
    return m_processed;
}

void AnalysisStream::fail(std::string_view message)
{
    // Only the first failure is kept; later ones neither overwrite it nor call abort again.
    if (m_failureMessage)
        return;
    m_failureMessage = std::string(message);
    m_stopped = true;
    m_condition.notify_all();
    // Runs with the lock held, which is why the abort hook must not block.
    if (m_abort)
        m_abort();
}

void AnalysisStream::receiveLine(std::string_view line)
{
    // Called before the lock is taken, so the hook runs even while the other thread holds it.
    if (m_configuration.lineHook)
        m_configuration.lineHook();
    std::lock_guard guard(m_mutex);
    if (m_stopped)
        return;
    auto parsed = m_parser.parseLine(line);
    if (!parsed) {
        fail(frameLogFailureMessage(parsed.error()));
        return;
    }
    // An empty optional is a log line that is not a frame record, and it is ignored.
    if (!*parsed)
        return;
    const ShowinfoParser::Frame& frame = **parsed;
    m_anyRecord = true;
    // The first record fixes the grid size, for example 57600 bytes for a 320 by 180 record.
    // Output that arrived before it waited in m_prelude and is now cut into grids.
    if (m_gridBytes == 0) {
        m_gridBytes = static_cast<std::size_t>(frame.width * frame.height);
        m_partial.reserve(m_gridBytes);
        std::string prelude = std::move(m_prelude);
        m_prelude = {};
        appendGridBytes(prelude);
    }
    // Matched only as a whole space-delimited field of the line.
    const bool key = line.find(" iskey:1 ") != std::string_view::npos;
    m_records.push_back(frame);
    m_recordKeys.push_back(key);
    // With a pairSink, keyframes are noted by the stream that receives the pairs, in receivePair.
    if (!m_configuration.pairSink)
        noteKeyframe(frame.pts, key);
    drain();
    checkBalance();
}

void AnalysisStream::noteKeyframe(std::int64_t pts, bool key)
{
    // Keeps a pts only for a keyframe, or for the very first frame while the list is empty; once
    // dense, nothing more is kept.
    if (m_keyframesDense || !(key || m_keyframes.empty()))
        return;
    if (m_keyframes.size() < kMaximumKeyframes) {
        m_keyframes.push_back(pts);
    } else {
        // Past kMaximumKeyframes entries the list is dropped, and the stream reports its keyframes
        // as dense instead.
        m_keyframesDense = true;
        m_keyframes = {};
    }
}

bool AnalysisStream::receivePair(const FrameGrid& grid, ShowinfoParser::Frame record, bool key,
                                 const std::string& timeBase)
{
    std::lock_guard guard(m_mutex);
    // A stream with a pairSink has no selector, so it cannot accept pairs.
    if (m_stopped || !m_selector)
        return false;
    if (!m_pairedTimeBase)
        m_pairedTimeBase = timeBase;
    // Every pair from every range must share one time base, and the first pair received sets it.
    if (*m_pairedTimeBase != timeBase) {
        fail(kFramesDidNotMatchText);
        return false;
    }
    m_anyRecord = true;
    // Renumbers the frame by its place in the whole pass, so range-local numbers become
    // continuous: the 151st pair received gets n 150.
    record.n = m_processed;
    noteKeyframe(record.pts, key);
    auto added = m_selector->add(grid, record);
    if (!added) {
        fail(added.error() == FrameSelector::Failure::resourceLimit ? kAnalysisMemoryText : kFramesDidNotMatchText);
        return false;
    }
    ++m_processed;
    reportProgress(record.time);
    return true;
}

void AnalysisStream::receiveOutput(std::string_view bytes)
{
    Lock lock(m_mutex);
    if (m_stopped)
        return;
    // Before the first record the grid size is unknown, so the bytes are held whole in m_prelude.
    if (m_gridBytes == 0)
        m_prelude.append(bytes);
    else
        appendGridBytes(bytes);
    drain();
    checkBalance();
    // Blocks the output thread while 256 unpaired grids are queued, or while the prelude holds 16
    // MiB with no record yet. Once the log has ended no record can come, so it does not wait.
    waitForPairs(lock, [this] {
        if (m_stderrDone)
            return false;
        if (m_gridBytes > 0)
            return m_grids.size() - m_gridHead >= kMaximumQueuedGrids;
        return m_prelude.size() >= kMaximumPreludeBytes;
    });
}

void AnalysisStream::finishOutput()
{
    std::lock_guard guard(m_mutex);
    // From here on, a record without a grid can never be paired, and checkBalance fails on that.
    m_stdoutDone = true;
    checkBalance();
    m_condition.notify_all();
}

void AnalysisStream::finishLog()
{
    Lock lock(m_mutex);
    m_stderrDone = true;
    checkBalance();
    // The log ended without any record. If standard output sent nothing either, ffmpeg decoded
    // nothing; otherwise the bytes have no records to pair with.
    if (!m_stopped && !m_anyRecord) {
        m_decodedNothing = m_prelude.empty();
        fail(m_decodedNothing ? kNoFramesDecodedText : kFramesDidNotMatchText);
    }
    m_condition.notify_all();
    // Keeps the log thread here until every record has met its grid, or the stream fails or stops.
    waitForPairs(lock, [this] { return m_recordHead < m_records.size(); });
}

template <typename Blocked>
void AnalysisStream::waitForPairs(Lock& lock, Blocked blocked)
{
    // The deadline moves only when m_processed has changed by the time it expires; a notification
    // alone rechecks `blocked` without extending it.
    std::int64_t seen = m_processed;
    const auto timeout = [this] {
        // Before the grid size is known the wait is for the first record, so preludeTimeout
        // applies.
        return m_gridBytes > 0 ? m_configuration.noProgressTimeout : m_configuration.preludeTimeout;
    };
    auto deadline = deadlineAfter(timeout());
    while (!m_stopped && blocked()) {
        if (m_condition.wait_until(lock, deadline) != std::cv_status::timeout)
            continue;
        if (m_stopped || !blocked())
            break;
        if (m_processed != seen) {
            seen = m_processed;
            deadline = deadlineAfter(timeout());
            continue;
        }
        // fail sets m_stopped, which ends the loop.
        fail(m_gridBytes > 0 || m_stderrDone ? kNoPairingProgressText : kNoFrameLinesText);
    }
}

void AnalysisStream::appendGridBytes(std::string_view bytes)
{
    while (!bytes.empty()) {
        // Needs m_gridBytes above zero. For example, with 57600-byte grids, an empty partial and a
        // 100000-byte chunk, one grid is completed and 42400 bytes stay in m_partial.
        const std::size_t take = std::min(bytes.size(), m_gridBytes - m_partial.size());
        m_partial.insert(m_partial.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        bytes.remove_prefix(take);
        if (m_partial.size() == m_gridBytes) {
            m_grids.emplace_back(std::vector<std::uint8_t>(m_partial.begin(), m_partial.end()));
            m_partial.clear(); // keeps its storage for the next grid
        }
    }
}

void AnalysisStream::drain()
{
    bool paired = false;
    // Pairs strictly by position, the k-th grid with the k-th record, stopping at the first
    // failure or when either queue runs dry.
    while (!m_failureMessage && m_gridHead < m_grids.size() && m_recordHead < m_records.size()) {
        FrameGrid grid = std::move(m_grids[m_gridHead]);
        m_grids[m_gridHead] = FrameGrid(); // freed before compaction
        const ShowinfoParser::Frame record = m_records[m_recordHead];
        const bool key = m_recordKeys[m_recordHead] != 0;
        ++m_gridHead;
        ++m_recordHead;
        if (m_configuration.pairSink) {
            // The log's time base is passed as an empty string while the parser has none.
            if (!m_configuration.pairSink(std::move(grid), record, key, m_parser.timeBase().value_or(""))) {
                fail(kFramesDidNotMatchText);
                break;
            }
            // No progress is reported here; the receiving stream reports it in receivePair.
            ++m_processed;
            paired = true;
            continue;
        }
        auto added = m_selector->add(grid, record);
        if (!added) {
            fail(added.error() == FrameSelector::Failure::resourceLimit ? kAnalysisMemoryText
                                                                        : kFramesDidNotMatchText);
            break;
        }
        ++m_processed;
        paired = true;
        reportProgress(record.time);
    }
    // Consumed entries are erased only once kCompactAfter of them have piled up, so the cost of
    // erasing the front is paid once per 1025 pairs rather than on every pair.
    if (m_gridHead >= kCompactAfter) {
        m_grids.erase(m_grids.begin(), m_grids.begin() + static_cast<std::ptrdiff_t>(m_gridHead));
        m_gridHead = 0;
    }
    if (m_recordHead >= kCompactAfter) {
        m_records.erase(m_records.begin(), m_records.begin() + static_cast<std::ptrdiff_t>(m_recordHead));
        m_recordKeys.erase(m_recordKeys.begin(), m_recordKeys.begin() + static_cast<std::ptrdiff_t>(m_recordHead));
        m_recordHead = 0;
    }
    // Wakes the output and log threads that are waiting for room or for pairs.
    if (paired)
        m_condition.notify_all();
}

void AnalysisStream::checkBalance()
{
    // After a stop or a failure, no further mismatch is reported.
    if (m_stopped)
        return;
    const std::size_t grids = m_grids.size() - m_gridHead;
    const std::size_t records = m_records.size() - m_recordHead;
    // Once output has ended, records left without grids, or a half-filled grid, can never be
    // paired.
    if (m_stdoutDone && (grids < records || (!m_partial.empty() && m_gridBytes > 0))) {
        fail(kFramesDidNotMatchText);
        return;
    }
    if (m_stderrDone) {
        // Once the log has ended, the two halves disagree if prelude bytes were never cut for lack
        // of a grid size, if grids have no record to pair with, or if partial bytes remain with no
        // record pending.
        if ((m_gridBytes == 0 && !m_prelude.empty()) || grids > records || (records == 0 && !m_partial.empty()))
            fail(kFramesDidNotMatchText);
    }
}

void AnalysisStream::reportProgress(double time)
{
    const double window = m_configuration.window;
    double fraction = 0;
    // Analysis fills the first half of the progress: 30 s into a 60 s window gives 0.25, and a
    // zero window reports 0.
    if (window > 0) {
        const double quotient = time / window;
        fraction = quotient > 0 ? std::min(quotient, 1.0) * 0.5 : 0;
    }
    // Only steps of at least 0.002 are reported; m_reported starts at -1, so the first call always
    // reports.
    if (fraction - m_reported < 0.002)
        return;
    m_reported = fraction;
    if (m_configuration.onProgress)
        m_configuration.onProgress(fraction);
}

std::expected<FrameAnalysis, std::string> AnalysisStream::finish(std::optional<std::int64_t> expectedFrameCount,
                                                                 bool trimmed)
{
    std::lock_guard guard(m_mutex);
    if (m_failureMessage)
        return std::unexpected(*m_failureMessage);
    // A pass with no pair is reported as nothing decoded.
    if (m_processed < 1)
        return std::unexpected(std::string(kNoFramesDecodedText));
    // A stream fed through receivePair has no showinfo lines, so its time base comes from its
    // pairs.
    const std::optional<std::string> timeBase = m_parser.timeBase() ? m_parser.timeBase() : m_pairedTimeBase;
    // A missing selector also turns away a second call, since the first one moved it out.
    if (m_gridHead < m_grids.size() || m_recordHead < m_records.size() || !m_partial.empty() || !m_prelude.empty()
        || !timeBase || !m_selector)
        return std::unexpected(std::string(kFramesDidNotMatchText));
    // Moved out so the selector's ending runs at most once.
    FrameSelector selector = std::move(*m_selector);
    m_selector.reset();
    // The size is read before finish consumes the selector.
    const std::int64_t width = selector.width();
    const std::int64_t height = selector.height();
    auto result = std::move(selector).finish(expectedFrameCount, trimmed, m_configuration.window);
    if (!result) {
        if (result.error() == FrameSelector::Failure::resourceLimit) {
            // Recorded through fail, so failureMessage reports it and the abort hook runs.
            fail(kAnalysisMemoryText);
            return std::unexpected(std::string(kAnalysisMemoryText));
        }
        return std::unexpected(std::string(kFramesDidNotMatchText));
    }
    return FrameAnalysis{std::move(*result), *timeBase, width, height, std::move(m_keyframes),
                         m_keyframesDense};
}

} // namespace kestrova::engine
