// The sentences and words of screen recording that the user reads: phase titles, error
// messages, the toolbar's status lines and the source chooser's failures.
#pragma once

#include <string_view>

namespace kestrova::app {

// Phase titles.
inline constexpr std::string_view kPhaseIdleTitle = "Ready to choose a source";
// Titles are short phrases with no closing period, unlike the error messages further down.
inline constexpr std::string_view kPhaseSelectingTitle = "Choosing a source";
inline constexpr std::string_view kPhaseCountdownTitle = "Starting after countdown";
inline constexpr std::string_view kPhaseStartingTitle = "Starting recording";
inline constexpr std::string_view kPhaseRecordingTitle = "Recording";
inline constexpr std::string_view kPhasePausingTitle = "Pausing recording";
inline constexpr std::string_view kPhasePausedTitle = "Paused";
inline constexpr std::string_view kPhaseResumingTitle = "Resuming recording";
inline constexpr std::string_view kPhaseFinishingTitle = "Saving recording";
inline constexpr std::string_view kPhaseSavedTitle = "Recording saved";
inline constexpr std::string_view kPhaseFailedTitle = "Recording needs attention";

// Error messages; the two with a value are assembled around it.
inline constexpr std::string_view kOutputExistsPrefix = "A file named \"";
// Begins with the closing quote that kOutputExistsPrefix opened, so the file name sits between the
// two inside quotation marks.
inline constexpr std::string_view kOutputExistsSuffix =
    "\" already exists in the recording folder. The recording files have been kept. Move or rename the existing "
    "file before retrying.";
// Ends with a space, and the suffix starts with one, so the part's identifier placed between them
// stands as its own word.
inline constexpr std::string_view kUnreadablePartPrefix = "Recording part ";
inline constexpr std::string_view kUnreadablePartSuffix =
    " could not be opened or verified. All recording parts have been kept. Choose Reveal recovery files to inspect "
    "them.";
// The multiplication sign is U+00D7, the same character that kTimesSign wraps in spaces.
inline constexpr std::string_view kInvalidAreaMessage = "Choose an area at least 16 \u00D7 16 points inside one display.";
// Ends with " have been kept for recovery.", one of kKeptSentenceEndings.
inline constexpr std::string_view kNoVideoMessage =
    "The recording has no playable video. Any captured files have been kept for recovery.";
// Ends with " have been kept.", the other entry of kKeptSentenceEndings, as the timed-out message
// does.
inline constexpr std::string_view kIncompatibleSegmentsMessage =
    "The paused recording segments could not be joined. The original segments have been kept.";
inline constexpr std::string_view kMissingSegmentsMessage =
    "Part of this recording is missing. The remaining files have been kept. Restore the missing segment files to the "
    "recovery folder, then retry saving.";
inline constexpr std::string_view kTimedOutMessage =
    "The system did not finish the recording operation in time. Any captured files have been kept.";
inline constexpr std::string_view kMissingMicrophoneMessage =
    "The selected microphone is unavailable. Choose a connected microphone or turn it off.";
// Shares its first sentence with kSourceGoneMessage and adds the remedy.
inline constexpr std::string_view kSourceUnavailableMessage =
    "The selected source is no longer available. Choose it again before recording.";
inline constexpr std::string_view kUnsupportedRecordingStorageMessage =
    "This drive cannot keep unfinished recordings private. Choose a local ext4, XFS or Btrfs drive with ownership "
    "enabled, then try again.";
inline constexpr std::string_view kLowDiskSpaceMessage =
    "The recording drive is nearly full. Free up space or choose another recording folder before recording again.";
inline constexpr std::string_view kDestinationUnavailableMessage =
    "The recording folder is unavailable or its drive changed. Reconnect the drive and choose the recording folder "
    "again.";
// Unlike the unavailable-folder message, this does not say the drive changed; the check itself
// gave no answer.
inline constexpr std::string_view kDestinationCheckFailedMessage =
    "The recording folder could not be checked. Check the drive connection and folder access, then try again.";
inline constexpr std::string_view kRecordingInUseMessage =
    "This recording is still in use by another Kestrova process. Stop or close that recorder before retrying.";
inline constexpr std::string_view kUnsafeRecoveryDiscardMessage =
    "This recovery folder could not be safely moved to Trash. Choose Reveal recovery files and inspect or discard it "
    "in the file manager.";
inline constexpr std::string_view kCannotCreateRecordingFileMessage =
    "The recording file could not be created. Check free space and write access in the recording folder, then try "
    "again.";

// Choosing a source.
inline constexpr std::string_view kScreenSharingDeclinedMessage =
    "Allow screen sharing for Kestrova when the desktop asks, then try again.";
// The desktop's screen-sharing service failed on its own (portal response 2), dialog or not:
// asking the user to allow sharing would not help.
inline constexpr std::string_view kScreenSharingFailedMessage =
    "The desktop's screen sharing failed, so nothing was shared. Try again; if it keeps failing, log out of the "
    "desktop and back in.";
// Describes the same condition that RecordingScreenAccess::unavailable names: neither an X11
// session nor a screen-sharing portal.
inline constexpr std::string_view kScreenSharingUnsupportedMessage =
    "Screen recording needs an X11 session or a desktop with screen-sharing support.";
// Ends with a space so that a further sentence can follow it directly.
inline constexpr std::string_view kSourcesNotLoadedPrefix = "Screen sources could not be loaded. ";
inline constexpr std::string_view kDisplayGoneMessage =
    "The selected display is no longer available. Choose an available display and try again.";

// The toolbar's lines.
inline constexpr std::string_view kWaitingForMicrophoneStatus = "Waiting for microphone permission";
// recordingStatusText shows this for an idle session with a chosen target;
// kWaitingForMicrophoneStatus outranks it.
inline constexpr std::string_view kReadyToRecordStatus = "Ready to record";
// recordingTargetSummary's whole text when no target is chosen.
inline constexpr std::string_view kNoTargetSummary = "Choose what to record.";
inline constexpr std::string_view kSystemAudioLabel = "System audio";
// Takes the place of kSystemAudioLabel when the target is a window or an app.
inline constexpr std::string_view kSelectedAppAudioLabel = "Selected app audio";
inline constexpr std::string_view kAudioOn = "On";
inline constexpr std::string_view kAudioOff = "Off";
// Shown when the preferred microphone's ID is not in the current list, so the microphone part
// never disappears.
inline constexpr std::string_view kMicrophoneUnavailable = "Unavailable";
// Starts with a space and a middle dot so it follows the system-audio value directly: "System
// audio: On · Microphone: Off".
inline constexpr std::string_view kMicrophonePartPrefix = " \u00B7 Microphone: ";
inline constexpr std::string_view kSummarySeparator = " \u00B7 ";
// The spaced multiplication sign between width and height in both the output size line and the
// area summary.
inline constexpr std::string_view kTimesSign = " \u00D7 ";
// Opens the output size line; the codec name is fixed text here.
inline constexpr std::string_view kOutputSizePrefix = "H.264 \u00B7 ";
inline constexpr std::string_view kPixelsSuffix = " pixels";
inline constexpr std::string_view kFramesPerSecondSuffix = " fps";
// Together with kAreaY and kAreaFromTopLeft, frames the area's corner after its size: " points at
// X 10, Y 20 from top left".
inline constexpr std::string_view kAreaPointsAtX = " points at X ";
inline constexpr std::string_view kAreaY = ", Y ";
inline constexpr std::string_view kAreaFromTopLeft = " from top left";

} // namespace kestrova::app
