#include "converter_engine/frame_export/seek_extraction.h"

#include "converter_engine/engine_texts.h"
#include "converter_engine/frame_export/frame_export_texts.h"
#include "converter_engine/frame_export/seek_time.h"

#include "kestrova_base/text/number_text.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

namespace kestrova::engine {

namespace {

// A still this close after the previous one (in seconds) is decoded on from it rather than
// from its own keyframe: opening one more input (its probe, its decoder and the first touch of
// its picture buffers) costs about as much as decoding that much video.
constexpr double kInputCostSeconds = 1.5;
// A pass's ffmpeg start-up, counted as that much decoded video.
constexpr double kPassCostSeconds = 2.0;
// Seeking must decode at most this share of the window, or the whole window is decoded.
constexpr double kMaximumShareOfWindow = 0.75;
// Decoded pictures an input holds at once on one decoder thread: references, reordering and
// the probe's (measured: about 29 MB an input at 1080p; 38 MB on two threads).
constexpr std::int64_t kPicturesPerDecoder = 9;

using seek_time::kSeekLeadMicroseconds;
using seek_time::TimeBase;
using seek_time::parseTimeBase;

// The analysis's seek as microseconds; "" is 0 and a time before the start is refused.
std::optional<std::int64_t> parseStartMicroseconds(std::string_view text)
{
    if (text.empty())
        return 0;
    const auto value = seek_time::parseMicroseconds(text);
    if (!value || *value < 0)
        return std::nullopt;
    return value;
}

// The rounded-up time of `pts`, or nothing when it is too far out for the seek arithmetic.
std::optional<std::int64_t> boundedCeilMicroseconds(std::int64_t pts, TimeBase base)
{
    const __int128 quotient = seek_time::ceilMicroseconds(pts, base);
    if (quotient > __int128(INT64_MAX / 2) || quotient < -__int128(INT64_MAX / 2))
        return std::nullopt;
    return std::int64_t(quotient);
}

struct Group {
    std::size_t first = 0;
    std::size_t count = 0;
    std::int64_t keyframe = 0;
};

// The inputs in order, `estimates[i]` seconds and `stills[i]` stills each, split into passes of at
// most `passCap` inputs and kSeekStillsPerPass stills, so that the longest pass (which decides
// when they are all done) is as short as it can be: the number of inputs in each pass, or nothing
// when they need more passes than `passes` run at once.
std::optional<std::vector<std::size_t>> oneWave(const std::vector<double>& estimates,
                                                const std::vector<std::size_t>& stills, std::size_t passCap,
                                                std::size_t passes)
{
    const std::size_t count = estimates.size();
    // The inputs [from, from + n) as one pass: within the caps and at most `limit` seconds.
    const auto fits = [&](std::size_t from, std::size_t n, double limit) {
        double seconds = 0;
        std::size_t stillCount = 0;
        for (std::size_t i = from; i < from + n; ++i) {
            seconds += estimates[i];
            stillCount += stills[i];
        }
        return n <= passCap && stillCount <= kSeekStillsPerPass && (n == 1 || seconds <= limit);
    };
    // Passes the inputs from `from` on need with at most `limit` seconds each.
    const auto needed = [&](std::size_t from, double limit) {
        std::size_t made = 0;
        while (from < count) {
            std::size_t n = 1;
            while (from + n < count && fits(from, n + 1, limit))
                ++n;
            from += n;
            ++made;
        }
        return made;
    };
    double low = 0;
    double high = 0;
    for (double seconds : estimates) {
        low = std::max(low, seconds);
        high += seconds;
    }
    if (needed(0, high) > passes)
        return std::nullopt;
    while (high - low > 0.01) {
        const double middle = (low + high) / 2;
        (needed(0, middle) <= passes ? high : low) = middle;
    }
    // Within that longest pass, each pass takes as near its share of what is left as still lets
    // the rest fit, so equal inputs are spread evenly.
    std::vector<std::size_t> sizes;
    for (std::size_t from = 0; from < count;) {
        const std::size_t left = passes > sizes.size() ? passes - sizes.size() : 1;
        double rest = 0;
        for (std::size_t i = from; i < count; ++i)
            rest += estimates[i];
        const double share = rest / double(left);
        std::size_t best = 0;
        double bestDistance = 0;
        double seconds = 0;
        for (std::size_t n = 1; from + n <= count && fits(from, n, high); ++n) {
            seconds += estimates[from + n - 1];
            if (from + n < count && needed(from + n, high) > left - 1)
                continue;
            const double distance = std::abs(seconds - share);
            if (best == 0 || distance < bestDistance - 1e-9) {
                best = n;
                bestDistance = distance;
            }
        }
        if (best == 0)
            best = 1;
        sizes.push_back(best);
        from += best;
    }
    return sizes;
}

// Logged stills of all passes, reported in order whichever pass logs them.
class StillProgress {
public:
    StillProgress(std::function<void(std::optional<double>)> onProgress, std::int64_t total)
        : m_onProgress(std::move(onProgress)), m_total(total)
    {
    }

    void stillLogged()
    {
        // NOTE: reported under the lock, so fractions from different passes never go backwards.
        std::lock_guard guard(m_mutex);
        ++m_logged;
        if (m_onProgress && m_total > 0)
            m_onProgress(0.5 + 0.45 * std::min(1.0, double(m_logged) / double(m_total)));
    }

private:
    std::mutex m_mutex;
    std::function<void(std::optional<double>)> m_onProgress;
    std::int64_t m_total = 0;
    std::int64_t m_logged = 0;
};

using PassOutcome = std::expected<std::vector<ShowinfoParser::Frame>, JobFailure>;

// How long a pass stopped because another one failed is given after SIGTERM.
constexpr double kStopSiblingsGraceSeconds = 2;

[[nodiscard]] PassOutcome runSeekPass(const PassContext& context, const SeekPlan& plan, const SeekPass& pass,
                        const SeekExtractionRequest& request, StillProgress& progress)
{
    ExtractionStream stream(request.maximumLongEdge, [&progress] { progress.stillLogged(); });
    const ArgumentList arguments = FFmpegCommandBuilder::frameSeekExtractionArguments(
        {.input = request.input,
         .inputs = pass,
         .timeBase = plan.timeBase,
         .longestEdge = request.longestEdge,
         .png = request.png,
         .outputFolder = request.outputFolder,
         .sourceVideoCodec = request.sourceVideoCodec,
         .decoderThreads = kSeekDecoderThreads});
    if (auto ran = runExtractionPass(context, arguments, stream); !ran)
        return std::unexpected(ran.error());
    std::vector<std::int64_t> expected;
    for (const auto& input : pass)
        expected.insert(expected.end(), input.timestamps.begin(), input.timestamps.end());
    auto collected = stream.collected();
    std::vector<std::int64_t> written;
    for (const auto& frame : collected)
        written.push_back(frame.pts);
    if (auto message = stream.failureMessage())
        return std::unexpected(JobFailure{"extraction", std::nullopt, *message, false});
    if (written != expected)
        return std::unexpected(JobFailure{"extraction", std::nullopt,
                                          unselectedFramesText(std::int64_t(written.size()),
                                                               std::int64_t(expected.size())),
                                          false});
    return collected;
}

} // namespace

bool seekableContainer(const std::optional<std::string>& container)
{
    return container && (*container == "mov,mp4,m4a,3gp,3g2,mj2" || *container == "matroska,webm");
}

std::size_t seekParallelPasses()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores / kSeekDecoderThreads, 1, kSeekParallelPassesMaximum);
}

std::size_t seekInputsAtOnce(std::int64_t width, std::int64_t height)
{
    if (width <= 0 || height <= 0)
        return 1;
    const std::int64_t picture = std::max<std::int64_t>(1, width * height * 3 / 2);
    const std::int64_t inputs = kSeekDecoderMemoryBytes / (picture * kPicturesPerDecoder);
    return std::size_t(std::clamp<std::int64_t>(inputs, 1, std::int64_t(kSeekInputsPerPass * kSeekParallelPassesMaximum)));
}

std::size_t seekInputsPerPass(std::int64_t width, std::int64_t height)
{
    return std::min(seekInputsAtOnce(width, height), kSeekInputsPerPass);
}

std::optional<SeekPlan> planSeekExtraction(const SeekPlanRequest& request)
{
    const std::vector<std::int64_t>& stills = request.stills;
    if (stills.empty() || !std::ranges::is_sorted(stills) || std::ranges::adjacent_find(stills) != stills.end())
        return std::nullopt;
    const auto base = parseTimeBase(request.timeBase);
    const auto start = parseStartMicroseconds(request.startText);
    if (!base || !start || base->denominator / base->numerator > 1'000'000)
        return std::nullopt;
    const auto seconds = [&](std::int64_t pts) { return double(pts) * double(base->numerator) / double(base->denominator); };

    std::vector<Group> groups;
    for (std::size_t j = 0; j < stills.size(); ++j) {
        std::int64_t keyframe = stills[j];
        if (!request.keyframesDense) {
            const auto after = std::ranges::upper_bound(request.keyframes, stills[j]);
            if (after != request.keyframes.begin())
                keyframe = *std::prev(after);
        }
        if (!groups.empty() && groups.back().count < kSeekStillsPerPass
            && seconds(stills[j - 1]) >= seconds(keyframe) - kInputCostSeconds) {
            ++groups.back().count;
            continue;
        }
        groups.push_back({j, 1, keyframe});
    }

    SeekPlan plan;
    plan.timeBase = base::formatInt(base->numerator) + "/" + base::formatInt(base->denominator);
    const std::size_t inputsAtOnce = seekInputsAtOnce(request.frameWidth, request.frameHeight);
    plan.parallelPasses = std::clamp<std::size_t>(request.parallelPasses, 1, inputsAtOnce);
    const std::size_t passCap = seekInputsPerPass(request.frameWidth, request.frameHeight);
    std::vector<double> estimates;
    std::vector<std::size_t> counts;
    for (const Group& group : groups) {
        estimates.push_back(std::max(0.0, seconds(stills[group.first + group.count - 1]) - seconds(group.keyframe))
                            + kInputCostSeconds);
        counts.push_back(group.count);
    }
    // All inputs within the memory bound run as one wave, however they are split; otherwise the
    // inputs are spread evenly over as many passes as may run at once, or over more where each
    // pass's share of the bound asks for it.
    const std::optional<std::vector<std::size_t>> wave =
        groups.size() <= inputsAtOnce ? oneWave(estimates, counts, passCap, plan.parallelPasses) : std::nullopt;
    const std::size_t inputCap = std::min(passCap, inputsAtOnce / plan.parallelPasses);
    const std::size_t passCount = std::max(std::min(plan.parallelPasses, groups.size()),
                                           (groups.size() + inputCap - 1) / inputCap);
    std::size_t inputsInPass = 0; // this pass's share of the inputs left
    std::size_t stillsInPass = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const Group& group = groups[g];
        if (wave) {
            if (plan.passes.empty() || plan.passes.back().size() == (*wave)[plan.passes.size() - 1])
                plan.passes.emplace_back();
        } else if (plan.passes.empty() || plan.passes.back().size() >= inputsInPass
                   || stillsInPass + group.count > kSeekStillsPerPass) {
            const std::size_t passesLeft = passCount > plan.passes.size() ? passCount - plan.passes.size() : 1;
            inputsInPass = std::min(inputCap, (groups.size() - g + passesLeft - 1) / passesLeft);
            plan.passes.emplace_back();
            stillsInPass = 0;
        }
        plan.decodedSeconds += estimates[g];
        const auto still = boundedCeilMicroseconds(stills[group.first], *base);
        const auto keyframe = boundedCeilMicroseconds(group.keyframe, *base);
        if (!still || !keyframe)
            return std::nullopt;
        const std::int64_t seek = std::max<std::int64_t>(0, *start + std::min(*still, *keyframe + kSeekLeadMicroseconds));
        FFmpegCommandBuilder::FrameSeekInput input;
        input.seekMicroseconds = seek;
        input.offsetMicroseconds = seek - *start; // the analysis's own shift: same timestamps
        input.timestamps.assign(stills.begin() + std::ptrdiff_t(group.first),
                                stills.begin() + std::ptrdiff_t(group.first + group.count));
        input.firstNumber = std::int64_t(group.first) + 1;
        plan.passes.back().push_back(std::move(input));
        stillsInPass += group.count;
    }
    // Passes that start together cost one start-up.
    plan.decodedSeconds +=
        kPassCostSeconds * double((plan.passes.size() + plan.parallelPasses - 1) / plan.parallelPasses);
    if (!request.force
        && !(std::isfinite(request.windowSeconds) && plan.decodedSeconds <= kMaximumShareOfWindow * request.windowSeconds))
        return std::nullopt;
    return plan;
}

std::expected<std::vector<ShowinfoParser::Frame>, JobFailure> runSeekExtraction(const PassContext& context,
                                                                                 const SeekPlan& plan,
                                                                                 const SeekExtractionRequest& request)
{
    std::int64_t total = 0;
    for (const SeekPass& pass : plan.passes)
        for (const auto& input : pass)
            total += std::int64_t(input.timestamps.size());
    StillProgress progress(request.onProgress, total);
    // A failed pass stops its siblings through this token; the caller's cancel reaches it too.
    const base::CancelToken stop = context.cancel.child();
    const PassContext passContext{context.ffmpeg, stop, context.stallSeconds};

    std::mutex mutex;
    std::size_t next = 0;
    std::vector<std::optional<PassOutcome>> outcomes(plan.passes.size());
    const auto work = [&] {
        for (;;) {
            std::size_t index = 0;
            {
                std::lock_guard guard(mutex);
                if (next == plan.passes.size() || stop.isCancelled())
                    return;
                index = next++;
            }
            PassOutcome outcome = runSeekPass(passContext, plan, plan.passes[index], request, progress);
            const bool failed = !outcome;
            {
                std::lock_guard guard(mutex);
                outcomes[index] = std::move(outcome);
            }
            if (failed)
                stop.cancel(kStopSiblingsGraceSeconds);
        }
    };
    {
        std::vector<std::jthread> workers;
        const std::size_t count = std::min(plan.parallelPasses, plan.passes.size());
        for (std::size_t i = 1; i < count; ++i)
            workers.emplace_back(work);
        work();
    }

    // A pass's own failure rather than the stop it caused in the others; a cancellation as such.
    std::optional<JobFailure> cancelled;
    std::vector<ShowinfoParser::Frame> logged;
    for (auto& outcome : outcomes) {
        if (!outcome) {
            if (!cancelled)
                cancelled = JobFailure{"extraction", std::nullopt, std::string(kCancelledText), true};
            continue;
        }
        if (!*outcome) {
            if (!outcome->error().wasCancelled || context.cancel.isCancelled())
                return std::unexpected(outcome->error());
            if (!cancelled)
                cancelled = outcome->error();
            continue;
        }
        logged.insert(logged.end(), (*outcome)->begin(), (*outcome)->end());
    }
    if (cancelled)
        return std::unexpected(*cancelled);
    return logged;
}

} // namespace kestrova::engine
