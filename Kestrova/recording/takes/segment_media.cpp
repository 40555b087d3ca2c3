// Reading a recorded file's tracks from the engine's ffprobe run.
#include "Kestrova/recording/takes/segment_media.h"

#include "converter_engine/local_media_probe.h"
#include "converter_engine/media_probe_document.h"
#include "kestrova_base/processes/process_runner.h"

namespace kestrova::app {

namespace {

constexpr double kProbeTimeoutSeconds = 120;

// A number as printed, inf and nan kept for checkSegment to refuse.
std::optional<double> seconds(const std::optional<std::string>& text)
{
    return text ? engine::MediaProbe::readNumberText(*text) : std::nullopt;
}

// Cover pictures are not tracks; a stream without a kind is neither video nor audio.
SegmentMedia segmentMedia(const engine::MediaProbeDocument& document)
{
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
    if (document)
        return segmentMedia(*document);
    // Only a regular file can hold a recording.
    if (document.error().kind == Kind::notRegularFile)
        return recording_folders::recordingFailure(RecordingError::Code::noVideo);
    if (document.error().kind == Kind::cancelled)
        return toolFailure("ffprobe was cancelled");
    return toolFailure(document.error().userMessage());
}

} // namespace kestrova::app
