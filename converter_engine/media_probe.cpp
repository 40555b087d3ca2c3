#include "converter_engine/media_probe.h"
#include "converter_engine/local_media_probe.h"

#include "converter_engine/number_text.h"
#include "converter_engine/platform/bounded_tail_buffer.h"
#include "converter_engine/platform/process_runner.h"
#include "converter_engine/platform/sys_file.h"
#include "converter_engine/strict_json.h"
#include "converter_engine/timecode.h"
#include "converter_engine/tool_path_argument.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace kestrova::engine {

using platform::ProcessRunner;

using Json = nlohmann::ordered_json;

namespace {

// The stream keys the engine reads; anything else ffprobe prints is ignored.
struct Stream {
    std::optional<std::int64_t> index;
    std::map<std::string, std::string> tags;
    std::optional<std::string> codecType;
    std::optional<std::string> codecName;
    std::optional<std::string> startTime;
    std::optional<std::string> duration;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    bool hasDisposition = false;
    std::optional<std::int64_t> attachedPic;
    std::optional<std::string> colorTransfer;
    std::optional<std::string> colorPrimaries;
    std::optional<std::string> pixFmt;
    std::optional<std::string> nbFrames;
    std::optional<std::string> avgFrameRate;
    std::optional<std::string> rFrameRate;
    std::optional<std::string> sampleRate;
    std::optional<std::int64_t> channels;

    bool isAttachedPicture() const { return hasDisposition && attachedPic == 1; }

    std::optional<std::string> tag(const std::string& key) const
    {
        auto it = tags.find(key);
        return it == tags.end() ? std::nullopt : std::optional(it->second);
    }
};

// An object of text values; false for anything else.
bool readTextMap(const Json& value, std::map<std::string, std::string>& out)
{
    if (!value.is_object())
        return false;
    for (const auto& [key, item] : value.items()) {
        if (!item.is_string())
            return false;
        out[key] = item.get<std::string>();
    }
    return true;
}

std::optional<Stream> decodeStream(const Json& object)
{
    using namespace strict_json;
    if (!object.is_object())
        return std::nullopt;
    Stream s;
    bool ok = readInt(object, "index", s.index) && readText(object, "codec_type", s.codecType)
        && readText(object, "codec_name", s.codecName) && readText(object, "start_time", s.startTime)
        && readText(object, "duration", s.duration) && readInt(object, "width", s.width)
        && readInt(object, "height", s.height) && readText(object, "color_transfer", s.colorTransfer)
        && readText(object, "color_primaries", s.colorPrimaries) && readText(object, "pix_fmt", s.pixFmt)
        && readText(object, "nb_frames", s.nbFrames) && readText(object, "avg_frame_rate", s.avgFrameRate)
        && readText(object, "r_frame_rate", s.rFrameRate) && readText(object, "sample_rate", s.sampleRate)
        && readInt(object, "channels", s.channels);
    if (!ok)
        return std::nullopt;
    if (const Json* tags = member(object, "tags"); tags && !readTextMap(*tags, s.tags))
        return std::nullopt;
    if (const Json* disposition = member(object, "disposition")) {
        if (!disposition->is_object() || !readInt(*disposition, "attached_pic", s.attachedPic))
            return std::nullopt;
        s.hasDisposition = true;
    }
    return s;
}

// Chapters are read field by field; a bad field only blanks itself.
std::optional<MediaChapter> decodeChapter(const Json& object)
{
    if (!object.is_object())
        return std::nullopt;
    auto text = [&](std::string_view key) -> std::optional<std::string> {
        auto it = object.find(key);
        if (it == object.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    MediaChapter chapter{text("start_time"), text("end_time"), std::nullopt};
    if (auto tags = object.find("tags"); tags != object.end()) {
        std::map<std::string, std::string> map;
        if (readTextMap(*tags, map)) {
            if (auto title = map.find("title"); title != map.end())
                chapter.title = title->second;
        }
    }
    return chapter;
}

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
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty() || digits.front() == '-')
            return std::nullopt;
    }
    return parseIntWhole(digits);
}

MediaStreamDetails streamDetails(const Stream& s)
{
    return {s.codecName, s.width, s.height, s.pixFmt, s.avgFrameRate, s.rFrameRate, s.sampleRate, s.channels};
}

bool isHDR(const Stream& video)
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

bool isCLocaleSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

MediaProbeError MediaProbeError::ffprobeFailed(std::int32_t exitCode, std::string stderrText)
{
    return MediaProbeError{Kind::ffprobeFailed, exitCode, std::move(stderrText)};
}

std::string MediaProbeError::userMessage() const
{
    switch (kind) {
    case Kind::ffprobeFailed: {
        bool blank = true;
        for (char c : stderrText)
            blank = blank && isCLocaleSpace(c);
        if (!blank)
            return stderrText;
        return "ffprobe failed with exit code " + formatInt(exitCode);
    }
    case Kind::unparseableOutput:
        return "unparseable ffprobe output";
    case Kind::outputTooLarge:
        return "probe output too large to parse";
    case Kind::timedOut:
        return "ffprobe timed out";
    case Kind::cancelled:
        return {};
    case Kind::notRegularFile:
        return "This is not a regular file, so it cannot be read as media.";
    }
    return {};
}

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
    using namespace strict_json;
    if (!json.is_object())
        return std::nullopt;
    std::optional<std::int64_t> index;
    std::optional<std::string> kind;
    std::optional<bool> attached;
    MediaTrack track;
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
    auto read = [](const std::optional<std::string>& text) {
        return text ? parseTimecodeSeconds(*text) : std::nullopt;
    };
    double start = read(trim.start).value_or(0);
    double end = std::min(read(trim.end).value_or(total), total);
    double length = end - start;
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
    return policy == MediaInputPolicy::transcription && stderrText.find("not on whitelist") != std::string_view::npos;
}

namespace MediaProbe {

std::vector<std::string> arguments(const std::filesystem::path& source, bool includeChapters, MediaInputPolicy policy)
{
    std::vector<std::string> args{"-v", "error", "-print_format", "json", "-show_format", "-show_streams"};
    if (includeChapters)
        args.push_back("-show_chapters");
    for (auto& a : ffprobeArguments(policy))
        args.push_back(std::move(a));
    args.push_back(toolPathArgument(source));
    return args;
}

std::optional<double> readNumberText(std::string_view text)
{
    return parseDoubleWhole(text); // refuses leading blanks itself
}

std::optional<double> readFiniteNumberText(const std::optional<std::string>& text)
{
    auto value = text ? readNumberText(*text) : std::nullopt;
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

std::expected<MediaInfo, MediaProbeError> decode(std::string_view data)
{
    using namespace strict_json;
    const auto unparseable = std::unexpected(MediaProbeError::of(MediaProbeError::Kind::unparseableOutput));
    Json root = parseBoundedOrderedJson(data, kOutputJsonLimits).value_or(Json(Json::value_t::discarded));
    if (root.is_discarded() || !root.is_object())
        return unparseable;

    std::vector<Stream> streams;
    if (const Json* list = member(root, "streams")) {
        if (!list->is_array())
            return unparseable;
        for (const auto& item : *list) {
            auto stream = decodeStream(item);
            if (!stream)
                return unparseable;
            streams.push_back(std::move(*stream));
        }
    }

    std::optional<std::string> formatName, formatStart, formatDuration;
    MediaDescription description;
    if (const Json* format = member(root, "format")) {
        if (!format->is_object() || !readText(*format, "format_name", formatName)
            || !readText(*format, "start_time", formatStart) || !readText(*format, "duration", formatDuration)
            || !readText(*format, "format_long_name", description.containerLongName)
            || !readText(*format, "size", description.sizeText) || !readText(*format, "bit_rate", description.bitRateText))
            return unparseable;
        description.durationText = formatDuration;
    }

    std::vector<MediaChapter> chapters;
    if (const Json* list = member(root, "chapters")) {
        if (!list->is_array())
            return unparseable;
        for (const auto& item : *list) {
            auto chapter = decodeChapter(item);
            if (!chapter)
                return unparseable;
            chapters.push_back(std::move(*chapter));
        }
    }

    const Stream* video = nullptr;
    const Stream* audio = nullptr;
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
    info.container = formatName;
    info.timelineStart = readFiniteNumberText(formatStart);
    info.durationSeconds = finiteNonNegativeSeconds(formatDuration);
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
    info.chapters = std::move(chapters);
    info.description = std::move(description);
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const Stream& s = streams[i];
        if (s.codecType == "video")
            info.videoCodecs.push_back(s.codecName);
        info.tracks.push_back(MediaTrack{s.index.value_or(static_cast<std::int64_t>(i)),
                                         s.codecType.value_or("unknown"), s.codecName, s.tag("title"),
                                         s.tag("language"), s.isAttachedPicture()});
    }
    return info;
}

namespace {

std::expected<MediaInfo, MediaProbeError> runProbe(const std::filesystem::path& source,
                                                   const std::filesystem::path& ffprobe,
                                                   const platform::CancelToken& cancel,
                                                   std::optional<double> timeoutSeconds,
                                                   std::vector<std::string> args)
{
    // Never opened here: stat does not block on a FIFO, and a missing file is ffprobe's to report.
    if (auto st = platform::statAt(AT_FDCWD, source.string(), 0); st && !S_ISREG(st->st_mode))
        return std::unexpected(MediaProbeError::of(MediaProbeError::Kind::notRegularFile));
    ProcessRunner runner(cancel);
    auto run = runner.runCapturing(ffprobe, std::move(args), {.timeoutSeconds = timeoutSeconds, .captureOutput = true});
    if (!run)
        return std::unexpected(MediaProbeError::ffprobeFailed(-1, run.error().message()));
    // A time-out also cancels the child, so it is tested first.
    if (run->timedOut)
        return std::unexpected(MediaProbeError::of(MediaProbeError::Kind::timedOut));
    if (run->wasCancelled)
        return std::unexpected(MediaProbeError::of(MediaProbeError::Kind::cancelled));
    if (run->exitCode != 0)
        return std::unexpected(MediaProbeError::ffprobeFailed(run->exitCode, run->stderrTail));
    if (run->stdoutOverflowed)
        return std::unexpected(MediaProbeError::of(MediaProbeError::Kind::outputTooLarge));
    return decode(run->stdoutData.value_or(""));
}

} // namespace

std::expected<MediaInfo, MediaProbeError> probeCancellable(const std::filesystem::path& source,
                                                           const std::filesystem::path& ffprobe,
                                                           const platform::CancelToken& cancel,
                                                           std::optional<double> timeoutSeconds, bool includeChapters,
                                                           MediaInputPolicy policy)
{
    return runProbe(source, ffprobe, cancel, timeoutSeconds, arguments(source, includeChapters, policy));
}

std::vector<std::string> localFilesArguments(const std::filesystem::path& source, bool includeChapters)
{
    auto args = arguments(source, includeChapters, MediaInputPolicy::unrestricted);
    // Input options go before the input, which comes last.
    args.insert(args.end() - 1, {"-protocol_whitelist", std::string(kLocalFilesProtocolWhitelist)});
    return args;
}

std::expected<MediaInfo, MediaProbeError> probeLocalFilesCancellable(const std::filesystem::path& source,
                                                                     const std::filesystem::path& ffprobe,
                                                                     const platform::CancelToken& cancel,
                                                                     std::optional<double> timeoutSeconds,
                                                                     bool includeChapters)
{
    return runProbe(source, ffprobe, cancel, timeoutSeconds, localFilesArguments(source, includeChapters));
}

} // namespace MediaProbe

} // namespace kestrova::engine
