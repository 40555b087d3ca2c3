/*
 * Runs the frame export's child processes and turns their results into user-facing failures.
 * runPass serves both the analysis and the extraction pass. It launches ffmpeg through a
 * ProcessRunner and sends stdout chunks and split stderr lines to handlers chosen for each pass.
 * It keeps a bounded tail of stderr for error text, then ranks stall, stream failure, cancellation
 * and exit status into one JobFailure. ExtractionStream collects showinfo frames from the
 * extraction log under a mutex and maps -progress output to a fraction; checkExtraction is called
 * after that pass to compare those frames with the selected timestamps.
 */
#include "converter_engine/frame_export/frame_passes.h"

#include "converter_engine/engine_texts.h"
#include "converter_engine/frame_export/frame_export_texts.h"
#include "converter_engine/stall_watchdog.h"
#include "converter_engine/tool_failure_texts.h"
#include "kestrova_base/text/bounded_tail_buffer.h"
#include "kestrova_base/text/line_splitter.h"
#include "kestrova_base/text/number_text.h"
#include "kestrova_base/text/utf8_text.h"

#include <algorithm>
#include <cmath>

namespace kestrova::engine {

namespace fs = std::filesystem;
using base::ProcessRunner;

namespace {

constexpr double kProbeTimeoutSeconds = 30;
// Only this many recent stderr bytes are kept for error text, and of those only the last
// kTailLines lines are reported.
constexpr std::size_t kTailBytes = 262'144;
constexpr std::size_t kMaximumLineBytes = 65'536;
constexpr int kTailLines = 30;
// The grace argument that runner.cancel receives when the analysis stream asks to abort the run.
constexpr double kStreamAbortGraceSeconds = 1;

std::unexpected<JobFailure> failure(std::string_view step, std::optional<std::int32_t> exitCode, std::string text,
                                    bool cancelled = false)
{
    return std::unexpected(JobFailure{std::string(step), exitCode, std::move(text), cancelled});
}

std::string tailWithDecoderMessage(const std::string& tail)
{
    // The recognised decoder sentence goes first, separated by a blank line, with the raw tail
    // below it; an unrecognised tail is returned unchanged.
    if (auto message = framesDecoderMessage(tail))
        return *message + "\n\n" + tail;
    return tail;
}

// Where a pass's output goes. `analysis` is the analysis pass's stream, absent for extraction.
struct PassHandlers {
    // Non-null only for the analysis pass, which alone gets the abort, stop and end-of-stream
    // calls.
    AnalysisStream* analysis = nullptr;
    ProcessRunner::LineHandler onLine;
    ProcessRunner::ChunkHandler onOutput;
    // Asked after the child exits; a message here outranks the exit status.
    std::function<std::optional<std::string>()> streamFailure;
};

// Both passes: launch, drain both pipes into the given handlers, word the outcome.
[[nodiscard]] std::expected<void, JobFailure> runPass(std::string_view step, const PassContext& context,
                                        const ArgumentList& arguments, const PassHandlers& handlers)
{
    AnalysisStream* const analysis = handlers.analysis;
    const ProcessRunner::LineHandler& onLine = handlers.onLine;
    const ProcessRunner::ChunkHandler& onOutput = handlers.onOutput;
    const std::function<std::optional<std::string>()>& streamFailure = handlers.streamFailure;
    // A job that is already cancelled never launches the child.
    if (context.cancel.isCancelled())
        return failure(step, std::nullopt, std::string(kCancelledText), true);
    ProcessRunner runner(context.cancel);
    base::CancelToken::Registration stopStream;
    if (analysis) {
        // The abort lambda refers to this local runner, so it is cleared with setAbort({}) as soon
        // as run() returns, before the runner goes out of scope.
        analysis->setAbort([&runner] { runner.cancel(kStreamAbortGraceSeconds); });
        // The registration lives until runPass returns, so cancelling the job also stops the
        // analysis stream while the child runs.
        stopStream = context.cancel.onCancel([analysis] { analysis->stop(); });
    }
    std::optional<StallWatchdog> watchdog;
    // A stallSeconds of zero or less disables the watchdog.
    if (context.stallSeconds > 0)
        watchdog.emplace(runner, context.stallSeconds);
    base::BoundedTailBuffer tail(kTailBytes);
    base::LineSplitter splitter(kMaximumLineBytes);

    ProcessRunner::RunRequest request;
    request.executable = context.ffmpeg;
    request.arguments = arguments;
    request.environment = frameToolEnvironment();
    request.privateFiles = true; // the stills lie in a private staging folder until published
    // Output on either pipe counts as activity, so a child that writes only progress or only log
    // lines is not seen as stalled.
    request.onStdout = [&](std::string_view chunk) {
        if (watchdog)
            watchdog->noteActivity();
        onOutput(chunk);
    };
    request.onStderr = [&](std::string_view chunk) {
        if (watchdog)
            watchdog->noteActivity();
        ProcessRunner::forwardLines(chunk, tail, splitter, onLine);
    };
    request.onStdoutEnd = [&] {
        if (analysis)
            analysis->finishOutput();
    };
    // The splitter's remainder is flushed to onLine before the analysis stream is told that its
    // log has ended.
    request.onStderrEnd = [&] {
        ProcessRunner::finishLines(splitter, onLine, [&] {
            if (analysis)
                analysis->finishLog();
        });
    };
    auto run = runner.run(std::move(request));
    // Whether the watchdog fired must be read before reset() destroys it.
    const bool stalled = watchdog && watchdog->fired();
    watchdog.reset();
    if (analysis)
        analysis->setAbort({});

    // The child could not be started, so the errno is worded for the user and no exit code is
    // given.
    if (!run)
        return failure(step, std::nullopt, frameToolLaunchText(base::errnoText(run.error().code)));
    // An empty result from run() is reported as a cancellation.
    if (!*run)
        return failure(step, std::nullopt, std::string(kCancelledText), true);
    const ProcessRunner::RunStatus status = **run;
    const std::string tailText = tail.tailText(kTailLines);
    const bool cancelled = context.cancel.isCancelled();
    // Precedence: a stall unless the job was cancelled, then a stream failure, then cancellation,
    // then the exit status.
    if (stalled && !cancelled)
        return failure(step, std::nullopt, std::string(kStalledText));
    if (!cancelled) {
        if (auto message = streamFailure()) {
            // If the analysis stream decoded nothing and ffmpeg exited non-zero with stderr
            // output, ffmpeg's own text and exit code are reported instead of the stream's
            // message.
            if (analysis && analysis->decodedNothing() && status.exitCode != 0 && !tailText.empty())
                return failure(step, status.exitCode, tailWithDecoderMessage(tailText));
            return failure(step, std::nullopt, *message);
        }
    }
    if (status.cancelled || cancelled) {
        // The cancellation text uses the runner's escalation when the runner recorded an outcome,
        // and it includes the tail.
        const auto outcome = runner.cancellationOutcome();
        return failure(step, status.exitCode,
                       describeCancellation(outcome ? std::optional(outcome->escalation) : std::nullopt, tailText),
                       true);
    }
    if (status.exitCode == 0)
        return {};
    return failure(step, status.exitCode, tailWithDecoderMessage(tailText));
}

} // namespace

ProcessRunner::Environment frameToolEnvironment()
{
    // The runner adds to the inherited environment; ffmpeg lets NOCOLOR win over the FORCE ones.
    return {{"AV_LOG_FORCE_NOCOLOR", "1"}};
}

std::optional<std::string> framesDecoderMessage(std::string_view stderrText)
{
    // Only ASCII letters are lowered; every other byte, UTF-8 included, is left as it is.
    std::string lower(stderrText);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower.find("no decoder found for: hevc") != std::string::npos)
        return std::string(kHevcFramesText);
    return friendlyDecoderError(stderrText);
}

// The parser's long edge is rounded up to an even number: 1081 becomes 1082, and 1080 stays 1080.
ExtractionStream::ExtractionStream(std::int64_t maximumLongEdge, std::function<void(std::optional<double>)> onProgress,
                                   double window)
    : m_parser(maximumLongEdge + (maximumLongEdge % 2)), m_onProgress(std::move(onProgress)), m_window(window)
{
}

// Delegates with no progress callback and a zero window; setting m_onStill afterwards makes
// receiveProgress return at once.
ExtractionStream::ExtractionStream(std::int64_t maximumLongEdge, std::function<void()> onStill)
    : ExtractionStream(maximumLongEdge, nullptr, 0.0)
{
    m_onStill = std::move(onStill);
}

void ExtractionStream::receiveProgress(std::string_view chunk)
{
    if (m_onStill)
        return; // only keeps the stall watchdog fed
    // Lossy decoding keeps invalid UTF-8 in the progress output from stopping the parse.
    const std::string text = base::decodeUtf8Lossy(chunk);
    for (const ProgressSnapshot& snapshot : m_progress.consume(text)) {
        if (!m_onProgress)
            continue;
        // A missing, non-positive or non-finite window, or a missing or non-finite out time,
        // reports nullopt instead of a fraction.
        if (!(m_window > 0) || !std::isfinite(m_window) || !snapshot.outTimeSeconds
            || !std::isfinite(*snapshot.outTimeSeconds)) {
            m_onProgress(std::nullopt);
            continue;
        }
        const double quotient = *snapshot.outTimeSeconds / m_window;
        // Maps progress to 0.5..0.95: a 10 s window and an out time of 4 s give 0.5 + 0.45 × 0.4 =
        // 0.68, times past the window cap at 0.95, and zero or negative times give 0.5.
        m_onProgress(quotient > 0 ? 0.5 + 0.45 * std::min(quotient, 1.0) : 0.5);
    }
}

void ExtractionStream::receiveLine(std::string_view line)
{
    bool still = false;
    {
        std::lock_guard guard(m_mutex);
        // The first parse error is kept and every later line is ignored.
        if (m_failureMessage)
            return;
        auto parsed = m_parser.parseLine(line);
        if (!parsed) {
            m_failureMessage = frameLogFailureMessage(parsed.error());
        } else if (*parsed) {
            m_collected.push_back(**parsed);
            still = true;
        }
    }
    // Called after the lock is released, so the callback may call collected() or failureMessage()
    // without deadlocking.
    if (still && m_onStill)
        m_onStill();
}

std::vector<ShowinfoParser::Frame> ExtractionStream::collected() const
{
    std::lock_guard guard(m_mutex);
    return m_collected;
}

std::optional<std::string> ExtractionStream::failureMessage() const
{
    std::lock_guard guard(m_mutex);
    return m_failureMessage;
}

std::expected<MediaInfo, JobFailure> probeFrameSource(const fs::path& input, const fs::path& ffprobe,
                                                      const base::CancelToken& cancel)
{
    // A cancelled probe fails with empty text and the cancelled flag set.
    if (cancel.isCancelled())
        return failure("probe", std::nullopt, "", true);
    auto probed = MediaProbe::probeCancellable(input, ffprobe, cancel, kProbeTimeoutSeconds, false,
                                               MediaInputPolicy::unrestricted);
    if (probed)
        return std::move(*probed);
    const MediaProbeError& error = probed.error();
    switch (error.kind) {
    case MediaProbeError::Kind::ffprobeFailed:
        // Only an ffprobe failure keeps the exit code and the tool's own message; the other kinds
        // fall through to the user message, with no exit code.
        return failure("probe", error.exitCode, error.sourceMessage());
    case MediaProbeError::Kind::cancelled:
        return failure("probe", std::nullopt, "", true);
    case MediaProbeError::Kind::timedOut:
    case MediaProbeError::Kind::outputTooLarge:
    case MediaProbeError::Kind::unparseableOutput:
    case MediaProbeError::Kind::notRegularFile:
        break;
    }
    return failure("probe", std::nullopt, error.userMessage());
}

std::expected<void, JobFailure> runAnalysisPass(const PassContext& context, const ArgumentList& arguments,
                                                AnalysisStream& stream)
{
    return runPass("analysis", context, arguments,
                   {.analysis = &stream,
                    .onLine = [&](std::string_view line) { stream.receiveLine(line); },
                    .onOutput = [&](std::string_view chunk) { stream.receiveOutput(chunk); },
                    .streamFailure = [&] { return stream.failureMessage(); }});
}

std::expected<void, JobFailure> runExtractionPass(const PassContext& context, const ArgumentList& arguments,
                                                  ExtractionStream& stream)
{
    // A log that cannot be parsed does not stop the extraction; the completion check reports it.
    return runPass("extraction", context, arguments,
                   {.onLine = [&](std::string_view line) { stream.receiveLine(line); },
                    .onOutput = [&](std::string_view chunk) { stream.receiveProgress(chunk); },
                    .streamFailure = [] { return std::optional<std::string>(); }});
}

std::expected<void, JobFailure> checkExtraction(const ExtractionStream& stream,
                                                const std::vector<std::int64_t>& selectedPts)
{
    if (auto message = stream.failureMessage())
        return failure("extraction", std::nullopt, *message);
    const auto collected = stream.collected();
    // Requires the same count and the same pts at each position: 3 logged frames against 4
    // selected fail with counts 3 and 4, and so does any reordering.
    bool same = collected.size() == selectedPts.size();
    for (std::size_t i = 0; same && i < collected.size(); ++i)
        same = collected[i].pts == selectedPts[i];
    if (!same)
        return failure("extraction", std::nullopt,
                       unselectedFramesText(std::int64_t(collected.size()), std::int64_t(selectedPts.size())));
    return {};
}

} // namespace kestrova::engine
