// Reading a recorded file's tracks from ffprobe's JSON.
#include "Kestrova/recording/takes/segment_media.h"

#include "converter_engine/bounded_json.h"
#include "converter_engine/local_media_probe.h"
#include "converter_engine/platform/process_runner.h"
#include "converter_engine/platform/sys_file.h"

#include <fcntl.h>

#include <nlohmann/json.hpp>

namespace kestrova::app {

namespace {

using Json = nlohmann::json;

constexpr double kProbeTimeoutSeconds = 120;

std::optional<double> numberText(const Json& stream, const char* key)
{
    const auto found = stream.find(key);
    if (found == stream.end() || !found->is_string())
        return std::nullopt;
    return engine::MediaProbe::readNumberText(found->get_ref<const std::string&>());
}

std::string textOf(const Json& stream, const char* key)
{
    const auto found = stream.find(key);
    return found != stream.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::int64_t integerOf(const Json& stream, const char* key)
{
    const auto found = stream.find(key);
    return found != stream.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
}

bool isCoverPicture(const Json& stream)
{
    const auto disposition = stream.find("disposition");
    if (disposition == stream.end() || !disposition->is_object())
        return false;
    const auto picture = disposition->find("attached_pic");
    return picture != disposition->end() && picture->is_number_integer() && picture->get<std::int64_t>() != 0;
}

} // namespace

std::unexpected<RecordingFailure> toolFailure(std::string description)
{
    return std::unexpected(RecordingFailure(RecordingServiceError{RecordingServiceError::Kind::other, std::move(description)}));
}

std::optional<SegmentMedia> decodeSegmentMedia(std::string_view ffprobeJson)
{
    const Json json = engine::parseBoundedJson(ffprobeJson, engine::MediaProbe::kOutputJsonLimits)
                          .value_or(Json(Json::value_t::discarded));
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    SegmentMedia media;
    const auto streams = json.find("streams");
    if (streams == json.end())
        return media;
    if (!streams->is_array())
        return std::nullopt;
    for (const auto& stream : *streams) {
        if (!stream.is_object())
            return std::nullopt;
        const std::string type = textOf(stream, "codec_type");
        const TrackTiming timing{numberText(stream, "start_time"), numberText(stream, "duration")};
        if (type == "video" && !isCoverPicture(stream) && !media.hasVideo) {
            media.hasVideo = true;
            media.videoCodec = textOf(stream, "codec_name");
            media.width = integerOf(stream, "width");
            media.height = integerOf(stream, "height");
            media.video = timing;
        } else if (type == "audio") {
            media.audio.push_back(timing);
        }
    }
    return media;
}

RecordingFolders::Result<SegmentMedia> probeSegment(const std::filesystem::path& file, const engine::Tools& tools,
                                                      const platform::CancelToken& cancel)
{
    // A FIFO would hold ffprobe until its time-out; only a regular file is worth asking about.
    if (auto status = platform::statAt(AT_FDCWD, file.string(), 0); status && !S_ISREG(status->st_mode))
        return RecordingFolders::recordingFailure(RecordingError::Code::noVideo);
    platform::ProcessRunner runner(cancel);
    auto run = runner.runCapturing(tools.ffprobe, engine::MediaProbe::localFilesArguments(file, false),
                                   {.timeoutSeconds = kProbeTimeoutSeconds, .captureOutput = true});
    if (!run)
        return toolFailure(run.error().message());
    if (run->timedOut || run->wasCancelled)
        return toolFailure(run->timedOut ? "ffprobe timed out" : "ffprobe was cancelled");
    if (run->exitCode != 0)
        return toolFailure(engine::MediaProbeError::ffprobeFailed(run->exitCode, run->stderrTail).userMessage());
    if (run->stdoutOverflowed)
        return toolFailure(engine::MediaProbeError::of(engine::MediaProbeError::Kind::outputTooLarge).userMessage());
    auto media = decodeSegmentMedia(run->stdoutData.value_or(""));
    if (!media)
        return toolFailure(engine::MediaProbeError::of(engine::MediaProbeError::Kind::unparseableOutput).userMessage());
    return *media;
}

} // namespace kestrova::app
