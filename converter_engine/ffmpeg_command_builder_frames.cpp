// Frame export's analysis and extraction passes and the audio-extraction run.
#include "converter_engine/ffmpeg_command_builder.h"

#include "converter_engine/ffmpeg_command_builder_internal.h"
#include "converter_engine/media_probe.h"
#include "converter_engine/tool_path_argument.h"
#include "kestrova_base/text/number_text.h"

#include <algorithm>
#include <stdexcept>

namespace kestrova::engine::FFmpegCommandBuilder {

namespace {

using detail::append;
using detail::appendHardwareDecoding;
using detail::appendProgress;

// The options every frame-export command opens with: no reading of standard input, no banner or
// stats line, and the "info" log level, the level at which the showinfo filter writes its
// per-frame lines to standard error.
void appendFrameBase(ArgumentList& list)
{
    append(list, {"-nostdin", "-hide_banner", "-nostats", "-loglevel", "info"});
}

// ffmpeg's image2 muxer reads "%" in the pattern as a format directive.
std::string escapePercent(const std::string& text)
{
    // Each "%" is doubled, so a folder "a%b" becomes "a%%b" and the "%06d" appended after it stays
    // the pattern's only directive.
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        escaped += c;
        if (c == '%')
            escaped += '%';
    }
    return escaped;
}

// Microseconds as ffmpeg reads a time exactly: "-1.000250".
std::string microsecondsText(std::int64_t value)
{
    // Works on the magnitude so the sign is written once and the remainder is never negative:
    // -1000250 gives whole part "1" and remainder "250", padded to six digits, so the result is
    // "-1.000250".
    const std::int64_t magnitude = value < 0 ? -value : value;
    std::string digits = base::formatInt(magnitude % 1'000'000);
    return std::string(value < 0 ? "-" : "") + base::formatInt(magnitude / 1'000'000) + "." +
           std::string(6 - digits.size(), '0') + digits;
}

} // namespace

ArgumentList seekArguments(double startSeconds)
{
    // The negated comparison returns no seek for 0, for negatives and for NaN alike. With
    // -noaccurate_seek, decoding starts at the keyframe the seek lands on, and frames before the
    // start time are not discarded.
    if (!(startSeconds > 0))
        return {};
    return {"-noaccurate_seek", "-ss", base::formatFixed(startSeconds, 6)};
}

std::string trimEndPrefix(std::optional<double> endSeconds)
{
    // The trailing comma lets the caller put this straight in front of the next filter. With no
    // end, the chain starts at that filter.
    if (!endSeconds)
        return {};
    return "trim=end=" + base::formatFixed(*endSeconds, 6) + ",";
}

std::string boundedScaleFilter(int longestEdge, int otherSide)
{
    // When iw >= ih the width becomes min(edge, iw) and the height becomes `otherSide`. Otherwise
    // the two are swapped. min keeps a smaller source from being enlarged. A negative `otherSide`
    // is scale's keep-aspect value: -1 allows any size and -2 an even one. Example: a 1920x1080
    // source with edge 320 and -1 becomes 320x180.
    const std::string edge = base::formatInt(longestEdge);
    const std::string other = base::formatInt(otherSide);
    return "scale='if(gte(iw,ih),min(" + edge + ",iw)," + other + ")':'if(gte(iw,ih)," + other + ",min(" + edge +
           ",ih))'";
}

std::string selectExpression(std::size_t firstIndex, std::span<const std::int64_t> timestamps)
{
    std::string expression = "(";
    // The end is capped at 50 entries past firstIndex. A firstIndex at or beyond the array's end
    // runs no iteration and returns "()". Example: {100, 200} from 0 gives
    // "(eq(pts\,100)+eq(pts\,200))", which is nonzero exactly when pts equals one of them.
    const std::size_t end = std::min(timestamps.size(), firstIndex + kSelectBatchSize);
    for (std::size_t i = firstIndex; i < end; ++i) {
        if (i != firstIndex)
            expression += "+";
        expression += "eq(pts\\," + base::formatInt(timestamps[i]) + ")";
    }
    expression += ")";
    return expression;
}

std::vector<std::string> selectBatches(std::size_t firstIndex, std::size_t endIndex, std::size_t step,
                                       std::span<const std::int64_t> timestamps)
{
    // With a step of 0, i would never advance. Example: 120 timestamps with step 50 start batches
    // at 0, 50 and 100, holding 50, 50 and 20 entries.
    if (step == 0)
        throw std::invalid_argument("select batches need a step above 0");
    std::vector<std::string> batches;
    for (std::size_t i = firstIndex; i < endIndex; i += step)
        batches.push_back(selectExpression(i, timestamps));
    return batches;
}

// The seek and the hardware-decoding options come before -i, so they apply to the input. "V:0"
// maps the first video stream that is not an attached picture. The trim runs ahead of the scale,
// so frames past the window are dropped unscaled. Gray gives one byte per pixel on the pipe.
// Passthrough keeps every decoded frame with its own timestamp.
ArgumentList frameAnalysisArguments(const std::filesystem::path& input, double startSeconds,
                                    std::optional<double> endSeconds, int longestEdge,
                                    const std::optional<std::string>& sourceVideoCodec)
{
    ArgumentList list;
    appendFrameBase(list);
    append(list, seekArguments(startSeconds));
    appendHardwareDecoding(list, sourceVideoCodec);
    append(list, {"-i", toolPathArgument(input), "-an", "-sn", "-dn", "-map", "0:V:0"});
    append(list, {"-vf", trimEndPrefix(endSeconds) + boundedScaleFilter(longestEdge, -1) +
                             ":flags=area,format=gray,showinfo"});
    append(list, {"-fps_mode", "passthrough", "-f", "rawvideo", "pipe:1"});
    return list;
}

ArgumentList frameAnalysisRangeArguments(const FrameAnalysisRange& range)
{
    ArgumentList list;
    appendFrameBase(list);
    if (range.decoderThreads > 0)
        append(list, {"-threads", base::formatInt(range.decoderThreads)});
    // A later range seeks to its own keyframe, and -itsoffset shifts its timestamps so they match
    // the whole pass's. The first range reuses the whole pass's seek in seconds.
    if (range.seekMicroseconds)
        append(list, {"-noaccurate_seek", "-ss", microsecondsText(*range.seekMicroseconds), "-itsoffset",
                      microsecondsText(range.offsetMicroseconds)});
    else
        append(list, seekArguments(range.startSeconds));
    appendHardwareDecoding(list, range.sourceVideoCodec);
    append(list, {"-i", toolPathArgument(range.input), "-an", "-sn", "-dn", "-map", "0:V:0"});
    std::string cut;
    // Builds "trim=start_pts=A:end_pts=B," with only the bounds present, in the stream's time
    // base. end_pts is the first timestamp dropped. Example: only a startPts of 15360 gives
    // "trim=start_pts=15360,".
    if (range.startPts || range.endPts) {
        cut = "trim=";
        if (range.startPts)
            cut += "start_pts=" + base::formatInt(*range.startPts);
        if (range.endPts)
            cut += std::string(range.startPts ? ":" : "") + "end_pts=" + base::formatInt(*range.endPts);
        cut += ",";
    }
    append(list, {"-vf", trimEndPrefix(range.endSeconds) + cut + boundedScaleFilter(range.longestEdge, -1) +
                             ":flags=area,format=gray,showinfo"});
    append(list, {"-fps_mode", "passthrough", "-f", "rawvideo", "pipe:1"});
    return list;
}

ArgumentList frameExtractionArguments(const FrameExtraction& extraction)
{
    const std::span<const std::int64_t> timestamps = extraction.timestamps;
    if (timestamps.empty())
        throw std::invalid_argument("frame extraction needs at least one timestamp");

    const bool png = extraction.png;
    // Lanczos scaling to an even other side. For JPEG the output is set to BT.601 full range,
    // while PNG keeps the scaler's defaults.
    std::string picture = boundedScaleFilter(extraction.longestEdge, -2) + ":flags=lanczos";
    if (!png)
        picture += ":out_color_matrix=bt601:out_range=pc";
    std::string select;
    // The batches are summed with "+". Example: 120 timestamps become (50 terms)+(50 terms)+(20
    // terms).
    for (const std::string& batch : selectBatches(0, timestamps.size(), kSelectBatchSize, timestamps)) {
        if (!select.empty())
            select += "+";
        select += batch;
    }
    // split feeds two branches. [frames] carries the selected, scaled stills, with showinfo
    // logging each one. [progress] carries every frame, unfiltered, to the null output.
    const std::string graph = "[0:V:0]" + trimEndPrefix(extraction.endSeconds) + "split[a][b];" + "[a]select='" +
                              select + "'," + picture + ",showinfo[frames];" + "[b]null[progress]";
    // Files are numbered 000001 upward, following "-start_number 1".
    const std::string pattern =
        escapePercent(toolPathArgument(extraction.outputFolder)) + "/%06d." + (png ? "png" : "jpg");

    ArgumentList list;
    appendFrameBase(list);
    appendProgress(list);
    append(list, seekArguments(extraction.startSeconds));
    appendHardwareDecoding(list, extraction.sourceVideoCodec);
    append(list, {"-i", toolPathArgument(extraction.input), "-filter_complex", graph, "-map", "[frames]",
                  "-fps_mode", "passthrough"});
    if (png)
        append(list, {"-c:v", "png"});
    else
        append(list, {"-c:v", "mjpeg", "-q:v", "5"});
    append(list, {"-f", "image2", "-start_number", "1", pattern});
    append(list, {"-map", "[progress]", "-f", "null", "-"});
    return list;
}

ArgumentList frameSeekExtractionArguments(const FrameSeekExtraction& extraction)
{
    if (extraction.inputs.empty())
        throw std::invalid_argument("a seeking frame extraction needs at least one input");
    const bool png = extraction.png;
    std::string picture = boundedScaleFilter(extraction.longestEdge, -2) + ":flags=lanczos";
    if (!png)
        picture += ":out_color_matrix=bt601:out_range=pc";
    const std::string pattern =
        escapePercent(toolPathArgument(extraction.outputFolder)) + "/%06d." + (png ? "png" : "jpg");
    const auto microseconds = microsecondsText;

    ArgumentList list;
    appendFrameBase(list);
    appendProgress(list);
    std::string graph;
    std::string joined;
    for (std::size_t i = 0; i < extraction.inputs.size(); ++i) {
        const FrameSeekInput& input = extraction.inputs[i];
        // At most 50 timestamps per input, so a single selectExpression from index 0 covers all of
        // them.
        if (input.timestamps.empty() || input.timestamps.size() > kSelectBatchSize)
            throw std::invalid_argument("a seeking frame extraction input needs 1 to 50 timestamps");
        // Each input opens the same file at its own seek and offset. These options precede that
        // input's -i, so they apply to it alone.
        append(list, {"-threads", base::formatInt(extraction.decoderThreads), "-noaccurate_seek", "-ss",
                      microseconds(input.seekMicroseconds), "-itsoffset", microseconds(input.offsetMicroseconds)});
        appendHardwareDecoding(list, extraction.sourceVideoCodec);
        append(list, {"-i", toolPathArgument(extraction.input)});
        const std::string label = "[s" + base::formatInt(std::int64_t(i)) + "]";
        // The trim ends each input just after its last wanted frame, +1 because end_pts is
        // exclusive. Example: timestamps {1000, 2000} give start_pts=1000:end_pts=2001, so
        // decoding of that input stops there.
        graph += "[" + base::formatInt(std::int64_t(i)) + ":V:0]trim=start_pts=" + base::formatInt(input.timestamps.front()) +
                 ":end_pts=" + base::formatInt(input.timestamps.back() + 1) + ",select='" +
                 selectExpression(0, input.timestamps) + "'" + label + ";";
        joined += label;
    }
    // interleave merges the inputs' selected frames in timestamp order. settb then sets the
    // analysis's time base before the shared scale and showinfo.
    graph += joined + "interleave=nb_inputs=" + base::formatInt(std::int64_t(extraction.inputs.size())) +
             ",settb=expr=" + extraction.timeBase + "," + picture + ",showinfo[frames]";
    append(list, {"-filter_complex", graph, "-map", "[frames]", "-fps_mode", "passthrough"});
    if (png)
        append(list, {"-c:v", "png"});
    else
        append(list, {"-c:v", "mjpeg", "-q:v", "5"});
    // Numbering runs on across all inputs in interleave order, starting from the first input's
    // firstNumber.
    append(list, {"-f", "image2", "-start_number", base::formatInt(extraction.inputs.front().firstNumber), pattern});
    return list;
}

ArgumentList audioExtractionArguments(const std::filesystem::path& input, const std::filesystem::path& output,
                                      const AudioExtractionOptions& options, bool restrictedInput)
{
    // -y overwrites an existing output. At "error" verbosity, only errors reach standard error.
    ArgumentList list{"-y", "-nostdin", "-v", "error"};
    // Placed before -i, so the trim's -ss and -to act as input options.
    append(list, trimArguments(options.trim));
    if (restrictedInput)
        append(list, {"-format_whitelist", kTranscriptionFormatWhitelist, "-protocol_whitelist",
                      kTranscriptionProtocolWhitelist});
    // No video, only the first audio stream, with global metadata copied from input 0.
    append(list, {"-i", toolPathArgument(input), "-vn", "-map", "0:a:0", "-map_metadata", "0"});
    // A trimmed extract drops the chapters, whose times would be those of the untrimmed source.
    if (!options.trim.isEmpty())
        append(list, {"-map_chapters", "-1"});
    if (options.sampleRate)
        append(list, {"-ar", base::formatInt(*options.sampleRate)});
    if (options.channels)
        append(list, {"-ac", base::formatInt(*options.channels)});
    append(list, {"-c:a", ffmpegCodecName(options.codec)});
    switch (options.codec) {
    case AudioExtractionCodec::flac:
        // FLAC gets 16-bit samples.
        append(list, {"-sample_fmt", "s16"});
        break;
    case AudioExtractionCodec::aac:
        // The bitrate is written in kbps, e.g. 128 becomes "128k". +faststart is the mp4/mov
        // muxer's flag that moves the index to the file's start.
        append(list, {"-b:a", base::formatInt(options.bitrateKbps) + "k", "-movflags", "+faststart"});
        break;
    case AudioExtractionCodec::pcmS16LE:
        break;
    }
    appendProgress(list);
    // The output path comes last, after every option.
    list.push_back(toolPathArgument(output));
    return list;
}

} // namespace kestrova::engine::FFmpegCommandBuilder
