/*
 * Builds the argument lists for ffmpeg (MP4, WebM, and the two GIF passes: palette generation then
 * palette use) and for gifsicle from a job's options. Every ffmpeg list starts with inputPrefix:
 * global flags, then the trim or nothing, then hardware decoding and the inputs. Mapping and
 * filters, codec settings, progress and the output path follow, with the output last. When kept
 * ranges are given, keptRangesGraph splits the first video stream (and the first audio stream),
 * trims each range and concatenates the pieces into the [jv] and [ja] links. In that case the
 * input trim is left out, because the graph does all the cutting. Unmeetable preconditions are
 * thrown as std::invalid_argument, not returned.
 */
#include "converter_engine/ffmpeg_command_builder.h"

#include "converter_engine/ffmpeg_command_builder_internal.h"
#include "kestrova_base/text/number_text.h"
#include "converter_engine/tool_path_argument.h"
#include "converter_engine/timecode.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kestrova::engine::FFmpegCommandBuilder {

namespace {

using detail::append;
using detail::appendProgress;

// Drops every chapter from the output; used whenever the output is trimmed or joined.
constexpr std::string_view kNoChapters[] = {"-map_chapters", "-1"};

void appendNoChapters(ArgumentList& list)
{
    list.insert(list.end(), std::begin(kNoChapters), std::end(kNoChapters));
}

void appendAAC(ArgumentList& list)
{
    // Re-encodes audio as AAC at 128 kbit/s, the MP4 fallback wherever audio cannot be copied.
    append(list, {"-c:a", "aac", "-b:a", "128k"});
}

bool hasKeptRanges(const KeptRanges& keptRanges)
{
    return keptRanges.has_value();
}

// Base group, the trim when no join replaces it, hardware decoding for AV1 sources, the input.
ArgumentList inputPrefix(const std::filesystem::path& input, const ConversionOptions& options,
                         const KeptRanges& keptRanges, const std::optional<std::string>& sourceVideoCodec,
                         const std::filesystem::path* secondInput = nullptr)
{
    // -y overwrites the output, -nostdin stops ffmpeg from reading the console, and -v error keeps
    // only errors on stderr.
    ArgumentList list{"-y", "-nostdin", "-v", "error"};
    // The trim sits before -i, so it acts as an input option. With kept ranges the graph alone
    // cuts, using times on the source's own timeline.
    if (!hasKeptRanges(keptRanges))
        append(list, trimArguments(options.trim));
    detail::appendHardwareDecoding(list, sourceVideoCodec);
    append(list, {"-i", toolPathArgument(input)});
    // The second input is the GIF palette; it becomes input 1, which the paletteuse graph reads as
    // [1:v].
    if (secondInput)
        append(list, {"-i", toolPathArgument(*secondInput)});
    return list;
}

// Callers check hasKeptRanges first; an empty optional must never reach this.
const std::vector<Trim>& rangesOf(const KeptRanges& keptRanges)
{
    return *keptRanges;
}

// Stream selection and filters shared by MP4 and WebM. `videoChainEnd` ends the video
// chain (the hardware upload of a VA-API encode).
void appendVideoMapping(ArgumentList& list, const ConversionOptions& options, AudioPlan audioPlan,
                        const KeptRanges& keptRanges, std::string_view videoChainEnd)
{
    const bool withAudio = audioPlan.mode != AudioPlan::Mode::none;
    // Kept ranges only change the chain for GIF, so MP4 and WebM pass none. Example: a chain
    // "fps=30" with the VA-API end becomes "fps=30,format=nv12,hwupload"; with no chain the end
    // stands alone.
    std::optional<std::string> chain = videoFilterChain(options, std::nullopt);
    if (!videoChainEnd.empty()) {
        if (chain)
            *chain += ",";
        else
            chain.emplace();
        *chain += videoChainEnd;
    }
    if (!hasKeptRanges(keptRanges)) {
        // The capital V picks the first video stream that is not an attached picture such as cover
        // art.
        append(list, {"-map", "0:V:0"});
        if (withAudio)
            append(list, {"-map", "0:a:0"});
        append(list, {"-map_metadata", "0"});
        if (!options.trim.isEmpty())
            appendNoChapters(list);
        if (chain)
            append(list, {"-vf", *chain});
        return;
    }
    // The join graph ends in [jv]; the chain then runs from [jv] to [outv], and "null" passes
    // frames unchanged when there are no filters, because every link in a filtergraph needs a
    // filter.
    std::string graph = keptRangesGraph(rangesOf(keptRanges), withAudio);
    graph += ";[jv]";
    graph += chain.value_or("null");
    graph += "[outv]";
    append(list, {"-filter_complex", graph, "-map", "[outv]"});
    if (withAudio)
        append(list, {"-map", "[ja]"});
    append(list, {"-map_metadata", "0"});
    appendNoChapters(list);
}

// An explicit -t, set to the summed kept length, is added only when a frame rate is set, and only
// if outputDurationText can compute that length.
void appendDurationLimit(ArgumentList& list, const ConversionOptions& options, const KeptRanges& keptRanges)
{
    if (!options.fps)
        return;
    if (std::optional<std::string> duration = outputDurationText(options.trim, keptRanges))
        append(list, {"-t", *duration});
}

// The start and end seconds of a range the graph can cut, or a thrown precondition.
std::pair<double, double> graphRange(const Trim& range)
{
    // A range used in a join needs both bounds; a missing one throws rather than producing a
    // partial graph.
    if (!range.start || !range.end)
        throw std::invalid_argument("a kept range needs a start and an end");
    const std::optional<double> start = parseTimecodeSeconds(*range.start);
    const std::optional<double> end = parseTimecodeSeconds(*range.end);
    // Unparsable, infinite or negative times throw, so the graph never receives a bound it cannot
    // read.
    if (!start || !end || !std::isfinite(*start) || !std::isfinite(*end) || *start < 0 || *end < 0)
        throw std::invalid_argument("a kept range has an unreadable time");
    return {*start, *end};
}

// Six decimals give microsecond precision, e.g. 1.5 becomes "1.500000".
std::string seconds6(double value)
{
    return base::formatFixed(value, 6);
}

} // namespace

ArgumentList trimArguments(const Trim& trim)
{
    // ffmpeg gets our reading of the text, never the text: it refuses "60:10", which the time
    // grammar accepts, and reads other texts differently. Jobs refuse an unreadable bound before
    // any command is built; here it is left out.
    ArgumentList list;
    // An unreadable, infinite or negative bound becomes no value and is simply left out, so a trim
    // with a good start and an unreadable end yields only -ss.
    const auto secondsOf = [](const std::optional<std::string>& text) -> std::optional<std::string> {
        const std::optional<double> seconds = text ? parseTimecodeSeconds(*text) : std::nullopt;
        if (!seconds || !std::isfinite(*seconds) || *seconds < 0)
            return std::nullopt;
        return seconds6(*seconds);
    };
    // Example: a start read as 90 seconds gives "-ss 90.000000". Both options land before -i
    // through inputPrefix.
    if (auto start = secondsOf(trim.start))
        append(list, {"-ss", *start});
    if (auto end = secondsOf(trim.end))
        append(list, {"-to", *end});
    return list;
}

std::optional<std::string> videoFilterChain(const ConversionOptions& options, const KeptRanges& keptRanges)
{
    // GIF always gets an fps filter, 10 unless the options set one, and a trim=duration cap when
    // the kept length can be computed; other formats get fps only when it is set.
    const bool gif = options.format.isGif();
    std::vector<std::string> filters;
    if (std::optional<std::string> scale = options.scale.scaleFilter(!gif))
        filters.push_back(std::move(*scale));
    if (gif) {
        filters.push_back("fps=" + base::formatInt(options.fps.value_or(10)));
        if (std::optional<std::string> duration = outputDurationText(options.trim, keptRanges))
            filters.push_back("trim=duration=" + *duration);
    } else if (options.fps) {
        filters.push_back("fps=" + base::formatInt(*options.fps));
    }
    if (filters.empty())
        return std::nullopt;
    std::string chain;
    // Filters are joined by commas in order: scale, fps, trim, e.g.
    // "fps=10,trim=duration=4.000000000".
    for (const std::string& filter : filters) {
        if (!chain.empty())
            chain += ",";
        chain += filter;
    }
    return chain;
}

// Sums the kept lengths: the ranges 2–5 s and 10–12.5 s give 5.5, returned as "5.500000000". A
// missing start counts as 0. A missing end, an unreadable bound, an end not past its start, or a
// non-finite or zero sum all give no value.
std::optional<std::string> outputDurationText(const Trim& trim, const KeptRanges& keptRanges)
{
    std::vector<Trim> single;
    if (!keptRanges) {
        if (!trim.end)
            return std::nullopt;
        single.push_back(trim);
    }
    const std::vector<Trim>& ranges = keptRanges ? *keptRanges : single;
    double sum = 0;
    for (const Trim& range : ranges) {
        if (!range.end)
            return std::nullopt;
        const std::optional<double> end = parseTimecodeSeconds(*range.end);
        if (!end)
            return std::nullopt;
        double start = 0;
        if (range.start) {
            const std::optional<double> parsed = parseTimecodeSeconds(*range.start);
            if (!parsed)
                return std::nullopt;
            start = *parsed;
        }
        if (!(*end > start))
            return std::nullopt;
        sum += *end - start;
    }
    if (!std::isfinite(sum) || !(sum > 0))
        return std::nullopt;
    return base::formatFixed(sum, 9);
}

std::string keptRangesGraph(std::span<const Trim> ranges, bool withAudio)
{
    // Both the empty case and more than kMaxKeptRanges ranges are refused before any text is
    // built.
    if (ranges.empty() || ranges.size() > kMaxKeptRanges)
        throw std::invalid_argument("a join needs 1 to 500 kept ranges");
    std::vector<std::pair<double, double>> times;
    times.reserve(ranges.size());
    for (const Trim& range : ranges)
        times.push_back(graphRange(range));

    const std::string count = base::formatInt(static_cast<std::int64_t>(times.size()));
    // For two ranges this begins "[0:V:0]split=2[vs0][vs1]", one copy of the video per range.
    std::string graph = "[0:V:0]split=" + count;
    for (std::size_t k = 0; k < times.size(); ++k)
        graph += "[vs" + base::formatInt(static_cast<std::int64_t>(k)) + "]";
    if (withAudio) {
        // aresample with async=1 and first_pts=0 fills timing gaps and starts audio at 0, and apad
        // pads the audio up to the last range's end. Each piece of the asplit feeds one atrim.
        graph += ";[0:a:0]aresample=async=1:first_pts=0,apad=whole_dur=" + seconds6(times.back().second) +
                 ",asplit=" + count;
        for (std::size_t k = 0; k < times.size(); ++k)
            graph += "[as" + base::formatInt(static_cast<std::int64_t>(k)) + "]";
    }
    for (std::size_t k = 0; k < times.size(); ++k) {
        const std::string index = base::formatInt(static_cast<std::int64_t>(k));
        const std::string bounds = "start=" + seconds6(times[k].first) + ":end=" + seconds6(times[k].second);
        // setpts=PTS-STARTPTS restarts each piece at 0, so concat joins the pieces end to end. The
        // audio uses the same bounds text, so both streams cut at identical times.
        graph += ";[vs" + index + "]trim=" + bounds + ",setpts=PTS-STARTPTS[v" + index + "]";
        if (withAudio)
            graph += ";[as" + index + "]atrim=" + bounds + ",asetpts=PTS-STARTPTS[a" + index + "]";
    }
    graph += ";";
    // concat takes its inputs segment by segment, interleaved per segment, e.g. [v0][a0][v1][a1].
    // Its n, v and a counts must match those links.
    for (std::size_t k = 0; k < times.size(); ++k) {
        const std::string index = base::formatInt(static_cast<std::int64_t>(k));
        graph += "[v" + index + "]";
        if (withAudio)
            graph += "[a" + index + "]";
    }
    graph += "concat=n=" + count + ":v=1:a=" + (withAudio ? "1" : "0") + "[jv]";
    if (withAudio)
        graph += "[ja]";
    return graph;
}

ArgumentList mp4Arguments(const Mp4Encode& encode)
{
    // The binding order must follow Mp4Encode's member order.
    const auto& [input, output, options, audioPlan, keptRanges, sourceVideoCodec, vaapiDevice] = encode;
    const std::optional<VideoCodec> codec = options.format.videoCodec();
    if (options.format.kind() != OutputFormat::Kind::mp4 || !codec || *codec == VideoCodec::vp9)
        throw std::invalid_argument("an MP4 encode needs an MP4 format without VP9");
    // VA-API is used only for the h264VT codec with a device given; otherwise the codec's own
    // encoder name is used.
    const bool vaapi = *codec == VideoCodec::h264VT && vaapiDevice.has_value();

    ArgumentList list;
    // -vaapi_device is a global option, so it goes before everything inputPrefix adds.
    if (vaapi)
        append(list, {"-vaapi_device", *vaapiDevice});
    append(list, inputPrefix(input, options, keptRanges, sourceVideoCodec));
    appendVideoMapping(list, options, audioPlan, keptRanges, vaapi ? "format=nv12,hwupload" : "");

    const std::string quality = base::formatInt(options.crf.value_or(defaultQuality(*codec)));
    switch (*codec) {
    case VideoCodec::h264:
    case VideoCodec::h265:
        append(list, {"-c:v", rawValue(*codec), "-preset", options.preset, "-crf", quality});
        append(list, {"-pix_fmt", "yuv420p"});
        break;
    case VideoCodec::av1:
        append(list, {"-c:v", "libsvtav1", "-preset", "8", "-crf", quality, "-pix_fmt", "yuv420p"});
        break;
    case VideoCodec::h264VT:
    case VideoCodec::hevcVT:
        if (vaapi) {
            // VA-API's constant QP runs the other way round: 0 is the best quality.
            const int q = options.crf.value_or(defaultQuality(*codec));
            // Maps quality 0–100 onto QP 51–2 with integer division: q=100 gives (4900+50)/100=49,
            // so QP 2; q=50 gives 25, so QP 26; q=0 gives QP 51.
            append(list, {"-c:v", "h264_vaapi", "-rc_mode", "CQP", "-qp", base::formatInt(51 - (49 * q + 50) / 100)});
        } else {
            append(list, {"-c:v", rawValue(*codec), "-q:v", quality, "-pix_fmt", "yuv420p"});
        }
        break;
    case VideoCodec::vp9:
        break;
    }
    // The hvc1 tag marks HEVC in MP4 so that Apple players accept the file.
    if (rawValue(*codec) == "libx265" || rawValue(*codec) == "hevc_videotoolbox")
        append(list, {"-tag:v", "hvc1"});

    const AudioPlan::Mode mode = audioPlan.mode;
    // With a join or a start trim, audio is never copied: it is either dropped or re-encoded as
    // AAC.
    if (hasKeptRanges(keptRanges) || options.trim.start) {
        if (mode == AudioPlan::Mode::none)
            append(list, {"-an"});
        else
            appendAAC(list);
    } else if (options.trim.end && mode == AudioPlan::Mode::copy) {
        // Copied audio would run to the next packet boundary past the cut.
        appendAAC(list);
    } else if (mode == AudioPlan::Mode::none) {
        append(list, {"-an"});
    } else if (mode == AudioPlan::Mode::copy) {
        append(list, {"-c:a", "copy"});
    } else {
        appendAAC(list);
    }

    // +faststart moves the index to the front of the file once writing ends, so playback can begin
    // before the whole file is read.
    append(list, {"-movflags", "+faststart"});
    appendDurationLimit(list, options, keptRanges);
    appendProgress(list);
    list.push_back(toolPathArgument(output));
    return list;
}

ArgumentList webmArguments(const std::filesystem::path& input, const std::filesystem::path& output,
                           const ConversionOptions& options, AudioPlan audioPlan, const KeptRanges& keptRanges,
                           const std::optional<std::string>& sourceVideoCodec)
{
    // Only the VP9 WebM format is accepted; anything else throws.
    if (options.format != OutputFormat::webm(VideoCodec::vp9))
        throw std::invalid_argument("a WebM encode needs VP9");
    ArgumentList list = inputPrefix(input, options, keptRanges, sourceVideoCodec);
    appendVideoMapping(list, options, audioPlan, keptRanges, "");
    // With libvpx-vp9, -b:v 0 together with -crf selects pure constant-quality mode.
    append(list, {"-c:v", "libvpx-vp9", "-deadline", "good", "-cpu-used", "4", "-row-mt", "1", "-crf",
                  base::formatInt(options.crf.value_or(defaultQuality(VideoCodec::vp9))), "-b:v", "0", "-pix_fmt",
                  "yuv420p"});
    // WebM holds no AAC, so even copyable audio becomes Opus.
    if (audioPlan.mode != AudioPlan::Mode::none)
        append(list, {"-c:a", "libopus", "-b:a", "128k"});
    else
        append(list, {"-an"});
    appendDurationLimit(list, options, keptRanges);
    appendProgress(list);
    list.push_back(toolPathArgument(output));
    return list;
}

ArgumentList paletteArguments(const std::filesystem::path& input, const std::filesystem::path& palette,
                              const ConversionOptions& options, const KeptRanges& keptRanges,
                              const std::optional<std::string>& sourceVideoCodec)
{
    ArgumentList list = inputPrefix(input, options, keptRanges, sourceVideoCodec);
    const std::optional<std::string> chain = videoFilterChain(options, keptRanges);
    // The palette is computed after the same chain that paletteuse applies, so the palette matches
    // the scaled, rate-changed frames.
    const std::string generate = chain ? *chain + ",palettegen=stats_mode=full" : "palettegen=stats_mode=full";
    if (!hasKeptRanges(keptRanges)) {
        append(list, {"-map", "0:V:0", "-vf", generate});
    } else {
        append(list, {"-filter_complex", keptRangesGraph(rangesOf(keptRanges), false) + ";[jv]" + generate +
                                             "[palette]",
                      "-map", "[palette]"});
    }
    // -update 1 writes the single palette image to the given file, with no numbered file pattern.
    append(list, {"-update", "1"});
    appendProgress(list);
    list.push_back(toolPathArgument(palette));
    return list;
}

ArgumentList paletteUseArguments(const std::filesystem::path& input, const std::filesystem::path& palette,
                                 const std::filesystem::path& output, const ConversionOptions& options,
                                 const KeptRanges& keptRanges,
                                 const std::optional<std::string>& sourceVideoCodec)
{
    // The palette is passed as the second input here.
    ArgumentList list = inputPrefix(input, options, keptRanges, sourceVideoCodec, &palette);
    // The dither name lands inside a filter graph: a plain name only, so no stored value can add filters.
    const bool plainName = !options.dither.empty() &&
                           std::all_of(options.dither.begin(), options.dither.end(), [](char c) {
                               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
                           });
    // Checked before any graph text is built, so a refused name never reaches ffmpeg.
    if (!plainName)
        throw std::invalid_argument("a GIF dither must be a plain algorithm name");
    const std::string use = "paletteuse=dither=" + options.dither + ":diff_mode=rectangle";
    const std::optional<std::string> chain = videoFilterChain(options, keptRanges);
    std::string graph;
    if (!hasKeptRanges(keptRanges)) {
        // Example with no chain: "[0:V:0][1:v]paletteuse=dither=bayer:diff_mode=rectangle".
        graph = chain ? "[0:V:0]" + *chain + "[s]; [s][1:v]" + use : "[0:V:0][1:v]" + use;
    } else {
        // The "null" filter gives [s] a filter to come from even when there is no chain.
        graph = keptRangesGraph(rangesOf(keptRanges), false) + ";[jv]" + (chain ? *chain + "," : "") +
                "null[s];[s][1:v]" + use;
    }
    append(list, {"-filter_complex", graph});
    appendProgress(list);
    list.push_back(toolPathArgument(output));
    return list;
}

ArgumentList gifsicleArguments(const std::filesystem::path& input, const std::filesystem::path& output,
                               const ConversionOptions& options)
{
    ArgumentList list;
    // A set level becomes "--lossy=N", the default level becomes a bare "--lossy", and off adds
    // nothing.
    switch (options.lossy.kind()) {
    case GifLossy::Kind::level:
        list.push_back("--lossy=" + base::formatInt(options.lossy.value()));
        break;
    case GifLossy::Kind::defaultLevel:
        list.push_back("--lossy");
        break;
    case GifLossy::Kind::off:
        break;
    }
    // -O3 asks gifsicle for its strongest optimisation. The output option comes before the input
    // file.
    append(list, {"-O3", "-o", toolPathArgument(output), toolPathArgument(input)});
    return list;
}

} // namespace kestrova::engine::FFmpegCommandBuilder
