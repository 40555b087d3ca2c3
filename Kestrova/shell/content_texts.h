// The main window's sentences and decisions that depend only on values: the Convert
// title, the drop zone's sentence, the destination prompt, the notice's settings button,
// the batch trim's nudges and warnings, the subtitle note and the transcription pre-flight.
// Pure; any thread.
#pragma once

#include "Kestrova/queue/trim_time_text.h" // trimTimeText, offsetTrimText, trimRangeDuration

#include "Kestrova/queue/run_model_resolution.h"
#include "Kestrova/queue/intake_texts.h"
#include "Kestrova/queue/job_kind.h"
#include "Kestrova/queue/output_mode.h"
#include "Kestrova/queue/transcription_job.h"
#include "Kestrova/shell/transcription_settings_source.h"
#include "Kestrova/transcription_core/core/transcription_texts.h"
#include "converter_engine/conversion_options.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::app {

inline constexpr std::string_view kToolsBannerText =
    "ffmpeg/ffprobe/gifsicle not found \u2014 launch the installed app or `sudo apt install ffmpeg gifsicle`";
inline constexpr std::string_view kOpenTranscriptionSettingsTitle = "Open Transcription Settings";
// Why the transcription controls are disabled while the app has no Transcription pane.
inline constexpr std::string_view kTranscriptionUnavailableText =
    "Transcription is not available yet: it is not part of this version";
inline constexpr std::string_view kChooseDropFolderMessage = "Choose where to save these conversions";
inline constexpr std::string_view kChooseTrimFolderMessage = "Choose where to save this conversion";
inline constexpr std::string_view kVocabularyTitle = transcription::texts::kVocabularyReview;
inline constexpr std::string_view kVocabularyModelID = "microsoft/mai-transcribe-2";

// The window's controls.
inline constexpr std::string_view kDropZoneTitle = "Drop videos or folders here";
inline constexpr std::string_view kDismissNoticeTitle = "Dismiss";
inline constexpr std::string_view kTranscriptionOptionsTitle = "Options\u2026";
inline constexpr std::string_view kTranscriptionOptionsName = "Transcription options";
inline constexpr std::string_view kOpenQuickActionsSettingsTitle = "Open Quick Actions Settings";
inline constexpr std::string_view kToolBarTitle = "Main";
inline constexpr std::string_view kRecordScreenTitle = "Record Screen\u2026";
inline constexpr std::string_view kFileTrimTitle = "File trim\u2026";
inline constexpr std::string_view kAddVideosTitle = "Add Videos\u2026";
inline constexpr std::string_view kSettingsTitle = "Settings";
inline constexpr std::string_view kClearFinishedTitle = "Clear Finished";
// Why a toolbar button is disabled, shown after its title.
inline constexpr std::string_view kToolsMissingReason = "needs ffmpeg and ffprobe, which were not found";
inline constexpr std::string_view kRecordingUnavailableReason =
    "not available yet: screen recording is not in this version";
inline constexpr std::string_view kTrimEditorUnavailableReason =
    "not available yet: the trim editor is not in this version";
inline constexpr std::string_view kNothingFinishedReason = "no finished items to clear";
inline constexpr std::string_view kExportActionCaption = "Export action";
inline constexpr std::string_view kBatchTrimTitle = "Batch trim";
inline constexpr std::string_view kBatchTrimStartPlaceholder = "start (e.g. 0:05)";
inline constexpr std::string_view kBatchTrimEndPlaceholder = "end (e.g. 0:20)";
inline constexpr std::string_view kBatchTrimStartName = "Batch trim start";
inline constexpr std::string_view kBatchTrimEndName = "Batch trim end";
inline constexpr std::string_view kCheckTrimWarning = "\u26A0 Check trim";
inline constexpr std::string_view kClearTrimTitle = "Clear trim";
inline constexpr std::string_view kBatchTrimCaption = "Defaults \u00B7 files can have their own trim";
inline constexpr std::string_view kAdjustTrimDefaultsTitle = "Adjust defaults";
inline constexpr std::string_view kAddVideosPanelTitle = "Add Videos";
inline constexpr std::string_view kVideosFilterName = "Videos";
inline constexpr std::string_view kTranscribeAllVideosTitle = "Transcribe all videos?";
inline constexpr std::string_view kAddAllVideosTitle = "Add all videos?";

struct ConvertTitleInputs {
    std::int64_t stagedCount = 0;
    std::int64_t stagedOutputCount = 0;
    bool countsOutputs = false;              // a staged item carries a clip list
    std::optional<ActionID> selected;
    std::optional<std::string> displayName;  // of the resolved kind; none when it does not resolve
    bool resolvedIsPlainConversion = false;  // the resolved kind is a convert, not a join
    std::int64_t recoveryCount = 0;          // staged items marked for conversion recovery
    bool vocabularyProblem = false;          // in the effective transcription options
};
std::string convertTitle(const ConvertTitleInputs& inputs);

// The drop zone's sentence; `kind` none: no action or one that does not resolve.
std::string dropSummary(OutputMode mode, const std::optional<JobKind>& kind,
                        const std::optional<std::string>& batchTrimLabel);

bool needsDestinationPrompt(OutputMode mode, const std::optional<JobKind>& kind);

// Whether a line of the notice, taken whole, is one of the transcription set-up lines.
bool offersTranscriptionSettings(std::string_view notice);

// The warning as shown: with Fast cut selected, "ignored until fixed" reads "fix before Fast cut".
std::optional<std::string> shownBatchTrimWarning(const std::optional<std::string>& warning, bool fastCutSelected);

// "Start 1 second earlier", "End 0.1 seconds later".
std::string nudgeTitle(bool start, double step);
// The batch trim's length: "15 seconds selected", "1 second selected".
std::string trimSelectionText(double seconds);

// "Subtitle times match the original video." for subtitle output of a trim starting after 0.
std::optional<std::string> subtitleTimingNote(TranscriptFormat format, const engine::Trim& trim);

// The Convert click's checks for a transcription, after the clip-list check.
enum class PreflightOutcome {
    convert,        // start the staged items
    stopSilently,   // the tools are missing; the banner says so
    noUsableModel,
    modelFellBack,
    reviewVocabulary,
    missingKey,
    missingAudioConsent,
    missingVideoConsent,
};
struct PreflightInputs {
    bool toolsPresent = true;
    ActiveModelResolution resolution;
    TranscriptionKeyPresence keyPresence = TranscriptionKeyPresence::unknown;
    std::optional<TranscriptionRoute> route;
    std::int64_t audioConsentVersion = 0;
    std::int64_t videoConsentVersion = 0;
    bool vocabularyProblem = false; // of the effective options
};
PreflightOutcome transcriptionPreflight(const PreflightInputs& inputs);
// The notice line a refusal posts; none for convert and stopSilently.
std::optional<std::string_view> preflightNotice(PreflightOutcome outcome);
// The model a resolution names: the active id or the fallback's; none for none.
std::optional<std::string> resolvedModelID(const ActiveModelResolution& resolution);

} // namespace kestrova::app
