// Speech audio through engine jobs, and the run's probe, both stopped by the run's control.
#include "Kestrova/transcription_core/input/engine_transcription_backend.h"

#include "converter_engine/conversion_job.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/scope_exit.h"
#include "kestrova_base/text/number_text.h"

#include <fcntl.h>

#include <cmath>
#include <memory>
#include <string_view>

namespace kestrova::transcription {

namespace {

using Code = TranscriptionError::Code;

// The text a whitelist refusal leaves in the tool's error output. Finding it anywhere in that text
// turns a failure into unsupportedInput instead of extractionFailed.
constexpr std::string_view kWhitelistRefusal = "not on whitelist";

// Seconds as ffmpeg reads them, whatever the process locale: "2396.000", never "2396,000".
std::string timeText(double seconds)
{
    // The negated comparison also catches NaN, which fails every comparison, so a NaN or negative
    // time is written as "0.000".
    if (!(seconds >= 0))
        seconds = 0;
    return base::formatFixed(seconds, 3);
}

engine::OutputNaming speechNaming(std::string suffix, engine::AudioExtractionCodec codec)
{
    // The codec gives the file's extension, so the name matches the contents. The suffix tells a
    // whole-run speech file ("-speech") from a chunk ("-chunk<index>").
    return engine::OutputNaming{std::move(suffix), std::string(engine::fileExtension(codec))};
}

engine::AudioExtractionOptions speechOptions(engine::AudioExtractionCodec codec, engine::Trim trim,
                                             engine::OutputNaming naming)
{
    // Every extraction, whether whole or chunk, uses the same fixed bit rate, sample rate and
    // channel count. Only the codec, the trim and the naming differ.
    return engine::AudioExtractionOptions(codec, kSpeechBitrateKbps, kSpeechSampleRate, kSpeechChannels,
                                          std::move(trim), std::move(naming));
}

TranscriptionError extractionError(const engine::JobFailure& failure)
{
    // Checked first: a cancelled job reports cancelled even when its error output also holds the
    // refusal text.
    if (failure.wasCancelled)
        return Code::cancelled;
    if (failure.stderrTail.find(kWhitelistRefusal) != std::string::npos)
        return Code::unsupportedInput;
    return Code::extractionFailed;
}

TranscriptionError probeError(const engine::MediaProbeError& failure)
{
    using Kind = engine::MediaProbeError::Kind;
    // The refusal text is looked for only in an ffprobe failure. Every other kind of failure
    // except cancellation becomes extractionFailed.
    if (failure.kind == Kind::cancelled)
        return Code::cancelled;
    if (failure.kind == Kind::ffprobeFailed && failure.stderrText.find(kWhitelistRefusal) != std::string::npos)
        return Code::unsupportedInput;
    return Code::extractionFailed;
}

} // namespace

engine::AudioExtractionOptions chunkExtractionOptions(std::int64_t index, engine::AudioExtractionCodec codec,
                                                      double start, double duration)
{
    // The trim takes an absolute end, not a length. A chunk with index 3, start 60 and duration 30
    // is trimmed from "60.000" to "90.000" and named with "-chunk3".
    const double end = start + duration;
    engine::Trim trim{timeText(start), timeText(end)};
    return speechOptions(codec, std::move(trim), speechNaming("-chunk" + base::formatInt(index), codec));
}

std::expected<std::filesystem::path, TranscriptionError>
EngineTranscriptionBackend::extractAudio(const std::filesystem::path& source, const TranscriptionRequest& request,
                                         engine::AudioExtractionCodec codec, const std::filesystem::path& workDirectory,
                                         TranscriptionControl& control) const
{
    // The request's own trim applies, so the whole-run extraction covers only the span the request
    // asked for.
    return runExtraction(source, speechOptions(codec, request.trim, speechNaming("-speech", codec)), workDirectory,
                         control);
}

std::expected<std::filesystem::path, TranscriptionError>
EngineTranscriptionBackend::extractTrimmedAudio(const std::filesystem::path& source, const AudioChunk& chunk,
                                                engine::AudioExtractionCodec codec,
                                                const std::filesystem::path& workDirectory,
                                                TranscriptionControl& control) const
{
    return runExtraction(source, chunkExtractionOptions(chunk.index, codec, chunk.start, chunk.duration),
                         workDirectory, control);
}

std::expected<std::filesystem::path, TranscriptionError>
EngineTranscriptionBackend::runExtraction(const std::filesystem::path& source, engine::AudioExtractionOptions options,
                                          const std::filesystem::path& workDirectory,
                                          TranscriptionControl& control) const
{
    engine::ConversionRequest request;
    request.source = source;
    request.task = engine::MediaTask::extractAudio(std::move(options));
    request.tools = tools;
    request.outputDirectory = workDirectory;
    // Software HEVC decoding is marked unavailable. The transcription input policy limits what the
    // job may read.
    request.capabilityPolicy.softwareHEVC = engine::SoftwareHEVCSource::unavailable;
    request.inputPolicy = engine::MediaInputPolicy::transcription;
    auto job = std::make_shared<engine::ConversionJob>(std::move(request));

    // The job is registered before run() so that a cancel arriving during the run can reach it.
    // The scope guard clears the registration on every return, whether the run succeeds or fails.
    control.registerExtraction(job);
    base::ScopeExit unregister([&] { control.clearExtraction(); });
    auto published = job->run();
    if (!published)
        return std::unexpected(extractionError(published.error()));
    // The engine gives a published file the mode the umask leaves; the user's speech stays
    // owner-only like the private copy it came from.
    auto file = base::openAt(AT_FDCWD, published->string(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // O_NOFOLLOW refuses a link at the published path. A failed open or chmod fails the whole
    // extraction even though the audio was produced.
    if (!file || !base::fchmodFd(file->get(), 0600))
        return std::unexpected(Code::extractionFailed);
    return *published;
}

std::expected<engine::MediaInfo, TranscriptionError>
EngineTranscriptionBackend::probeMedia(const std::filesystem::path& file, TranscriptionControl& control) const
{
    // Each probe gets a fresh token. It is registered with the control and cleared on every
    // return, the same way as an extraction job.
    base::CancelToken probe;
    control.registerProbe(probe);
    base::ScopeExit unregister([&] { control.clearProbe(); });
    auto info = engine::MediaProbe::probeCancellable(file, tools.ffprobe, probe, kProbeTimeoutSeconds, false,
                                                     engine::MediaInputPolicy::transcription);
    if (!info)
        return std::unexpected(probeError(info.error()));
    return std::move(*info);
}

} // namespace kestrova::transcription
