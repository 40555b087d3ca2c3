// Reading a finished file back before it is published: strict boundary decodes and the
// ffprobe stream check.
#include "converter_engine/job_steps.h"

#include "converter_engine/engine_texts.h"
#include "converter_engine/tool_path_argument.h"

namespace kestrova::engine {

namespace {

// Every failure built here is a "verify" step, not cancelled; an exit code is kept only for a
// rejected file.
JobFailure verifyFailure(std::string text, std::optional<std::int32_t> exitCode = std::nullopt)
{
    return JobFailure{"verify", exitCode, std::move(text), false};
}

// The user's wording of a failed stream check.
JobFailure failureOf(const MediaProbeError& error)
{
    // Maps each probe error kind to user text; only a cancelled probe yields a cancelled failure.
    switch (error.kind) {
    case MediaProbeError::Kind::unparseableOutput:
        return verifyFailure(std::string(kMalformedOutputMetadataText));
    case MediaProbeError::Kind::outputTooLarge:
        return verifyFailure(std::string(kTooMuchOutputMetadataText));
    case MediaProbeError::Kind::timedOut:
        return verifyFailure(std::string(kOutputProbeTimedOutText));
    case MediaProbeError::Kind::cancelled:
        return JobFailure{"verify", std::nullopt, std::string(kCancelledText), true};
    // notRegularFile has no text of its own and takes the generic wording below.
    case MediaProbeError::Kind::notRegularFile:
        break;
    case MediaProbeError::Kind::ffprobeFailed:
        // An exit code of -1 is worded as ffprobe never having started, apart from one that
        // rejected the file.
        if (error.exitCode == -1)
            return verifyFailure(std::string(kVerifierNotStartedText));
        return verifyFailure(std::string(kCorruptOutputText), error.exitCode);
    }
    return verifyFailure(std::string(kOutputNotVerifiedText));
}

// Fast cut output must match the source in video codec, width, height, audio presence and audio
// codec; duration is not compared.
bool sameStreams(const MediaInfo& output, const MediaInfo& source)
{
    return output.videoCodec == source.videoCodec && output.width == source.width &&
           output.height == source.height && output.hasAudio == source.hasAudio &&
           output.audioCodec == source.audioCodec;
}

} // namespace

std::expected<void, JobFailure> JobSteps::verifyBoundaryDecode(const ArgumentList& leading,
                                                                    const ArgumentList& trailing,
                                                                    const std::filesystem::path& file,
                                                                    double timeoutSeconds)
{
    // -xerror with -err_detect explode makes the first decode error end ffmpeg with a failure, so
    // a damaged boundary fails the step.
    ArgumentList arguments{"-nostdin", "-v", "error", "-xerror", "-err_detect", "explode"};
    arguments.insert(arguments.end(), leading.begin(), leading.end());
    arguments.push_back("-i");
    arguments.push_back(toolPathArgument(file));
    arguments.insert(arguments.end(), trailing.begin(), trailing.end());
    // Decodes only the first video stream that is not an attached picture, drops audio, writes
    // progress for the frame count and discards the frames.
    arguments.insert(arguments.end(), {"-map", "0:V:0", "-an", "-progress", "pipe:1", "-f", "null", "-"});

    // A time-out is always passed, so the stall watchdog never applies here.
    auto frames = runStep("verify", m_tools.ffmpeg, arguments, {.timeoutSeconds = timeoutSeconds});
    if (!frames)
        return std::unexpected(std::move(frames.error()));
    // Success also needs at least one decoded frame; an absent count counts as none.
    if (!*frames || **frames < 1)
        return std::unexpected(verifyFailure(std::string(kBoundaryNoVideoText)));
    return {};
}

std::optional<JobFailure> JobSteps::verifyOutput(const std::filesystem::path& file, ExpectedOutputStream expected,
                                                 const std::filesystem::path& ffprobe,
                                                 std::optional<double> timeoutSeconds,
                                                 const std::optional<MediaInfo>& expectedSource,
                                                 const OutputProbedCallback& onProbed)
{
    // Probe and judgement run in turn on the calling thread.
    return judgeOutput(probeOutput(file, ffprobe, timeoutSeconds), expected, expectedSource, onProbed);
}

std::expected<MediaInfo, MediaProbeError> JobSteps::probeOutput(const std::filesystem::path& file,
                                                                const std::filesystem::path& ffprobe,
                                                                std::optional<double> timeoutSeconds,
                                                                const std::optional<base::CancelToken>& cancel) const
{
    // An explicit token replaces the job's, so a caller can stop this probe alone; otherwise the
    // job's token stops it.
    return MediaProbe::probeCancellable(file, ffprobe, cancel.value_or(m_cancel), timeoutSeconds, false,
                                        MediaInputPolicy::unrestricted);
}

std::optional<JobFailure> JobSteps::judgeOutput(const std::expected<MediaInfo, MediaProbeError>& probed,
                                                ExpectedOutputStream expected,
                                                const std::optional<MediaInfo>& expectedSource,
                                                const OutputProbedCallback& onProbed) const
{
    // Probe errors are worded before any stream is examined, and onProbed is not called.
    if (!probed)
        return failureOf(probed.error());

    const MediaInfo& info = *probed;
    // Compared only for Fast cut, and before onProbed, so a file whose streams changed is never
    // reported as the output.
    if (expectedSource && !sameStreams(info, *expectedSource))
        return verifyFailure(std::string(kFastCutStreamsChangedText));
    if (onProbed)
        onProbed(info);
    // A missing expected stream is blamed on the "encode" step, not on verification.
    if (expected == ExpectedOutputStream::audio && !info.hasAudio)
        return JobFailure{"encode", std::nullopt, std::string(kNoAudioStreamText), false};
    // A zero or absent width is taken as no video stream.
    if (expected == ExpectedOutputStream::video && !info.width)
        return JobFailure{"encode", std::nullopt, std::string(kNoVideoStreamText), false};
    return std::nullopt;
}

} // namespace kestrova::engine
