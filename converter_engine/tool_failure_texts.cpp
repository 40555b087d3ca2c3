/*
 * Turns the end of an ffmpeg, ffprobe or gifsicle run into text for the user, by plain string work
 * on the tool's error output. A cancellation is labelled by how far the stop escalated. A non-zero
 * exit keeps the error tail, with a sentence put in front when the output names an HEVC or AV1
 * decoder failure. Full and read-only drives are spotted by C's error phrases, and an ffprobe
 * refusal becomes "not a video" unless the file could not be opened at all.
 */
#include "converter_engine/tool_failure_texts.h"

#include "converter_engine/engine_texts.h"
#include "kestrova_base/text/ascii_text.h"

namespace kestrova::engine {

using base::CancellationOutcome;

std::string describeCancellation(std::optional<CancellationOutcome::Escalation> escalation,
                                 std::string_view detail)
{
    // The plain cancelled text stays when the escalation is unknown (nullopt).
    std::string text(kCancelledText);
    if (escalation) {
        switch (*escalation) {
        case CancellationOutcome::Escalation::notLaunched:
            text = "cancelled (before launch)";
            break;
        case CancellationOutcome::Escalation::terminatedGracefully:
            text = "cancelled (SIGTERM)";
            break;
        case CancellationOutcome::Escalation::requiredSigkill:
            text = "cancelled (required SIGKILL)";
            break;
        }
    }
    // An empty detail adds nothing, not even the line break.
    if (!detail.empty()) {
        text += '\n';
        text += detail;
    }
    return text;
}

std::optional<std::string> friendlyDecoderError(std::string_view stderrText)
{
    // The phrases are ASCII, and no non-ASCII letter lower-cases to an ASCII letter they
    // contain, so ASCII folding finds exactly what full case folding would.
    const std::string lower = base::asciiLower(stderrText);
    // Matched after lower-casing, so "No decoder found for: HEVC" in the tool's output matches
    // too.
    if (lower.find("no decoder found for: hevc") != std::string::npos) {
        return "H.265 (HEVC) video isn't supported in this edition due to licensing restrictions. "
               "Export an H.264 copy first (with a video editor's Export command), then convert that copy.";
    }
    // Either phrase counts as AV1: the first appears without the second in some outputs, so both
    // are checked.
    if (lower.find("support hardware accelerated av1 decoding") != std::string::npos
        || lower.find("no decoder found for: av1") != std::string::npos) {
        return "This is an AV1 video, which this app can create but not read back on this computer. "
               "Convert from the original (non-AV1) file instead.";
    }
    return std::nullopt;
}

std::string describeToolFailure(std::string_view stderrTail)
{
    std::optional<std::string> friendly = friendlyDecoderError(stderrTail);
    // Without a friendly sentence the tail is returned as it is; otherwise the result is sentence,
    // blank line, tail.
    if (!friendly)
        return std::string(stderrTail);
    *friendly += "\n\n";
    *friendly += stderrTail;
    return *friendly;
}

bool toolRanOutOfSpace(std::string_view stderrText)
{
    // Case-sensitive, unlike the decoder phrases, because the text is C's fixed wording for
    // ENOSPC.
    return stderrText.find("No space left on device") != std::string_view::npos;
}

bool toolMetReadOnlyDrive(std::string_view stderrText)
{
    return stderrText.find("Read-only file system") != std::string_view::npos;
}

std::string describeUnreadableMedia(std::string_view ffprobeText)
{
    // These files were never opened, so the tool's text already names the cause and is returned
    // alone, without the not-a-video sentence.
    for (std::string_view accessFailure : {"No such file or directory", "Permission denied"})
        if (ffprobeText.find(accessFailure) != std::string_view::npos)
            return std::string(ffprobeText);
    std::string text(kNotAVideoText);
    // With empty tool text the sentence stands alone, with no trailing blank line.
    if (!ffprobeText.empty())
        text += "\n\n" + std::string(ffprobeText);
    return text;
}

} // namespace kestrova::engine
