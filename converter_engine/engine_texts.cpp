// The engine's sentences that carry numbers, names or paths.
#include "converter_engine/engine_texts.h"

#include "converter_engine/external_software_hevc_validator.h"
#include "kestrova_base/log/sys_error.h"
#include "kestrova_base/text/byte_count_text.h"
#include "kestrova_base/text/number_text.h"
#include "kestrova_base/text/path_text.h"

#include <cerrno>
#include <climits>

namespace kestrova::engine {

std::string unexpectedErrorText(std::string_view what)
{
    return "Unexpected error: " + std::string(what);
}

std::string overlongPathText(const std::filesystem::path& path)
{
    // PATH_MAX − 1 is shown because the limit counts the terminating NUL, which matches
    // refuseOverlongPath's test. The byte count is the length of the native path string.
    return "The path is too long for the system to open (" + base::formatInt(static_cast<std::int64_t>(path.native().size()))
           + " bytes; at most " + base::formatInt(PATH_MAX - 1) + " in all and " + base::formatInt(NAME_MAX)
           + " for each name). Move it higher up or shorten its folder names: " + base::pathText(path);
}

std::string startupDiskWarningText(std::int64_t freeBytes, std::int64_t sourceBytes)
{
    // Used when the work volume's free space is below the source's size; both sizes go through
    // formatFileByteCount.
    return "The startup disk has less free space (" + base::formatFileByteCount(freeBytes) + ") than this video's size ("
           + base::formatFileByteCount(sourceBytes) + "). Saving to a network destination encodes to the startup disk "
           "first, so a large export may run out of room.";
}

std::string noRoomForCopyText(std::optional<std::int64_t> neededBytes, std::int64_t availableBytes)
{
    std::string text = "The destination doesn't have room for this file: ";
    // Without a needed size, the "it needs … but" clause is dropped and only the available amount
    // is stated.
    if (neededBytes)
        text += "it needs " + base::formatFileByteCount(*neededBytes) + " but ";
    return text + "only " + base::formatFileByteCount(availableBytes) + " is available.";
}

std::string trimAfterEndText(std::string_view start, std::string_view end)
{
    // Start and end appear exactly as the user wrote them, not as reparsed seconds.
    return "Trim start (" + std::string(start) + ") is at or after trim end (" + std::string(end)
           + ") \u2014 the range selects nothing.";
}

std::string trimPastDurationText(std::string_view start, std::string_view duration)
{
    return "Trim start (" + std::string(start) + ") is at or past the source duration (" + std::string(duration)
           + ") \u2014 the range selects no frames.";
}

std::string launchFailureText(const std::filesystem::path& executable, int errorCode)
{
    // Names the program by its file name first, then gives the full path, then the system's text
    // for the errno.
    return "Could not start " + executable.filename().string() + " (" + base::pathText(executable)
           + "): " + base::errnoText(errorCode);
}

std::string probeExitCodeText(int exitCode)
{
    // Carries only the exit code; none of ffprobe's own output is included.
    return "ffprobe failed with exit code " + base::formatInt(exitCode);
}

std::string untrustedToolchainText(std::string_view reason)
{
    // The reason is appended verbatim after the colon.
    return "External software H.265 toolchain is no longer trusted: " + std::string(reason);
}

std::string toolchainValidationText(const ExternalSoftwareHEVCValidationError& error)
{
    using Kind = ExternalSoftwareHEVCValidationError::Kind;
    const std::string& subject = error.subject;
    // Each validation failure kind gets its own sentence. For incompatibleVersions, subject is
    // placed after "ffmpeg" and detail after "ffprobe"; the other kinds use subject alone, or
    // detail with the exit status.
    switch (error.kind) {
    case Kind::missingExecutable:
        return "The selected folder does not contain " + subject + ".";
    case Kind::notRegularFile:
        return subject + " does not resolve to a regular file.";
    case Kind::notExecutable:
        return subject + " is not executable.";
    case Kind::unsupportedExecutable:
        return subject + " is not a native x86_64 Linux executable.";
    case Kind::commandFailed:
        return subject + " validation failed (exit " + std::to_string(error.exitStatus) + "): " + error.detail;
    case Kind::commandTimedOut:
        // The limit is printed in its shortest form, and "second" is singular only for a limit of
        // exactly 1.
        return subject + " did not finish validation within " + base::formatShortest(error.timeLimitSeconds)
               + (error.timeLimitSeconds == 1 ? " second." : " seconds.");
    case Kind::incompatibleVersions:
        return "ffmpeg " + subject + " and ffprobe " + error.detail + " are not from the same version.";
    case Kind::missingCapability:
        return "The selected FFmpeg is missing required capability: " + subject + ".";
    case Kind::duplicateExecutables:
        return "ffmpeg and ffprobe resolve to the same file.";
    case Kind::identityChanged:
        return "The selected FFmpeg or FFprobe changed. Revalidate it before use.";
    }
    // Reached only for a kind value outside the enumerators, and gives an empty string.
    return {};
}

std::string holdsOnlyAudioText(std::string_view codec)
{
    return "It holds only audio (" + std::string(codec) + ").";
}

std::string shortOutputText(double actualSeconds, double expectedSeconds)
{
    // Both lengths are rounded to one decimal, so 9.96 shows as 10.0.
    return "The output is " + base::formatFixed(actualSeconds, 1) + " seconds long, shorter than the expected "
           + base::formatFixed(expectedSeconds, 1) + " seconds.";
}

std::string fastCutWarningText(std::string_view requestedStart, std::string_view requestedEnd, std::string_view start,
                               std::string_view end, std::int64_t omittedTracks, std::int64_t omittedChapters)
{
    // The requested range and the keyframe range are each joined by an en dash and given in
    // seconds, so the two can be compared side by side.
    return "Fast cut: requested " + std::string(requestedStart) + "\u2013" + std::string(requestedEnd)
           + "s; keyframe range " + std::string(start) + "\u2013" + std::string(end)
           + "s. Audio uses whole packets. First video/audio only; " + base::formatInt(omittedTracks) + " other tracks and "
           + base::formatInt(omittedChapters) + " chapters omitted.";
}

std::string fastCutSelectionText(std::string_view requestedStart, std::string_view requestedEnd,
                                 std::string_view start, std::string_view end, std::string_view before,
                                 std::string_view after)
{
    // En dashes join each range and a middle dot separates the selection from the plan. The before
    // and after values arrive already formatted as seconds.
    return "Selected " + std::string(requestedStart) + "\u2013" + std::string(requestedEnd) + " s \u00b7 planned "
        + std::string(start) + "\u2013" + std::string(end) + " s. Adds " + std::string(before) + " s before and "
        + std::string(after) + " s after.";
}

std::string fastCutTracksText(std::string_view kept, std::string_view omitted, std::int64_t omittedChapters)
{
    // An empty kept or omitted list falls back to fixed wording instead of leaving a blank.
    return "Keeps: " + (kept.empty() ? std::string("first video and optional audio") : std::string(kept))
        + ". Omits: " + (omitted.empty() ? std::string("no extra tracks") : std::string(omitted)) + "; "
        + base::formatInt(omittedChapters) + " chapters. Audio uses whole packets.";
}

std::string saveFailedText(int errorCode)
{
    // Gives only the errno number; the two-argument overload turns known codes into full sentences
    // naming the folder.
    return "could not save to the destination (errno " + base::formatInt(errorCode) + ")";
}

std::string saveFailedText(int errorCode, const std::filesystem::path& destination)
{
    // ENOSPC and EDQUOT share the disk-full text and EROFS reuses the read-only text. Unknown
    // codes get the system's errno message.
    switch (errorCode) {
    case EROFS:
        return readOnlyNothingSavedText(destination);
    case ENOSPC:
    case EDQUOT:
        return diskFullNothingSavedText(destination);
    case ESTALE:
        // ESTALE is reported as another program or user having taken the output's name in the
        // folder.
        return "Another program or user took the name the output was being saved under in "
            + base::pathText(destination) + ", so it was not saved there.";
    case EPERM:
        return "The system did not permit saving in " + base::pathText(destination) + ". Nothing was saved.";
    default:
        return "Could not save in " + base::pathText(destination) + " (" + base::errnoText(errorCode)
            + "). Nothing was saved.";
    }
}

std::string hiddenFolderNameTakenText(const std::filesystem::path& folder)
{
    return "Another program or user took the name of the job's hidden folder in " + base::pathText(folder)
        + ". Nothing was saved.";
}

std::string noProcWorkFolderText(const std::filesystem::path& folder)
{
    return std::string(kNoPrivateWorkFolderText) + " in " + base::pathText(folder)
        + ": /proc is not mounted, and the job reaches that folder only through /proc. Nothing was saved.";
}

std::string noFreeNameText(int attempts)
{
    return "could not find a free output name (" + base::formatInt(attempts) + " tries)";
}

std::string gifOptimizationFailedText(std::string_view problem)
{
    // Reports the problem while telling the user the unoptimized GIF was kept.
    return "GIF optimization failed (" + std::string(problem) + "); kept the unoptimized GIF";
}

std::string gifsicleExitText(std::optional<std::int32_t> exitCode)
{
    // An absent exit code prints as "n/a".
    return "gifsicle exit " + (exitCode ? base::formatInt(*exitCode) : std::string("n/a"));
}

// errnoText turns the rename's errno into the system's message.
std::string optimizedGifNotRenamedText(int errorCode)
{
    return "the optimized GIF could not be renamed into place: " + base::errnoText(errorCode);
}

std::string diskFullNothingSavedText(const std::filesystem::path& folder)
{
    // Appends "Nothing was saved." to the shared disk-full sentence for the folder.
    return base::diskFullText(folder) + " Nothing was saved.";
}

std::string readOnlyDriveText(const std::filesystem::path& folder)
{
    return "The drive is read-only: nothing can be written in " + base::pathText(folder) + ".";
}

std::string readOnlyNothingSavedText(const std::filesystem::path& folder)
{
    return "The drive became read-only: nothing can be written in " + base::pathText(folder) + ". Nothing was saved.";
}

// Fallback title for a chapter without a name; the number is shown as passed.
std::string unnamedChapterText(std::int64_t number)
{
    return "Chapter " + base::formatInt(number);
}

std::string splitPartText(std::int64_t number)
{
    return "Part " + base::formatInt(number);
}

std::string suggestedClipText(std::int64_t number)
{
    return "Suggested " + base::formatInt(number);
}

std::string refusedWorkFolderText(const std::string& folder, const std::optional<std::string>& ancestor)
{
    std::string text = folder + " was refused as a private work folder: ";
    // With an ancestor, the sentence blames that folder above the work folder; without one, it
    // blames the work folder itself.
    text += ancestor ? *ancestor + ", above it, " : std::string("it ");
    return text + "is missing, belongs to another user, can be changed by other users, or lies on a drive without "
                  "Linux permissions.";
}

} // namespace kestrova::engine
