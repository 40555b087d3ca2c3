// What the engine's own failures say to the user. Tool output is quoted elsewhere; these are
// the sentences the engine writes itself.
#pragma once

#include <string_view>

namespace kestrova::engine {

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

} // namespace kestrova::engine
