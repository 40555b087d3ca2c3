// The words of the queue: the actions' chips, titles and help, the status words of items,
// the trim checks' messages, clip labels and the notifications of finished jobs. Pure; any
// thread.
#pragma once

#include "Kestrova/transcription_core/core/transcription_texts.h"
#include "converter_engine/conversion_options.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kestrova::app {

// The actions.
inline constexpr std::string_view kNoUsableTranscriptionModelText =
    "Review your transcription model in Settings \u25B8 Transcription. Choose a replacement or refresh the model list.";
// The same words end kDefaultPresetLabel below; the two are separate constants, so editing one
// leaves the other unchanged.
inline constexpr std::string_view kDefaultPresetHelpTail =
    "Recommended for screen recordings, uploads, and everyday sharing";
// The default preset's label is a format sentence followed by the text of kDefaultPresetHelpTail,
// written out again here rather than joined from it.
inline constexpr std::string_view kDefaultPresetLabel =
    "H.264 compatible MP4. Recommended for screen recordings, uploads, and everyday sharing";
// Offered where a Fast cut is refused: the item goes back to choosing a conversion preset.
inline constexpr std::string_view kChooseConversionPresetTitle = "Choose conversion preset\u2026";
// Transcription has a help, a label, a chip and a title like the other actions, but its chip and
// title sit further down, after the preset chips.
inline constexpr std::string_view kTranscribeHelp = "Transcribe the speech in this video to a text or subtitle file";
inline constexpr std::string_view kTranscribeLabel = "Transcribe speech to text";
// The chips of the built-in presets by preset id; other presets show their names.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kPresetChipNames = {{
    {"mp4-h264", "H.264"},
    {"mp4-h264-half", "H.264 \u00BD"},
    {"mp4-h265", "H.265"},
    {"mp4-h265-half", "H.265 \u00BD"},
    {"gif-small", "GIF \u2153"},
    {"gif-full", "GIF"},
    {"mp4-av1", "AV1"},
    {"mp4-h264-vt", "H.264 \u26A1"},
    {"mp4-h265-vt", "H.265 \u26A1"},
}};
// Each action below has up to four texts. The chip is the shortest form. The title is the chip
// word, a middle dot and a short description. Help is a sentence. The label is a plain phrase
// naming the action.
inline constexpr std::string_view kExtractAudioChip = "Audio (M4A)";
inline constexpr std::string_view kExtractAudioTitle = "Audio \u00B7 Extract to M4A (AAC)";
inline constexpr std::string_view kExtractAudioHelp = "Extract the audio track as an M4A (AAC) file";
inline constexpr std::string_view kExtractAudioLabel = "Extract audio to M4A";
inline constexpr std::string_view kFastCutChip = "Fast cut";
inline constexpr std::string_view kFastCutTitle = "Fast cut \u00B7 H.264 MP4 without re-encoding";
// The help tells the user what Fast cut accepts: one trim range, MP4 or MOV input, H.264 video,
// optional AAC audio, only the first tracks, and cut points moved outward to keyframes.
inline constexpr std::string_view kFastCutHelp =
    "Cut without re-encoding. Supports one trim range from MP4 or MOV with H.264 video and optional AAC "
    "audio; uses the first video and audio tracks and snaps outward to keyframes.";
inline constexpr std::string_view kFastCutLabel = "Fast cut H.264 MP4 without re-encoding";
inline constexpr std::string_view kFramesChip = "Frames";
inline constexpr std::string_view kFramesTitle = "Frames \u00B7 Still images for AI tools";
inline constexpr std::string_view kFramesHelp =
    "Save still images where the screen changes, contact sheets and a frames.json list, for AI tools "
    "that can't watch video";
inline constexpr std::string_view kFramesLabel = "Export still frames for AI tools";
inline constexpr std::string_view kTranscribeChip = "Transcript";
inline constexpr std::string_view kTranscribeTitle = "Transcript \u00B7 Speech to text";
// These are fragments, not sentences. kOneVideoText is the singular form, kVideosSuffix starts
// with a space so it can follow a number, and the next three pieces begin with punctuation or a
// space, so they read correctly only when joined to other text.
inline constexpr std::string_view kOneVideoText = "1 video";
inline constexpr std::string_view kVideosSuffix = " videos";
inline constexpr std::string_view kChosenForPrefix = ". Chosen for the ";
inline constexpr std::string_view kWaitingForActionSuffix = " waiting for an action";
inline constexpr std::string_view kAppliesToWaitingSuffix = ". Applies to the videos waiting for an action";

// An item's status word.
inline constexpr std::string_view kExtractingAudioStatus = "Extracting audio";
// The status words come in pairs: an -ing word while a job runs, then a finished word. Cancelled,
// Failed and the two waiting words cover the other states.
inline constexpr std::string_view kCuttingStatus = "Cutting without re-encoding";
inline constexpr std::string_view kTranscribingStatus = "Transcribing";
inline constexpr std::string_view kExportingFramesStatus = "Exporting frames";
inline constexpr std::string_view kConvertingStatus = "Converting";
inline constexpr std::string_view kExtractedStatus = "Extracted";
// Same text as kFastCutChip, held separately.
inline constexpr std::string_view kFastCutStatus = "Fast cut";
inline constexpr std::string_view kTranscribedStatus = "Transcribed";
inline constexpr std::string_view kFramesExportedStatus = "Frames exported";
inline constexpr std::string_view kConvertedStatus = "Converted";
inline constexpr std::string_view kCancelledStatus = "Cancelled";
inline constexpr std::string_view kFailedStatus = "Failed";
// Differs from kWaitingStatus below; the two are distinct words, not one reused.
inline constexpr std::string_view kWaitingForActionStatus = "Waiting for an action";
inline constexpr std::string_view kWaitingStatus = "Waiting";

// Trims.
inline constexpr std::string_view kNotATimeWarning = "Not a time — use SS, MM:SS, or HH:MM:SS (ignored until fixed)";
// Like kNotATimeWarning, this warning ends by saying the value is ignored until fixed. The four
// messages further down carry no such tail.
inline constexpr std::string_view kInvertedTrimWarning = "Trim start must be before end (ignored until fixed)";
// Lowercase single words, unlike the sentence-style texts around them.
inline constexpr std::string_view kOpenTrimStart = "start";
inline constexpr std::string_view kOpenTrimEnd = "end";
// These four are full sentences, each naming one rule a trim entry broke: not finite, start not
// before end, or a bound outside this video's length.
inline constexpr std::string_view kEnterFiniteTimeText = "Enter a finite time as SS, MM:SS, or HH:MM:SS.";
inline constexpr std::string_view kStartBeforeEndText = "Start must be before end.";
inline constexpr std::string_view kStartBeforeVideoEndText = "Start must be before this video's end.";
inline constexpr std::string_view kEndAfterVideoLengthText = "End is after this video's length.";

// Items that cannot run as staged, and held transcripts that could not be saved.
inline constexpr const char* kClipListsNeedPresetNotice =
    "Clip lists require a video or GIF conversion preset. Choose one before converting.";
// From here on the texts are C strings (const char*), not string_views.
inline constexpr const char* kFramesUnavailableText = "Frame export isn\u2019t available in this build.";
// makeFastCutReviewRequest sets this as an entry's issue when the item has a clip list. That check
// comes before the batch trim check.
inline constexpr const char* kClipListIssue = "Clip lists need a conversion preset.";
// Set as the issue only for an item with no trim of its own while the batch trim has a problem.
inline constexpr const char* kBatchTrimIssue = "Fix the batch trim or set this file's own trim before Fast cut.";
// keepTrimForConversion shows this notice after it swaps an item for a fresh one that waits for a
// preset.
inline constexpr const char* kTrimKeptNotice =
    "File trim kept. Choose a video conversion preset, review its settings, then choose Trim & convert.";
inline constexpr const char* kTrimHelpWithoutPreset =
    "Requested file trim is preserved. Choose a video conversion preset; it will re-encode the selected video.";
inline constexpr const char* kTrimAdjustmentUndoText = "Trim adjustment";
inline constexpr const char* kJoinedVideoLabel = "Joined video";
// This message says the text is still held. keepTrimForConversion refuses to replace an item that
// holds an unsaved transcript, so that promise stays true.
inline constexpr const char* kSaveFailedText =
    "Could not save the transcript. Choose another folder and try again. The text is still held here; save it "
    "before quitting.";
// Unlike kSaveFailedText, this failure leaves the saved transcript in place, so the message says
// nothing about quitting.
inline constexpr const char* kExportFailedText =
    "Could not save this format. Choose another folder and try again. Your original transcript is unchanged.";
// Points at the transcription layer's own bad-response text, so both places show the same words.
inline constexpr const char* kUnreadableTranscriptionText = transcription::texts::kBadResponse.data();

// A clip job's label: "Clip 2", or "Clip 2 · Intro" for a named clip; `index` counts from 0.
std::string clipLabel(std::size_t index, std::string_view name);

// The Trim & convert button's help for a conversion preset: its name, output size, quality
// and what the re-encode does.
std::string trimAndConvertHelpText(std::string_view presetName, const engine::Scale& scale, std::optional<int> crf);

// The titles of the desktop notifications sent when a job ends; the body names the file.
inline constexpr const char* kConversionFinishedTitle = "Conversion finished";
// The six titles are three finished and three failed pairs. This one has the same text as
// kFramesExportedStatus.
inline constexpr const char* kFramesExportedTitle = "Frames exported";
inline constexpr const char* kTranscriptionFinishedTitle = "Transcription finished";
inline constexpr const char* kConversionFailedTitle = "Conversion failed";
inline constexpr const char* kFrameExportFailedTitle = "Frame export failed";
inline constexpr const char* kTranscriptionFailedTitle = "Transcription failed";

} // namespace kestrova::app
