/*
 * Builds ffprobe's command line, runs it and turns its JSON answer into a MediaInfo for a
 * conversion, with a MediaDescription beside it. probeCancellable and probeLocalFilesCancellable
 * pack the source, tool path and arguments into a RunRequest. probe then runs runDocument, which
 * is runText followed by decodeDocument, and hands the document to mediaInfo. Numeric texts are
 * read only when the whole text parses and the value is finite. Every failure becomes a
 * MediaProbeError, whose userMessage and sourceMessage word it for the user.
 */
#include "converter_engine/media_probe.h"
#include "converter_engine/engine_texts.h"
#include "converter_engine/local_media_probe.h"
#include "converter_engine/media_probe_document.h"

#include "converter_engine/timecode.h"
#include "converter_engine/tool_failure_texts.h"
#include "converter_engine/tool_path_argument.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/json/strict_json.h"
#include "kestrova_base/processes/process_runner.h"
#include "kestrova_base/text/number_text.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

namespace kestrova::engine {

using base::ProcessRunner;

using Json = nlohmann::ordered_json;

namespace {

// Keeps a duration only when it is finite and not below zero: "0" gives 0, "-0.5" gives nothing,
// and "inf" is already refused by readFiniteNumberText.
std::optional<double> finiteNonNegativeSeconds(const std::optional<std::string>& text)
{
    auto value = MediaProbe::readFiniteNumberText(text);
    if (!value || *value < 0)
        return std::nullopt;
    return value;
}

// A decimal integer with an optional sign.
std::optional<std::int64_t> frameCount(const std::optional<std::string>& text)
{
    if (!text || text->empty())
        return std::nullopt;
    std::string_view digits = *text;
    // A leading '+' is dropped before parseIntWhole reads the rest, so "+12" reads as 12. A second
    // sign after it ("+-5") or nothing after it ("+") is refused here rather than passed on.
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty() || digits.front() == '-')
            return std::nullopt;
    }
    return base::parseIntWhole(digits);
}

// The brace list follows MediaStreamDetails' field order; avgFrameRate and rFrameRate are both
// texts, so swapping them would still compile.
MediaStreamDetails streamDetails(const MediaProbeStream& s)
{
    return {s.codecName, s.width, s.height, s.pixFmt, s.avgFrameRate, s.rFrameRate, s.sampleRate, s.channels};
}

// Either transfer name, bt2020 primaries alone, or a pixel format whose name contains a 10- or
// 12-bit depth suffix (as in "yuv420p10le") is enough, so a 10-bit stream counts here whatever its
// colour tags say.
bool isHDR(const MediaProbeStream& video)
{
    if (video.colorTransfer == "smpte2084" || video.colorTransfer == "arib-std-b67")
        return true;
    if (video.colorPrimaries == "bt2020")
        return true;
    if (!video.pixFmt)
        return false;
    for (std::string_view depth : {"10le", "10be", "12le", "12be"}) {
        if (video.pixFmt->find(depth) != std::string::npos)
            return true;
    }
    return false;
}

// The six characters isspace accepts in the C locale, tested directly so the result does not
// follow the process locale.
bool isCLocaleSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

MediaProbeError MediaProbeError::ffprobeFailed(std::int32_t exitCode, std::string stderrText)
{
    return MediaProbeError{Kind::ffprobeFailed, exitCode, std::move(stderrText), std::nullopt};
}

// A launch failure shares the ffprobeFailed kind but carries exit code -1. sourceMessage's
// exitCode > 0 test therefore routes it to userMessage, which shows the system error's message
// kept in stderrText.
MediaProbeError MediaProbeError::launchFailed(base::SysError error)
{
    std::string message = error.message();
    return MediaProbeError{Kind::ffprobeFailed, -1, std::move(message), std::move(error)};
}

std::string MediaProbeError::sourceMessage() const
{
    // Only a run that really ended with a positive exit code is described as unreadable media;
    // every other error keeps its plain sentence.
    return kind == Kind::ffprobeFailed && exitCode > 0 ? describeUnreadableMedia(stderrText) : userMessage();
}

std::string MediaProbeError::userMessage() const
{
    switch (kind) {
    case Kind::ffprobeFailed: {
        // Standard error that is empty or only whitespace (say "\n") falls back to the exit-code
        // sentence, so the user never sees a blank.
        bool blank = true;
        for (char c : stderrText)
            blank = blank && isCLocaleSpace(c);
        if (!blank)
            return stderrText;
        return probeExitCodeText(exitCode);
    }
    case Kind::unparseableOutput:
        return std::string(kUnparseableProbeText);
    case Kind::outputTooLarge:
        return std::string(kProbeTooLargeText);
    case Kind::timedOut:
        return std::string(kProbeTimedOutText);
    case Kind::cancelled:
        return {};
    case Kind::notRegularFile:
        return std::string(kNotRegularFileText);
    }
    // Reached only when kind holds a value outside the enum.
    return {};
}

// Absent optional texts are left out rather than written, so fromJson reads them back as absent
// and the round trip compares equal.
Json MediaTrack::toJson() const
{
    Json json = Json::object();
    json["index"] = index;
    json["kind"] = kind;
    if (codec)
        json["codec"] = *codec;
    if (title)
        json["title"] = *title;
    if (language)
        json["language"] = *language;
    json["attachedPicture"] = attachedPicture;
    return json;
}

std::optional<MediaTrack> MediaTrack::fromJson(const Json& json)
{
    using namespace base::strict_json;
    if (!json.is_object())
        return std::nullopt;
    std::optional<std::int64_t> index;
    std::optional<std::string> kind;
    std::optional<bool> attached;
    MediaTrack track;
    // Each read must find its key either absent or of the right type. index, kind and
    // attachedPicture must also be present, while codec, title and language may be missing.
    if (!readInt(json, "index", index) || !readText(json, "kind", kind) || !readText(json, "codec", track.codec)
        || !readText(json, "title", track.title) || !readText(json, "language", track.language)
        || !readBool(json, "attachedPicture", attached) || !index || !kind || !attached)
        return std::nullopt;
    track.index = *index;
    track.kind = *kind;
    track.attachedPicture = *attached;
    return track;
}

std::optional<double> MediaInfo::trimmedDuration(const Trim& trim) const
{
    if (!durationSeconds || !std::isfinite(*durationSeconds) || *durationSeconds < 0)
        return std::nullopt;
    const double total = *durationSeconds;
    // A trim bound that is missing, or that parseTimecodeSeconds cannot read, counts as absent.
    auto read = [](const std::optional<std::string>& text) {
        return text ? parseTimecodeSeconds(*text) : std::nullopt;
    };
    // Take a duration of 120 s. A start reading as 30 s with no end gives 90. An end past 120 s is
    // clamped to 120. A start at or past the end gives nothing, because the start itself is not
    // clamped.
    double start = read(trim.start).value_or(0);
    double end = std::min(read(trim.end).value_or(total), total);
    double length = end - start;
    // The negated test also turns a NaN length into nothing.
    if (!(length > 0))
        return std::nullopt;
    return length;
}

std::vector<std::string> ffprobeArguments(MediaInputPolicy policy)
{
    if (policy != MediaInputPolicy::transcription)
        return {};
    return {"-format_whitelist", std::string(kTranscriptionFormatWhitelist), "-protocol_whitelist",
            std::string(kTranscriptionProtocolWhitelist)};
}

bool isWhitelistRejection(MediaInputPolicy policy, std::string_view stderrText)
{
    // Looks for ffprobe's own phrase in its error text. Under the unrestricted policy no whitelist
    // was passed, so the answer is always false.
    return policy == MediaInputPolicy::transcription && stderrText.find("not on whitelist") != std::string_view::npos;
}

namespace MediaProbe {

std::vector<std::string> arguments(const std::filesystem::path& source, bool includeChapters, MediaInputPolicy policy)
{
    // "-v error" keeps standard error to real errors, so the captured tail explains a failure; the
    // JSON goes to standard output.
    std::vector<std::string> args{"-v", "error", "-print_format", "json", "-show_format", "-show_streams"};
    if (includeChapters)
        args.push_back("-show_chapters");
    for (auto& a : ffprobeArguments(policy))
        args.push_back(std::move(a));
    // The source must stay last: localFilesArguments inserts its options just before it.
    args.push_back(toolPathArgument(source));
    return args;
}

std::optional<double> readNumberText(std::string_view text)
{
    return base::parseDoubleWhole(text); // refuses leading blanks itself
}

std::optional<double> readFiniteNumberText(const std::optional<std::string>& text)
{
    auto value = text ? readNumberText(*text) : std::nullopt;
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

MediaInfo mediaInfo(const MediaProbeDocument& document)
{
    const std::vector<MediaProbeStream>& streams = document.streams;
    const MediaProbeFormat& format = document.format;
    MediaDescription description{format.formatLongName, format.size, format.bitRate, format.duration};

    const MediaProbeStream* video = nullptr;
    const MediaProbeStream* audio = nullptr;
    // video skips attached pictures so a cover image is not taken as the picture track.
    // description.firstVideo takes the first video stream, cover included, so the two can name
    // different streams.
    for (const auto& s : streams) {
        if (!video && s.codecType == "video" && !s.isAttachedPicture())
            video = &s;
        if (!audio && s.codecType == "audio")
            audio = &s;
        if (!description.firstVideo && s.codecType == "video")
            description.firstVideo = streamDetails(s);
    }
    if (audio)
        description.firstAudio = streamDetails(*audio);

    MediaInfo info;
    info.container = format.formatName;
    // The timeline start may be negative; only durations are also held to zero or more.
    info.timelineStart = readFiniteNumberText(format.startTime);
    info.durationSeconds = finiteNonNegativeSeconds(format.duration);
    if (video) {
        info.videoCodec = video->codecName;
        info.videoStart = readFiniteNumberText(video->startTime);
        info.videoDuration = finiteNonNegativeSeconds(video->duration);
        info.videoFrameCount = frameCount(video->nbFrames);
        info.width = video->width;
        info.height = video->height;
        info.isHDR = isHDR(*video);
    }
    info.hasAudio = audio != nullptr;
    if (audio)
        info.audioCodec = audio->codecName;
    info.chapters = document.chapters;
    info.description = std::move(description);
    // Every stream becomes a track. A missing index falls back to the stream's position, and a
    // missing codec_type becomes "unknown". videoCodecs lists every video stream, covers and
    // absent codec names included.
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const MediaProbeStream& s = streams[i];
        if (s.codecType == "video")
            info.videoCodecs.push_back(s.codecName);
        info.tracks.push_back(MediaTrack{s.index.value_or(static_cast<std::int64_t>(i)),
                                         s.codecType.value_or("unknown"), s.codecName, s.tag("title"),
                                         s.tag("language"), s.isAttachedPicture()});
    }
    return info;
}

std::expected<MediaInfo, MediaProbeError> decode(std::string_view data)
{
    auto document = decodeDocument(data);
    if (!document)
        return std::unexpected(document.error());
    return mediaInfo(*document);
}

[[nodiscard]] std::expected<MediaProbeDocument, MediaProbeError> runDocument(const RunRequest& request, ProcessRunner& runner)
{
    auto text = runText(request, runner);
    if (!text)
        return std::unexpected(std::move(text.error()));
    return decodeDocument(*text);
}

// Errors are tested in a fixed order: regular file, launch, time-out, cancellation, exit code,
// overflow, then empty output. The first that applies is the one reported.
[[nodiscard]] std::expected<std::string, MediaProbeError> runText(const RunRequest& request, ProcessRunner& runner)
{
    using Kind = MediaProbeError::Kind;
    // Never opened here: stat does not block on a FIFO, and a missing file is ffprobe's to report.
    if (auto st = base::statAt(AT_FDCWD, request.source.string(), 0); st && !S_ISREG(st->st_mode))
        return std::unexpected(MediaProbeError::of(Kind::notRegularFile));
    // Output is captured so the JSON comes back as text; the time-out, if given, is enforced by
    // the runner.
    auto run = runner.runCapturing(request.ffprobe, request.arguments,
                                   {.timeoutSeconds = request.timeoutSeconds, .captureOutput = true});
    if (!run)
        return std::unexpected(MediaProbeError::launchFailed(run.error()));
    // A time-out also cancels the child, so it is tested first.
    if (run->timedOut)
        return std::unexpected(MediaProbeError::of(Kind::timedOut));
    if (run->wasCancelled)
        return std::unexpected(MediaProbeError::of(Kind::cancelled));
    // A failing exit is reported before an overflow, so ffprobe's own error text wins over the
    // size of what it printed.
    if (run->exitCode != 0)
        return std::unexpected(MediaProbeError::ffprobeFailed(run->exitCode, run->stderrTail));
    // Output that overflowed the capture is refused outright, so truncated JSON never reaches the
    // parser.
    if (run->stdoutOverflowed)
        return std::unexpected(MediaProbeError::of(Kind::outputTooLarge));
    // ffprobe always prints its JSON when it succeeds: silence is its failure, not our misreading.
    if (!run->stdoutData || run->stdoutData->empty())
        return std::unexpected(MediaProbeError::ffprobeFailed(run->exitCode, run->stderrTail));
    return std::move(*run->stdoutData);
}

namespace {

// Each probe builds its own ProcessRunner bound to the caller's cancel token, so cancelling that
// token stops this run.
[[nodiscard]] std::expected<MediaInfo, MediaProbeError> probe(RunRequest request, const base::CancelToken& cancel)
{
    ProcessRunner runner(cancel);
    auto document = runDocument(request, runner);
    if (!document)
        return std::unexpected(document.error());
    return mediaInfo(*document);
}

} // namespace

std::expected<MediaInfo, MediaProbeError> probeCancellable(const std::filesystem::path& source,
                                                           const std::filesystem::path& ffprobe,
                                                           const base::CancelToken& cancel,
                                                           std::optional<double> timeoutSeconds, bool includeChapters,
                                                           MediaInputPolicy policy)
{
    // The RunRequest fields are source, ffprobe, arguments and timeout, in that order.
    return probe({source, ffprobe, arguments(source, includeChapters, policy), timeoutSeconds}, cancel);
}

std::vector<std::string> localFilesArguments(const std::filesystem::path& source, bool includeChapters)
{
    auto args = arguments(source, includeChapters, MediaInputPolicy::unrestricted);
    // Input options go before the input, which comes last.
    args.insert(args.end() - 1, {"-protocol_whitelist", std::string(kLocalFilesProtocolWhitelist)});
    return args;
}

[[nodiscard]] std::expected<MediaInfo, MediaProbeError> probeLocalFilesCancellable(const std::filesystem::path& source,
                                                                     const std::filesystem::path& ffprobe,
                                                                     const base::CancelToken& cancel,
                                                                     std::optional<double> timeoutSeconds,
                                                                     bool includeChapters)
{
    // The same run as probeCancellable, with the local-files protocol whitelist in place of any
    // policy options.
    return probe({source, ffprobe, localFilesArguments(source, includeChapters), timeoutSeconds}, cancel);
}

} // namespace MediaProbe

} // namespace kestrova::engine
