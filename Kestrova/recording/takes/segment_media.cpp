// Reading a recorded file's tracks from the engine's ffprobe run.
#include "Kestrova/recording/takes/segment_media.h"

#include "converter_engine/local_media_probe.h"
#include "converter_engine/media_probe_document.h"
#include "kestrova_base/processes/process_runner.h"

#include <algorithm>
#include <cmath>

namespace kestrova::app {

namespace {

// The same 120-second limit bounds both the stream probe and the per-picture packet listing.
constexpr double kProbeTimeoutSeconds = 120;

// A number as printed, inf and nan kept for checkSegment to refuse.
std::optional<double> seconds(const std::optional<std::string>& text)
{
    return text ? engine::MediaProbe::readNumberText(*text) : std::nullopt;
}

// Cover pictures are not tracks; a stream without a kind is neither video nor audio.
SegmentMedia segmentMedia(const engine::MediaProbeDocument& document)
{
    // Only the first video stream that is not an attached picture is taken, and later ones are
    // ignored. Every audio stream is appended in stream order; a missing codec name becomes "" and
    // missing sizes become 0.
    SegmentMedia media;
    for (const auto& stream : document.streams) {
        const TrackTiming timing{seconds(stream.startTime), seconds(stream.duration)};
        if (stream.codecType == "video" && !stream.isAttachedPicture() && !media.hasVideo) {
            media.hasVideo = true;
            media.videoCodec = stream.codecName.value_or("");
            media.width = stream.width.value_or(0);
            media.height = stream.height.value_or(0);
            media.video = timing;
        } else if (stream.codecType == "audio") {
            media.audio.push_back(timing);
        }
    }
    return media;
}

} // namespace

// Wraps the text as a service error of kind other, which is how every ffprobe or ffmpeg failure
// travels.
std::unexpected<RecordingFailure> toolFailure(std::string description)
{
    return std::unexpected(RecordingFailure(RecordingServiceError{RecordingServiceError::Kind::other, std::move(description)}));
}

recording_folders::Result<SegmentMedia> probeSegment(const std::filesystem::path& file, const engine::Tools& tools,
                                                      const base::CancelToken& cancel)
{
    using Kind = engine::MediaProbeError::Kind;
    base::ProcessRunner runner(cancel);
    auto document = engine::MediaProbe::runDocument({.source = file,
                                                     .ffprobe = tools.ffprobe,
                                                     .arguments = engine::MediaProbe::localFilesArguments(file, false),
                                                     .timeoutSeconds = kProbeTimeoutSeconds},
                                                    runner);
    // Of the probe's failures, notRegularFile maps to noVideo, cancellation to its own text, and
    // everything else to the probe's user message.
    if (document)
        return segmentMedia(*document);
    // Only a regular file can hold a recording.
    if (document.error().kind == Kind::notRegularFile)
        return recording_folders::recordingFailure(RecordingError::Code::noVideo);
    if (document.error().kind == Kind::cancelled)
        return toolFailure("ffprobe was cancelled");
    return toolFailure(document.error().userMessage());
}

// The shown length is the latest packet time plus its duration, minus the earliest time. For
// example, packets from 0.0 to 9.966667, each 0.033333 long, give 10.0 − 0 = 10.0 seconds.
recording_folders::Result<double> shownVideoLength(const std::filesystem::path& file, const engine::Tools& tools,
                                                   const base::CancelToken& cancel)
{
    // One line per picture, "time,length"; read as it comes, since a long take has many.
    std::optional<double> first;
    double end = 0;
    std::string partial;
    const auto readLine = [&](std::string_view line) {
        const auto comma = line.find(',');
        if (comma == std::string_view::npos)
            return;
        const auto at = engine::MediaProbe::readNumberText(std::string(line.substr(0, comma)));
        const auto length = engine::MediaProbe::readNumberText(std::string(line.substr(comma + 1)));
        // A line without a usable finite time is skipped, while a missing or non-finite duration
        // simply counts as zero.
        if (!at || !std::isfinite(*at))
            return;
        // A minimum and maximum are kept because packets arrive in decode order, whose
        // presentation times need not rise steadily.
        first = std::min(first.value_or(*at), *at);
        end = std::max(end, *at + (length && std::isfinite(*length) ? *length : 0));
    };
    base::ProcessRunner runner(cancel);
    base::ProcessRunner::CaptureOptions options;
    options.timeoutSeconds = kProbeTimeoutSeconds;
    // Chunks of output can split a line, so only complete lines are parsed and the unfinished rest
    // stays in `partial` for the next chunk.
    options.onText = [&](std::string_view text) {
        partial += text;
        std::size_t start = 0;
        for (std::size_t newline; (newline = partial.find('\n', start)) != std::string::npos; start = newline + 1)
            readLine(std::string_view(partial).substr(start, newline - start));
        partial.erase(0, start);
    };
    // "csv=p=0" prints just the two values per packet, and "v:0" limits them to the first video
    // stream.
    auto run = runner.runCapturing(tools.ffprobe,
                                   {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                    "packet=pts_time,duration_time", "-of", "csv=p=0", file.string()},
                                   std::move(options));
    if (!run)
        return toolFailure("ffprobe could not be started: " + run.error().message());
    if (run->wasCancelled)
        return toolFailure("ffprobe was cancelled");
    // A timeout or a nonzero exit fails the whole measure, even when some lines were already read.
    if (run->exitCode != 0 || run->timedOut)
        return toolFailure("ffprobe failed (exit " + std::to_string(run->exitCode) + "): " + run->stderrTail);
    // The last line may lack a newline, so it is parsed once the run has ended.
    readLine(partial);
    // No packet with a usable time means no video was shown.
    if (!first)
        return recording_folders::recordingFailure(RecordingError::Code::noVideo);
    return end - *first;
}

} // namespace kestrova::app
