// The segment writer's failure sentences, shown when a take ends because of them.
#pragma once

#include <string_view>

namespace kestrova::app {

inline constexpr std::string_view kWriterCannotConfigureTracks = "The recording encoder cannot configure these tracks.";
// Prefix and suffix are meant to surround an audio source's display name.
inline constexpr std::string_view kWriterCannotAddAudioPrefix = "The recording encoder cannot add ";
inline constexpr std::string_view kWriterCannotAddAudioSuffix = " audio.";
inline constexpr std::string_view kWriterStartupFailed = "Sample writer startup failed.";
inline constexpr std::string_view kWriterInvalidAudioTiming = "The sample writer received invalid audio timing.";
inline constexpr std::string_view kWriterUnknownAudioDuration =
    "The sample writer could not determine the captured audio duration.";
inline constexpr std::string_view kWriterAudioTimestampsDidNotIncrease =
    "Recording stopped because captured audio timestamps did not increase.";
inline constexpr std::string_view kWriterPrerollFilled = "Recording audio pre-roll filled before capture could start.";
// Used by `waitForVideoInput` when the video input is not ready in time and the sink has no error
// of its own.
inline constexpr std::string_view kWriterCouldNotKeepUp =
    "Recording stopped because the encoder could not keep up. Captured parts have been kept.";
inline constexpr std::string_view kWriterRejectedBuffer = "The sample writer rejected a captured buffer.";
inline constexpr std::string_view kWriterClockUnavailable = "The capture synchronization clock was unavailable.";
// Reported by `settleStreamEnd` when, without audio, the stream end is not numeric, not finite, or
// not after the epoch.
inline constexpr std::string_view kWriterNoValidEndTime =
    "The recording ended without a valid capture synchronization time. Captured parts have been kept.";
// Recorded by `finish` when the writer was writing but its start was never acknowledged.
inline constexpr std::string_view kWriterStoppedBeforeAudioReady = "Recording stopped before audio was ready.";
// Appended to a display name below, as `finish` builds it: "Microphone" gives "Microphone audio
// ended before…".
inline constexpr std::string_view kWriterAudioEndedSuffix =
    " audio ended before the recording finished. Captured parts have been kept. Choose Retry saving to recover them.";
// The fallback in `finalizeFile` and `completeFinish` when the sink has no error of its own.
inline constexpr std::string_view kWriterFinalizationFailed = "Sample writer finalization failed.";

// The audio sources' text forms and display names.
inline constexpr std::string_view kAudioSourceSystemRaw = "system";
// Raw text forms differ from the capitalised display names that go into failure sentences.
inline constexpr std::string_view kAudioSourceMicrophoneRaw = "microphone";
inline constexpr std::string_view kAudioSourceSystemName = "System";
inline constexpr std::string_view kAudioSourceMicrophoneName = "Microphone";

} // namespace kestrova::app
