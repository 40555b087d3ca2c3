// What the engine's own failures say to the user. Tool output is quoted elsewhere; these are
// the sentences the engine writes itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::engine {

struct ExternalSoftwareHEVCValidationError;

// Any job: what an exception that escaped a step says.
inline constexpr std::string_view kUnexpectedErrorText = "Unexpected error.";
// "Unexpected error: <what()>".
std::string unexpectedErrorText(std::string_view what);

// Before the encode: the destination, the startup disk and the trim.
inline constexpr std::string_view kMissingDestinationText = "Destination folder does not exist: ";
inline constexpr std::string_view kUnwritableDestinationText = "Destination folder is not writable: ";
inline constexpr std::string_view kLowDestinationSpaceText =
    "Destination volume is critically low on free space (< 50 MB available): ";
// The path's length and the system's limits, then the path: "The path is too long for the system to open (…)".
std::string overlongPathText(const std::filesystem::path& path);
// Warns that a network destination's encode may fill the startup disk; both as byte counts.
std::string startupDiskWarningText(std::int64_t freeBytes, std::int64_t sourceBytes);
// "Trim start (S) is at or after trim end (E) — the range selects nothing."
std::string trimAfterEndText(std::string_view start, std::string_view end);
// "Trim start (S) is at or past the source duration (D) — the range selects no frames."
std::string trimPastDurationText(std::string_view start, std::string_view duration);

// Starting and probing the tools.
// "Could not start <name> (<path>): <errno text>".
std::string launchFailureText(const std::filesystem::path& executable, int errorCode);
inline constexpr std::string_view kUnparseableProbeText = "unparseable ffprobe output";
inline constexpr std::string_view kProbeTooLargeText = "probe output too large to parse";
inline constexpr std::string_view kProbeTimedOutText = "ffprobe timed out";
inline constexpr std::string_view kNotRegularFileText = "This is not a regular file, so it cannot be read as media.";
// "ffprobe failed with exit code N".
std::string probeExitCodeText(int exitCode);

// The external software H.265 toolchain.
inline constexpr std::string_view kNoValidatedToolchainText =
    "The external software H.265 toolchain has no validated identity.";
// "External software H.265 toolchain is no longer trusted: <reason>".
std::string untrustedToolchainText(std::string_view reason);
// The sentence for each way a chosen toolchain fails validation.
std::string toolchainValidationText(const ExternalSoftwareHEVCValidationError& error);

// Conversions.
inline constexpr std::string_view kConversionSourceChangedText =
    "The source changed while it was being converted. Nothing was published.";
inline constexpr std::string_view kNoAudioText = "This video has no audio track, so there is nothing to extract.";
inline constexpr std::string_view kJoinTrimText = "A joined task cannot also specify a single preset trim.";
inline constexpr std::string_view kNoFramesText =
    "The encode produced no frames, so the output would have had no video stream. Check the trim range "
    "against the source duration.";
inline constexpr std::string_view kStartupDiskFullText =
    "The startup disk is out of free space. Saving to a network destination encodes to the startup disk first, "
    "so it needs room there even when the destination has plenty.";
inline constexpr std::string_view kVerificationTimedOutText = "Verification timed out. The output was not published.";
inline constexpr std::string_view kNoGifWorkFolderText = "the private GIF work folder was not available";
inline constexpr std::string_view kEmptyPaletteText = "palette generation produced an empty file";
// A GIF kept without its optional gifsicle pass: "GIF optimization failed (<problem>); kept the
// unoptimized GIF", the problem one of the three below.
std::string gifOptimizationFailedText(std::string_view problem);
inline constexpr std::string_view kGifsicleCouldNotRunText = "gifsicle could not run";
// "gifsicle exit N", or "gifsicle exit n/a" without a code.
std::string gifsicleExitText(std::optional<std::int32_t> exitCode);
// "the optimized GIF could not be renamed into place: <the system's reason>".
std::string optimizedGifNotRenamedText(int errorCode);
// A work folder under the work root that could not be made, before the reason and where.
inline constexpr std::string_view kNoNetworkCopyWorkFolderText =
    "could not create the local work folder for the network copy: ";
inline constexpr std::string_view kNoGifWorkFolderMadeText = "could not create the private GIF work folder: ";
inline constexpr std::string_view kNoAudioStreamText =
    "The finished file contains no audio stream, so there would have been nothing to play. Check the trim range "
    "against the source duration.";
inline constexpr std::string_view kNoVideoStreamText =
    "The finished encode contains no video stream, so it would not have played. Check the trim range against the "
    "source duration.";
// Reading the finished file back.
inline constexpr std::string_view kMalformedOutputMetadataText =
    "ffprobe returned malformed metadata for the finished encode. It was not published.";
inline constexpr std::string_view kTooMuchOutputMetadataText =
    "ffprobe returned too much metadata to verify the finished encode. It was not published.";
inline constexpr std::string_view kOutputProbeTimedOutText =
    "The finished encode could not be verified because ffprobe timed out. It was not published.";
inline constexpr std::string_view kVerifierNotStartedText =
    "The bundled ffprobe verifier could not be started. The finished encode was not published.";
inline constexpr std::string_view kCorruptOutputText =
    "ffprobe could not read the finished encode; the container may be corrupt. It was not published.";
inline constexpr std::string_view kOutputNotVerifiedText = "The finished encode could not be verified and was not published.";
inline constexpr std::string_view kBoundaryNoVideoText =
    "The copied boundary did not decode any video. It was not published.";
inline constexpr std::string_view kFastCutStreamsChangedText =
    "Fast cut did not preserve the expected video/audio streams. It was not published.";
// What a video preset's source without video holds, after kNoVideoTrackText.
inline constexpr std::string_view kHoldsNothingText = "It holds neither video nor audio.";
inline constexpr std::string_view kHoldsOnlyAudioText = "It holds only audio.";
// "It holds only audio (<codec>)."
std::string holdsOnlyAudioText(std::string_view codec);
// "The output is A seconds long, shorter than the expected E seconds."
std::string shortOutputText(double actualSeconds, double expectedSeconds);

// Fast cut: the times as the caller formats them.
// "Fast cut: requested A–Bs; keyframe range C–Ds. Audio uses whole packets. First video/audio only; …".
std::string fastCutWarningText(std::string_view requestedStart, std::string_view requestedEnd, std::string_view start,
                               std::string_view end, std::int64_t omittedTracks, std::int64_t omittedChapters);
// "Selected A–B s · planned C–D s. Adds E s before and F s after."
std::string fastCutSelectionText(std::string_view requestedStart, std::string_view requestedEnd,
                                 std::string_view start, std::string_view end, std::string_view before,
                                 std::string_view after);
// "Keeps: …. Omits: …; N chapters. Audio uses whole packets."; an empty list reads as the default.
std::string fastCutTracksText(std::string_view kept, std::string_view omitted, std::int64_t omittedChapters);

// Publication.
inline constexpr std::string_view kCancelledText = "cancelled";
inline constexpr std::string_view kInvalidOutputNameText =
    "could not save to the destination: the output name is not a valid file name";
inline constexpr std::string_view kCannotPublishAtomicallyText =
    "This destination cannot atomically publish output with its sharing policy. Choose a Linux-formatted "
    "(ext4, XFS or Btrfs) local drive with ownership enabled.";
inline constexpr std::string_view kCannotProtectUnfinishedText =
    "This destination cannot protect unfinished media. Choose a Linux-formatted (ext4, XFS or Btrfs) local "
    "drive with ownership enabled.";
inline constexpr std::string_view kNoPrivateWorkFolderText = "Could not create the private work folder";
// The job's new hidden folder in <folder> was found replaced by something else once made.
std::string hiddenFolderNameTakenText(const std::filesystem::path& folder);
// The job's folders are reached through /proc, which is not mounted.
std::string noProcWorkFolderText(const std::filesystem::path& folder);
inline constexpr std::string_view kNoLongerAvailableText =
    "The destination is no longer available (was the drive ejected or disconnected?).";
// A network share that could replace a file: refused before anything is encoded.
inline constexpr std::string_view kShareCannotPublishText =
    "This shared folder can’t save a file without risking one that’s already there: it doesn’t refuse to "
    "create or rename onto an existing name. Nothing was converted. Choose another folder.";
inline constexpr std::string_view kFat32WarningText =
    "The destination is a FAT32 (MS-DOS) drive; files larger than 4 GB will fail to save. Use an exFAT or "
    "Linux-formatted (ext4, XFS or Btrfs) drive for large videos.";
// Copying an encode made elsewhere to its destination.
inline constexpr std::string_view kCopyOpenFailedText = "could not open the encoded file";
inline constexpr std::string_view kCopyTempFailedText = "could not create the destination temp";
inline constexpr std::string_view kCopyReadFailedText = "read of the encoded file failed";
inline constexpr std::string_view kCopyWriteFailedText = "write to the destination failed";
inline constexpr std::string_view kCopyFlushFailedText = "flushing the destination copy failed";
inline constexpr std::string_view kCopyIncompleteText = "the destination copy is incomplete";
// "The destination doesn't have room for this file: it needs S but only A is available.", or
// without a known size "…: only A is available."; both as byte counts.
std::string noRoomForCopyText(std::optional<std::int64_t> neededBytes, std::int64_t availableBytes);
// "could not save to the destination (errno N)".
std::string saveFailedText(int errorCode);
// A publication in `destination` that failed with `errorCode`, in words naming the folder and,
// where the user can act on it, the cause: a read-only or full drive, a name another program or
// user took meanwhile, a save the system did not permit; otherwise the system's own words.
std::string saveFailedText(int errorCode, const std::filesystem::path& destination);
// "could not find a free output name (N tries)".
std::string noFreeNameText(int attempts);

// Still frames.
inline constexpr std::string_view kUnreadableSourceText = "The video can't be read: it is missing or not a regular file.";
inline constexpr std::string_view kNoVideoForFramesText = "This file has no video to take frames from.";
inline constexpr std::string_view kUnknownLengthText =
    "The video's length is unknown, so its frames can't be placed in time.";
inline constexpr std::string_view kWindowTooLongText =
    "Frames can be taken from at most 6 hours of video at a time. Choose a shorter range with the trim options.";
inline constexpr std::string_view kFramesSourceChangedText = "The video changed while frames were being taken. Try again.";
inline constexpr std::string_view kOutsideRangeText =
    "A frame's time fell outside the requested range. Nothing was saved.";
inline constexpr std::string_view kHevcFramesText =
    "H.265 (HEVC) video can't be read by this edition's built-in tools. Export an H.264 copy first (with a video "
    "editor's Export command), then extract frames from that copy.";

// A write of a job's output that ran out of space: the disk-full sentence naming the folder,
// then " Nothing was saved.".
std::string diskFullNothingSavedText(const std::filesystem::path& folder);
// A write of a job's output into a folder whose drive became read-only meanwhile.
std::string readOnlyNothingSavedText(const std::filesystem::path& folder);
// "The drive is read-only: nothing can be written in <folder>.".
std::string readOnlyDriveText(const std::filesystem::path& folder);

// A child whose output stopped moving.
inline constexpr std::string_view kStalledText = "ffmpeg stopped responding. Nothing was saved.";

// Encoders this computer or build lacks.
inline constexpr std::string_view kHEVCUnavailableText =
    "H.265/HEVC is unavailable in this build. Choose H.264, AV1, VP9, or GIF.";
inline constexpr std::string_view kHardwareH264UnavailableText =
    "Hardware H.264 (VA-API) is unavailable on this computer. Choose H.264, AV1, VP9, or GIF.";

// The names clips get when nobody named them, counted from 1: "Chapter N", "Part N", "Suggested N".
std::string unnamedChapterText(std::int64_t number);
std::string splitPartText(std::int64_t number);
std::string suggestedClipText(std::int64_t number);

// "<folder> was refused as a private work folder: it is missing, …" or, for an ancestor at fault,
// "…: <ancestor>, above it, is missing, …"; both paths already shortened for the text.
std::string refusedWorkFolderText(const std::string& folder, const std::optional<std::string>& ancestor);
// Where the helper tools were not found; the places checked follow, one a line.
inline constexpr std::string_view kToolsNotFoundText = "ffmpeg/ffprobe/gifsicle not found. Checked:";

} // namespace kestrova::engine
