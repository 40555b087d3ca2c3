// The sentences a running take shows when it cannot start, is interrupted, cannot be stopped
// or is recovered.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrova::app {

inline constexpr std::string_view kMicrophoneAccessOffMessage =
    "Microphone access is off. Enable it in Sound Settings, or record with Microphone Off.";
// How a sentence saying that files were kept ends: a failed take's text says one such sentence,
// not two.
inline constexpr std::string_view kKeptSentenceEndings[] = {" have been kept.", " have been kept for recovery."};
// Follows the message of a take whose capture would not stop; begins with a space.
inline constexpr std::string_view kStopCaptureFirstSuffix = " Stop capture before starting or recovering another take.";

// Interruptions.
inline constexpr std::string_view kCancelledBeforeCapturePrefix = "Recording cancelled before capture started. ";
inline constexpr std::string_view kChooseSourceAgainSuffix = " Choose a source again before recording.";
inline constexpr std::string_view kComputerSleepingMessage = "The computer is going to sleep.";
inline constexpr std::string_view kSelectedAppQuitMessage = "The selected app quit.";
inline constexpr std::string_view kMicrophoneDisconnectedMessage =
    "The selected microphone disconnected. Kestrova did not switch to another microphone.";
inline constexpr std::string_view kDisplayDisconnectedMessage = "The selected display disconnected.";
inline constexpr std::string_view kSourceGoneMessage = "The selected source is no longer available.";

// Recovery.
inline constexpr std::string_view kRecoveredUnfinishedSummary = "Recovered unfinished recording.";
// "Recovered recording from 3 saved parts."
inline std::string recoveredPartsSummary(std::size_t parts)
{
    return "Recovered recording from " + std::to_string(parts) + " saved " + (parts == 1 ? "part" : "parts") + ".";
}

// A saved take in which one picture had to be shown for over a second while the screen moved on.
inline constexpr std::string_view kCouldNotKeepUpSummary =
    "The computer could not keep up while recording: parts of this recording show a still picture.";
// A recovered take's summary, with that notice after it when the take showed a still picture.
inline std::string recoveredSummary(std::string summary, bool showsStillPicture)
{
    return showsStillPicture ? summary + " " + std::string(kCouldNotKeepUpSummary) : summary;
}

// The published recording: "Recording 2026-12-11T171530 1F3A9C2B.mp4".
inline constexpr std::string_view kRecordingFilePrefix = "Recording ";

} // namespace kestrova::app
