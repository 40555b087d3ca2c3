/*
 * Turns the silences in a source's first audio track into suggested keep clips. analyze reads the
 * source's stamp and identity, starts ffmpeg on its own thread waiting for a filter graph on a
 * socket, and probes the length meanwhile. It then sends the scanGraph text, waits with a timeout,
 * and checks that the source is unchanged. Finally it hands the detector's metadata lines and
 * ffmpeg's progress tail to keepClips. keepClips splits both texts into lines and feeds silence
 * starts and ends to KeepCollector, which pads each silence and keeps the long-enough stretches
 * between them; every failure becomes a Failure, a probe error, a SysError or a
 * ClipSelection::Invalid.
 */
#include "converter_engine/silence_suggestions.h"

#include "kestrova_base/text/bounded_tail_buffer.h"
#include "converter_engine/fast_cut.h"
#include "converter_engine/local_media_probe.h"
#include "converter_engine/engine_texts.h"
#include "kestrova_base/text/message_table.h"
#include "kestrova_base/text/number_text.h"
#include "kestrova_base/files/random_id.h"
#include "kestrova_base/processes/process_runner.h"
#include "kestrova_base/files/unique_fd.h"
#include "kestrova_base/files/source_identity.h"
#include "converter_engine/tool_path_argument.h"
#include "kestrova_base/text/utf8_text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include <sys/socket.h>

namespace kestrova::engine {

using base::ProcessRunner;
using base::BoundedTailBuffer;

namespace SilenceSuggestions {

namespace {

// message and failureFromMessage both read this one table, so each text maps back to exactly its
// Failure.
constexpr base::MessageText<Failure> kFailureTexts[] = {
    {Failure::settings, "Use a noise threshold from -80 to -10 dB, minimum silence/clip lengths from 0.1 to 60 "
                        "seconds, and padding from 0 to 2 seconds."},
    {Failure::source, "Suggestions need a video with audio and a known length of at most six hours."},
    {Failure::incomplete,
     "The silence scan was incomplete, timed out, or returned too much data. No suggestions were accepted."},
    {Failure::changed, "The source changed during analysis. Scan the current file again."},
    {Failure::cancelled, "Silence analysis cancelled."},
};

constexpr std::string_view kSilenceStart = "lavfi.silence_start=";
constexpr std::string_view kSilenceEnd = "lavfi.silence_end=";
constexpr std::string_view kOutTime = "out_time_us=";
// Slack in seconds: the progress report may stop up to 1 ms short of the length, and a silence end
// may overshoot the length by as much.
constexpr double kReachTolerance = 0.001;
// A silence may start up to one microsecond before the previous silence ended without counting as
// out of order.
constexpr double kOrderTolerance = 0.000001;
// Passed to the scan's cancel after the scan timeout, giving ffmpeg one second to end.
constexpr double kScanTimeoutGraceSeconds = 1.0;

bool validDuration(double duration)
{
    // Rejects NaN, infinities, zero, negatives and anything over six hours (21 600 s).
    return std::isfinite(duration) && duration > 0 && duration <= maximumDuration;
}

// Length of the line break starting at text[i], 0 when none: LF VT FF CR, NEL, U+2028, U+2029.
std::size_t lineBreakLength(std::string_view text, std::size_t i)
{
    // Bytes 0x0A to 0x0D are LF, VT, FF and CR; C2 85 is NEL and E2 80 A8/A9 are U+2028/U+2029 in
    // UTF-8; the size tests keep a truncated sequence at the end from being read past.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x0A && c <= 0x0D)
        return 1;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85)
        return 2;
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
        unsigned char last = static_cast<unsigned char>(text[i + 2]);
        if (last == 0xA8 || last == 0xA9)
            return 3;
    }
    return 0;
}

// The non-empty lines of a text, split at every line break.
std::vector<std::string_view> lines(std::string_view text)
{
    // A line only ends where a break starts, so "a\r\nb" yields "a" and "b": the empty stretch
    // between CR and LF is dropped by the i > begin test, and text after the last break is kept.
    std::vector<std::string_view> result;
    std::size_t begin = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = lineBreakLength(text, i);
        if (length == 0) {
            ++i;
            continue;
        }
        if (i > begin)
            result.push_back(text.substr(begin, i - begin));
        i += length;
        begin = i;
    }
    if (begin < text.size())
        result.push_back(text.substr(begin));
    return result;
}

std::optional<double> finiteValue(std::string_view text)
{
    // A failed parse or an infinite value both give nullopt, which keepClips treats as an
    // inconsistent line.
    auto value = base::parseDoubleWhole(text);
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

// Seconds from the start of the source.
struct Range {
    double start = 0;
    double end = 0;
};

// Walks the silences and collects the stretches between them that are long enough to keep.
class KeepCollector {
public:
    KeepCollector(double duration, const SilenceSettings& settings) : m_duration(duration), m_settings(settings) {}

    // Refuses a second start without an end, a start earlier than the last end, and a start
    // outside 0 to the length; a false return makes keepClips fail as incomplete.
    bool silenceStart(double value)
    {
        if (m_inSilence || value < m_lastEnd - kOrderTolerance || value < 0 || value > m_duration)
            return false;
        m_silenceStart = value;
        m_inSilence = true;
        return true;
    }

    // An end needs an open silence, cannot precede its start, and may overshoot the length by at
    // most kReachTolerance.
    bool silenceEnd(double value)
    {
        if (!m_inSilence || value < m_silenceStart || value > m_duration + kReachTolerance)
            return false;
        m_lastEnd = value;
        close(m_silenceStart, value);
        m_inSilence = false;
        return true;
    }

    std::vector<Range> finish()
    {
        // Audio that ends in a silence has no end line.
        if (m_inSilence)
            close(m_silenceStart, m_duration);
        // If a silence reaching the end moved m_keepStart to the length, this tail is 0 s long and
        // is dropped, since minimumClip is at least 0.1.
        if (m_duration - m_keepStart >= m_settings.minimumClip)
            m_ranges.push_back({m_keepStart, m_duration});
        return std::move(m_ranges);
    }

private:
    // Example with padding 0.5, length 10, minimumClip 1 and keep from 0: silence 3 to 5 gives
    // keepEnd 3.5 and next 4.5, so 0 to 3.5 is kept and the next keep starts at 4.5; silence 3 to
    // 3.8 gives 3.5 against 3.3 and is not cut.
    void close(double start, double end)
    {
        // A silence at exactly 0 gets no padding before it, so the empty keep 0 to 0 fails
        // minimumClip and the first keep starts after the padded silence.
        double keepEnd = start == 0 ? 0 : std::min(start + m_settings.padding, m_duration);
        double next = end >= m_duration ? m_duration : std::max(end - m_settings.padding, 0.0);
        if (keepEnd >= next)
            return; // too short to cut once padded: the current keep goes on
        if (keepEnd - m_keepStart >= m_settings.minimumClip)
            m_ranges.push_back({m_keepStart, keepEnd});
        m_keepStart = next;
    }

    double m_duration;
    SilenceSettings m_settings;
    double m_keepStart = 0;
    double m_lastEnd = 0;
    bool m_inSilence = false;
    double m_silenceStart = 0;
    std::vector<Range> m_ranges;
};

} // namespace

std::string_view message(Failure failure)
{
    return base::messageIn(kFailureTexts, failure);
}

std::optional<Failure> failureFromMessage(std::string_view text)
{
    return base::valueOfMessage(kFailureTexts, text);
}

// aresample with async=1 and first_pts=0 makes timestamps start at zero and fills gaps, apad pads
// to the length and atrim cuts there, so detector times run over 0 to `duration`; ametadata prints
// them to standard output, with the colon in pipe:1 escaped for the filter parser.
std::string scanGraph(double duration, const SilenceSettings& settings)
{
    const std::string length = base::formatFixed(duration, 6);
    return "aresample=async=1:first_pts=0,apad=whole_dur=" + length + ",atrim=duration=" + length
        + ",silencedetect=n=" + base::formatFixed(settings.noiseDB, 6) + "dB:d=" + base::formatFixed(settings.minimumSilence, 6)
        + ",ametadata=mode=print:file='pipe\\:1'";
}

// -xerror with -err_detect explode make a decoding error end ffmpeg with a nonzero exit; the graph
// comes from standard input, progress goes to standard error for keepClips, and the null muxer
// discards the audio.
std::vector<std::string> scanArguments(const std::filesystem::path& source)
{
    // The graph is an output option, read once the source is open.
    return {"-nostdin", "-v", "error", "-xerror", "-err_detect", "explode",
            "-protocol_whitelist", std::string(MediaProbe::kLocalFilesProtocolWhitelist),
            "-i", toolPathArgument(source),
            "-map", "0:a:0", "-filter_script:a:0", "pipe:0",
            "-progress", "pipe:2",
            "-f", "null", "-"};
}

std::expected<std::vector<ClipSelection>, KeepError> keepClips(std::string_view output, std::string_view progress,
                                                              double duration, const SilenceSettings& settings)
{
    if (auto valid = settings.validate(); !valid)
        return std::unexpected(KeepError(valid.error()));
    // Output longer than the capture capacity or not valid UTF-8 is treated as an incomplete scan.
    if (!validDuration(duration) || output.size() > BoundedTailBuffer::kCapturedOutputCapacity
        || !base::isValidUtf8(output))
        return std::unexpected(KeepError(Failure::incomplete));

    // The last readable out_time_us line wins; microseconds become seconds, so 12500000 reads as
    // 12.5. Unreadable out_time_us lines are skipped rather than failing.
    bool finished = false;
    double reached = 0;
    for (auto line : lines(progress)) {
        if (line == "progress=end")
            finished = true;
        else if (line.starts_with(kOutTime)) {
            if (auto value = finiteValue(line.substr(kOutTime.size())))
                reached = *value / 1'000'000;
        }
    }

    KeepCollector collector(duration, settings);
    // Lines that are neither starts nor ends, such as ametadata's frame lines, leave consistent
    // true and are ignored.
    for (auto line : lines(output)) {
        bool consistent = true;
        if (line.starts_with(kSilenceStart)) {
            auto value = finiteValue(line.substr(kSilenceStart.size()));
            consistent = value && collector.silenceStart(*value);
        } else if (line.starts_with(kSilenceEnd)) {
            auto value = finiteValue(line.substr(kSilenceEnd.size()));
            consistent = value && collector.silenceEnd(*value);
        }
        if (!consistent)
            return std::unexpected(KeepError(Failure::incomplete));
    }
    // The scan must report progress=end and have reached the length within 1 ms: for 12.5 s,
    // reached must be at least 12.499.
    if (!finished || reached < duration - kReachTolerance)
        return std::unexpected(KeepError(Failure::incomplete));

    auto ranges = collector.finish();
    // The count is checked before any clip is built, so too many ranges fail without making ids.
    if (ranges.size() > static_cast<std::size_t>(ClipSelection::maximumCount))
        return std::unexpected(KeepError(ClipSelection::Invalid::count));
    std::vector<ClipSelection> clips;
    clips.reserve(ranges.size());
    // Labels count from 1, and each clip gets a fresh UUID and six-decimal times.
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        // Adding zero keeps a negative zero from printing as "-0.000000".
        auto clip = ClipSelection::make(base::makeUuidV4(), base::formatFixed(ranges[i].start + 0.0, 6),
                                        base::formatFixed(ranges[i].end + 0.0, 6), suggestedClipText(static_cast<std::int64_t>(i) + 1));
        if (!clip)
            return std::unexpected(KeepError(clip.error()));
        clips.push_back(std::move(*clip));
    }
    return clips;
}

std::expected<std::vector<ClipSelection>, AnalyzeError> analyze(const std::filesystem::path& source,
                                                                const Tools& tools,
                                                                const base::CancelToken& cancel,
                                                                const SilenceSettings& settings)
{
    // Wraps any alternative (Failure, probe error, SysError, Invalid) in AnalyzeError.
    auto fail = [](auto error) { return std::unexpected(AnalyzeError(std::move(error))); };
    if (auto valid = settings.validate(); !valid)
        return fail(valid.error());

    // This stamp is compared after the scan; a platform error passes on as is, any other refusal
    // counts as an unusable source.
    auto before = FastCut::SourceStamp::read(source);
    if (!before) {
        if (auto* error = std::get_if<base::SysError>(&before.error()))
            return fail(*error);
        return fail(Failure::source);
    }
    // Read once here; if it is unreadable, the later comparison reports the source as changed.
    const std::optional<base::SourceIdentity> identity = base::SourceIdentity::read(source);

    // ffmpeg starts beside the probe: it loads and opens the source meanwhile, then waits for its
    // graph, which needs the probed length. A source the probe turns down gets no graph, and its
    // ffmpeg is ended before it has read any sound.
    int sockets[2];
    // graphOut is this side's end and graphIn becomes ffmpeg's standard input; both are
    // close-on-exec.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        return fail(base::SysError{"socketpair", errno});
    base::UniqueFd graphOut(sockets[0]);
    base::UniqueFd graphIn(sockets[1]);
    // Its own token: ending an unused scan must not cancel the caller's work.
    const base::CancelToken scanCancel = cancel.child();
    ProcessRunner scanRunner(scanCancel);
    // The task captures these locals by reference, so the thread must be joined before any of them
    // goes; its result is read through scanDone.
    std::packaged_task<std::expected<base::ProcessResult, base::SysError>()> scanTask([&] {
        return scanRunner.runCapturing(tools.ffmpeg, scanArguments(source),
                                       {.captureOutput = true, .stdinFd = graphIn.get()});
    });
    auto scanDone = scanTask.get_future();
    std::jthread scanThread(std::move(scanTask));
    // Every return below ends and waits for the scan first.
    auto endScan = [&](bool graphGiven) {
        // At once: it has read nothing. Blocked on its graph, ffmpeg ignores SIGTERM until the end of
        // its input, so a cancel by the caller ends it here, or at the caller's grace at the latest.
        if (!graphGiven)
            scanCancel.cancel(0);
        // Closing this end gives ffmpeg end of input on its graph; without it, the join below
        // could wait on an ffmpeg still reading its script.
        graphOut.reset();
        if (scanThread.joinable())
            scanThread.join();
    };

    // The probe uses the caller's token, not scanCancel, so a caller cancel stops it too.
    auto info = MediaProbe::probeLocalFilesCancellable(source, tools.ffprobe, cancel, kProbeTimeoutSeconds, false);
    std::optional<double> duration;
    if (info) {
        // The longer of the container and video lengths is used: 10.0 and 10.04 give 10.04.
        for (auto known : {info->durationSeconds, info->videoDuration}) {
            if (known && (!duration || *known > *duration))
                duration = known;
        }
    }
    // The scan needs audio, a video stream with a width, and a valid length.
    if (!info || !info->hasAudio || !info->width || !duration || !validDuration(*duration)) {
        endScan(false);
        // A cancelled probe reports as cancelled; any other probe failure passes on as its
        // MediaProbeError.
        if (!info && info.error().kind == MediaProbeError::Kind::cancelled)
            return fail(Failure::cancelled);
        if (!info)
            return fail(info.error());
        return fail(Failure::source);
    }

    // A child that already ended leaves the send failing; its result tells the rest.
    const std::string graph = scanGraph(*duration, settings);
    (void)::send(graphOut.get(), graph.data(), graph.size(), MSG_NOSIGNAL);
    // MSG_NOSIGNAL above turns a closed peer into a send error instead of SIGPIPE; closing here
    // ends the graph script.
    graphOut.reset();
    bool timedOut = false;
    // The 120 s limit starts only after the probe and the send; on expiry the scan is cancelled
    // with a one-second grace and endScan then joins it.
    if (scanDone.wait_for(std::chrono::duration<double>(kScanTimeoutSeconds)) == std::future_status::timeout) {
        timedOut = true;
        scanCancel.cancel(kScanTimeoutGraceSeconds);
    }
    endScan(true);
    // Safe to block on: endScan has joined the thread, so the result is ready.
    auto scan = scanDone.get();
    if (!scan)
        return fail(scan.error());
    // Either this wait's timeout or the runner's own one makes the scan incomplete.
    if (timedOut || scan->timedOut)
        return fail(Failure::incomplete);
    if (scan->wasCancelled)
        return fail(Failure::cancelled);
    // A nonzero exit, an overflowed capture or no captured output means the metadata cannot be
    // trusted.
    if (scan->exitCode != 0 || scan->stdoutOverflowed || !scan->stdoutData)
        return fail(Failure::incomplete);

    // Byte count, modification time and identity must all match the first reads; a file edited
    // during the scan fails as changed.
    auto after = FastCut::SourceStamp::read(source);
    if (!after) {
        if (auto* error = std::get_if<base::SysError>(&after.error()))
            return fail(*error);
        return fail(Failure::changed);
    }
    if (after->bytes != before->bytes || after->modified != before->modified || !identity
        || !(base::SourceIdentity::read(source) == identity))
        return fail(Failure::changed);

    // stderrTail carries the -progress report, since ffmpeg was told to write it to pipe:2.
    auto clips = keepClips(*scan->stdoutData, scan->stderrTail, *duration, settings);
    if (!clips)
        return std::visit([&](auto error) { return fail(error); }, clips.error());
    return std::move(*clips);
}

} // namespace SilenceSuggestions

std::expected<void, SilenceSuggestions::Failure> SilenceSettings::validate() const
{
    // Bounds are inclusive and NaN fails isfinite: padding 2 passes, 2.01 fails.
    auto within = [](double value, double lowest, double highest) {
        return std::isfinite(value) && value >= lowest && value <= highest;
    };
    if (!within(noiseDB, -80, -10) || !within(minimumSilence, 0.1, 60) || !within(padding, 0, 2)
        || !within(minimumClip, 0.1, 60))
        return std::unexpected(SilenceSuggestions::Failure::settings);
    return {};
}

} // namespace kestrova::engine
