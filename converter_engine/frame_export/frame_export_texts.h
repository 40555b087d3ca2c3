// What a still-frame export's own failures say to the user. The sentences shared with
// conversions (the destination, cancellation, unexpected errors) are in engine_texts.h.
#pragma once

#include "converter_engine/frame_export/frame_analysis_settings.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrova::engine {

// Reading the stills back and naming them.
inline constexpr std::string_view kFrameUnreadableText = "A frame could not be read back.";
inline constexpr std::string_view kFrameNotSavedText = "A frame could not be saved to the drive.";
inline constexpr std::string_view kFrameListNotFiniteText = "Could not write the frame list (a number is not finite).";
inline constexpr std::string_view kNoPrivateWorkingFolderText = "Could not create a private working folder";
inline constexpr std::string_view kFramesResizedText =
    "This video changes size partway through, so frames can't be taken from it. Nothing was saved.";
// "The destination drive is too full to save N frames: " before the folder.
std::string framesTooLargeText(std::int64_t frames);
// "ffmpeg wrote N files where M were expected."
std::string frameCountText(std::int64_t written, std::int64_t expected);
// "A frame is empty or not a valid PNG image." (or JPEG).
std::string invalidFrameText(std::string_view formatName);
// "Could not name the frames (<errno text>)."; on a full disk, the disk-full sentence naming
// the destination and " Nothing was saved.".
std::string frameNamingText(int errorCode, const std::filesystem::path& destination);
// "Could not write the frame list (<errno text>)."; on a full disk, as frameNamingText.
std::string frameListText(int errorCode, const std::filesystem::path& destination);
// "ffmpeg wrote N frames that do not match the M selected. Nothing was saved."
std::string unselectedFramesText(std::int64_t written, std::int64_t selected);
// "ffmpeg's frame log could not be read (<case>). Nothing was saved."
std::string frameLogText(std::string_view failureName);
// "could not find a free folder name (N tries)".
std::string noFreeFolderNameText(int attempts);
// "Could not start ffmpeg (<errno text>)."
std::string frameToolLaunchText(std::string_view errnoText);
// "Could not clear the frames folder (<errno text>)."
std::string frameFolderClearText(std::string_view errnoText);
// "Could not create the frames folder (<errno text>)."
std::string frameFolderCreateText(std::string_view errnoText);
// "Could not prepare the working folder (<errno text>)."
std::string workingFolderText(std::string_view errnoText);

// The sentence shown for a warning an export ended with.
std::string_view frameWarningText(FrameWarning warning);

// What is wrong with one member of frames.json, after its place: "frames[2].pts is not an integer".
inline constexpr std::string_view kNotAnObjectProblem = "is not an object";
inline constexpr std::string_view kNotAnArrayProblem = "is not an array";
inline constexpr std::string_view kNotAnIntegerProblem = "is not an integer";
inline constexpr std::string_view kNotANumberProblem = "is not a number";
inline constexpr std::string_view kNotABooleanProblem = "is not a Boolean";
inline constexpr std::string_view kNotATextProblem = "is not a text";
inline constexpr std::string_view kUnknownValueProblem = "holds an unknown value";
inline constexpr std::string_view kMissingProblem = "is missing";

// Reading the analysis pass: its frames beside its frame log.
inline constexpr std::string_view kFramesDidNotMatchText =
    "ffmpeg's frames and frame log did not match. Nothing was saved.";
inline constexpr std::string_view kNoFramesDecodedText =
    "No frames could be decoded in this range of the video. Check the trim range against the video's length.";
inline constexpr std::string_view kNoPairingProgressText =
    "ffmpeg's frames and frame log made no pairing progress. Nothing was saved.";
inline constexpr std::string_view kNoFrameLinesText =
    "ffmpeg's frame log could not be read (no frame lines). Nothing was saved.";
inline constexpr std::string_view kAnalysisMemoryText =
    "This video needs more memory to analyse its changes. Nothing was saved. Try a shorter trim range, or use "
    "evenly spaced frames from the command-line tool with --mode interval.";

} // namespace kestrova::engine
