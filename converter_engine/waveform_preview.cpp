/*
 * Draws a waveform picture with one ffmpeg run whose PNG output is captured from standard output.
 * `render` checks the window first, builds the arguments, runs ffmpeg under the cancel token and a
 * timeout, and maps the outcome to a Failure, or passes a launch SysError through. `message` and
 * `failureFromMessage` read the same table, so a Failure survives a round trip through its
 * sentence.
 */
#include "converter_engine/waveform_preview.h"

#include "converter_engine/local_media_probe.h"
#include "kestrova_base/text/message_table.h"
#include "converter_engine/tool_path_argument.h"
#include "kestrova_base/processes/process_runner.h"
#include "kestrova_base/text/number_text.h"

#include <cmath>

namespace kestrova::engine::WaveformPreview {

using base::ProcessRunner;

namespace {

// One table serves both directions, so each sentence must stay distinct for `failureFromMessage`
// to find the right Failure.
constexpr base::MessageText<Failure> kFailureTexts[] = {
    {Failure::range, "Choose a finite waveform window between 0 and 30 seconds long."},
    {Failure::cancelled, "Waveform cancelled."},
    {Failure::unavailable, "Waveform unavailable for this range. Try another window or use the trim fields."},
};

// The eight-byte PNG file signature; output that does not begin with it is not accepted as a
// picture.
constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};

} // namespace

std::string_view message(Failure failure)
{
    return base::messageIn(kFailureTexts, failure);
}

std::optional<Failure> failureFromMessage(std::string_view text)
{
    return base::valueOfMessage(kFailureTexts, text);
}

bool isValidWindow(double start, double length)
{
    // Zero or negative lengths fail and 30 passes; the sum must also be finite, so the window's
    // end can be represented.
    return std::isfinite(start) && start >= 0 && std::isfinite(length) && length > 0 && length <= maximumWindow
        && std::isfinite(start + length);
}

std::vector<std::string> arguments(const std::filesystem::path& source, double start, double length)
{
    // Adding zero turns -0 into 0, which would otherwise print as "-0.000000".
    const std::string startText = base::formatFixed(start + 0.0, 6);
    // Six decimals: a length of 2.5 becomes "2.500000".
    const std::string lengthText = base::formatFixed(length, 6);
    // The first audio stream is resampled to 8000 Hz, padded with silence to at least the length
    // and then cut to exactly it. A window that runs past the audio's end therefore still spans
    // the full 1200×120 picture, drawn in white from peak values.
    std::string graph = "[0:a:0]aresample=8000:async=1:first_pts=0,apad=whole_dur=" + lengthText
        + ",atrim=duration=" + lengthText + ",showwavespic=s=" + std::to_string(kWidth) + "x" + std::to_string(kHeight)
        + ":colors=white:filter=peak[wave]";
    // Seeking with -ss before -i seeks the input. The protocol whitelist and the absolute path
    // keep the source a local file, and a single PNG frame goes to standard output.
    return {"-nostdin", "-v", "error",
            "-ss", startText, "-t", lengthText,
            "-protocol_whitelist", std::string(MediaProbe::kLocalFilesProtocolWhitelist),
            "-i", toolPathArgument(source),
            "-filter_complex", std::move(graph),
            "-map", "[wave]", "-frames:v", "1",
            "-c:v", "png", "-f", "image2pipe", "pipe:1"};
}

std::expected<std::string, Error> render(const std::filesystem::path& source, const Tools& tools,
                                         const base::CancelToken& cancel, double start, double length)
{
    if (!isValidWindow(start, length))
        return std::unexpected(Error(Failure::range));
    ProcessRunner runner(cancel);
    auto result = runner.runCapturing(tools.ffmpeg, arguments(source, start, length),
                                      {.timeoutSeconds = kTimeoutSeconds, .captureOutput = true});
    // A launch failure is passed on unchanged as a SysError.
    if (!result)
        return std::unexpected(Error(result.error()));
    // The timeout is checked before cancellation, so a run that did both reports unavailable.
    if (result->timedOut)
        return std::unexpected(Error(Failure::unavailable));
    if (result->wasCancelled)
        return std::unexpected(Error(Failure::cancelled));
    // A non-zero exit, overflowing or missing output, or bytes without the PNG signature all
    // become unavailable.
    if (result->exitCode != 0 || result->stdoutOverflowed || !result->stdoutData
        || !result->stdoutData->starts_with(kPngSignature))
        return std::unexpected(Error(Failure::unavailable));
    return std::move(*result->stdoutData);
}

} // namespace kestrova::engine::WaveformPreview
