// What a queue row shows for an item, decided from the item alone: the controls at the
// end of its top line, its badges and the sections below it. The painted row and the
// accessibility texts both read this, so they never disagree. Pure; any thread.
#pragma once

#include "Kestrova/queue/queue_item.h"
#include "Kestrova/shell/queue_row_texts.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::app {

enum class RowControl {
    fileTrim,          // "File trim…", staged only
    percentage,        // running with a known progress
    cancel,            // running
    sourceInfo,        // done: the source's media info
    outputInfo,        // done, unless a transcription or a frame export
    transcriptMenu,    // done with a kept transcript export
    showInFileManager, // done
    statusWord,        // failed: "Failed" or "Cancelled"
    removeFromList,    // done, failed
    remove,            // staged, waiting
};

struct QueueRowContent {
    std::vector<RowControl> controls; // in order along the top line
    std::string percentage;           // "42%" when the control is there
    std::string statusWord;           // "Failed" (red) or "Cancelled" (secondary)
    bool statusWordIsFailure = false;
    std::string outputInfoHelp;       // "Converted video info", … when outputInfo is there
    std::string sourceInfoLabel;      // the info buttons' spoken labels: help, duration, size
    std::string outputInfoLabel;
    std::string transcriptMenuTitle;  // "Save transcript as…" or "Saving…"
    bool transcriptMenuEnabled = false;

    std::optional<std::string> trimBadge; // staged: "Own file trim" or "Uses batch trim"
    bool hdrBadge = false;

    std::optional<std::string> warning;
    bool progressBar = false;         // running; no progress value means indeterminate
    std::optional<double> progress;
    std::optional<std::string> phase;
    std::optional<std::string> framesSummary; // done only
    std::optional<std::string> costSummary;   // a transcription's cost, when it has one
    std::optional<std::string> costWarning;   // the duration mismatch, only with costSummary
    std::optional<std::string> heldNote;
    std::string heldButtonTitle;      // with heldNote
    bool heldButtonEnabled = false;
    bool revealPartialTranscript = false;
    std::optional<std::string> saveError;
    std::optional<std::string> alternateTranscriptTitle; // "Show exported SRT in File Manager"
    bool choosePreset = false;        // failed Fast cut, not cancelled
    bool errorDetails = false;        // failed, not cancelled

    bool has(RowControl control) const;
    bool operator==(const QueueRowContent&) const = default;
};

QueueRowContent queueRowContent(const QueueItem& item);

// A run's cost as the row shows it: the summary, the details copied under it and the warning
// that the billed length differs from the source.
struct TranscriptionCostTexts {
    std::string summary;
    std::string details;
    std::optional<std::string> durationWarning;
};
// The accounting is defined with the pipeline, so the application says how to read it. GUI
// thread; without a reader no row shows a cost.
using TranscriptionCostReader = std::function<TranscriptionCostTexts(const TranscriptionAccounting&)>;
void useTranscriptionCostReader(TranscriptionCostReader reader);
std::optional<TranscriptionCostTexts> transcriptionCostTexts(const QueueItem& item);

// A file name as one line: every line break (CR, LF, CR LF, U+2028, U+2029, vertical tab,
// form feed) becomes a visible "⏎", so paint, tooltip and spoken text all show the whole name.
std::string singleLineText(std::string_view text);

// The row's title: the item's display name as one line.
std::string queueRowTitle(const QueueItem& item);

// "42%": the fraction as a whole percent, locale-free digits.
std::string progressPercentText(double fraction);

// The spoken text of a row: the title, the subtitle when any, the state's status and then
// the sections that carry words (warning, phase, media info, notes, errors).
std::string queueRowAccessibleText(const QueueItem& item, const std::string& subtitle);


} // namespace kestrova::app
