/*
 * Turns one QueueItem into a QueueRowContent. queueRowContent picks the row's controls, badges and
 * sections from the item's state and action, and queueRowAccessibleText reads that same result
 * back as one comma-separated spoken string. Display names pass through singleLineText, so a line
 * break in a name shows as a mark instead of breaking the row. Transcription costs come from a
 * single process-wide reader function; until useTranscriptionCostReader installs one, it stays
 * empty and no row shows a cost.
 */
#include "Kestrova/shell/queue_row_content.h"

#include "Kestrova/shell/media_details.h"
#include "kestrova_base/text/number_text.h"

#include <algorithm>
#include <cmath>

namespace kestrova::app {

namespace {

// Picks the output info button's help text from the action. Audio extraction and fast cut have
// their own texts; any other action, or no descriptor at all, gets the converted-video text.
std::string outputHelp(const std::optional<ActionDescriptor>& descriptor)
{
    if (descriptor && descriptor->id.is<ActionID::ExtractAudio>())
        return std::string(kExtractedAudioInfoHelp);
    if (descriptor && descriptor->id.is<ActionID::FastCut>())
        return std::string(kFastCutVideoInfoHelp);
    return std::string(kConvertedVideoInfoHelp);
}

} // namespace

// A linear search; a row holds only a handful of controls.
bool QueueRowContent::has(RowControl control) const
{
    return std::find(controls.begin(), controls.end(), control) != controls.end();
}

std::string singleLineText(std::string_view text)
{
    static constexpr std::string_view kMark = "\u23CE";
    std::string result;
    // Reserving the input size is only a start: the result can still grow, because each one-byte
    // break becomes the three-byte UTF-8 mark.
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The CR of a CR LF pair is dropped, so the LF after it yields the single mark. "a\r\nb"
        // becomes "a⏎b", while "a\r\rb" gets two marks.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue; // CR LF is one break
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            result += kMark;
            continue;
        }
        // U+2028 and U+2029 in UTF-8.
        if (text.substr(i, 3) == "\u2028" || text.substr(i, 3) == "\u2029") {
            result += kMark;
            // i points at the lead byte. Adding 2 here and the loop's ++i step over the whole
            // three-byte sequence. Near the end, substr returns fewer than three bytes and simply
            // fails to match.
            i += 2;
            continue;
        }
        result += c;
    }
    return result;
}

std::string queueRowTitle(const QueueItem& item)
{
    return singleLineText(displayName(item));
}

std::string progressPercentText(double fraction)
{
    // NaN and infinities show as 0%. Other values are clamped to 0..1 before rounding: 0.416 gives
    // lround(41.6) = 42, "42%", and 1.7 gives "100%".
    const double clamped = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    return base::formatInt(static_cast<std::int64_t>(std::lround(clamped * 100))) + "%";
}

namespace {
TranscriptionCostReader& costReader()
{
    // One reader is shared by every caller and stays empty until useTranscriptionCostReader
    // assigns it. An empty std::function tests false in transcriptionCostTexts.
    static TranscriptionCostReader reader;
    return reader;
}
} // namespace

void useTranscriptionCostReader(TranscriptionCostReader reader)
{
    costReader() = std::move(reader);
}

std::optional<TranscriptionCostTexts> transcriptionCostTexts(const QueueItem& item)
{
    // A row shows a cost only when the item has accounting and a reader is installed.
    if (!item.transcriptionAccounting || !costReader())
        return std::nullopt;
    return costReader()(*item.transcriptionAccounting);
}

QueueRowContent queueRowContent(const QueueItem& item)
{
    using S = QueueItem::State;
    QueueRowContent row;
    // The action, when the item has a descriptor. It drops output info for transcripts and frames,
    // and offers a preset after a failed Fast cut.
    const auto action = item.descriptor ? std::optional<ActionID>(item.descriptor->id) : std::nullopt;

    if (item.state.is<S::NeedsPreset>()) {
        // The order of controls added here is their order along the top line. The delegate walks
        // this list backwards from the trailing edge, so the last control added sits at the far
        // right.
        row.controls = {RowControl::fileTrim, RowControl::remove};
        // A staged item with its own trim or its own clips gets the own-trim badge; any other
        // staged item is marked as using the batch trim.
        row.trimBadge = item.pendingTrim || item.pendingClips ? kOwnFileTrimBadge : kBatchTrimBadge;
    } else if (item.state.is<S::Waiting>()) {
        row.controls = {RowControl::remove};
    } else if (const auto* running = std::get_if<S::Running>(&item.state.value)) {
        // The percentage control appears only once progress is known. The bar is shown either way
        // and is indeterminate without a value.
        if (running->progress) {
            row.controls.push_back(RowControl::percentage);
            row.percentage = progressPercentText(*running->progress);
        }
        row.controls.push_back(RowControl::cancel);
        row.progressBar = true;
        row.progress = running->progress;
        row.phase = item.phaseLabel;
    } else if (item.state.is<S::Done>()) {
        row.controls.push_back(RowControl::sourceInfo);
        row.sourceInfoLabel =
            MediaDetails::accessibilityLabel(kOriginalVideoInfoHelp, item.sourceBytes, item.sourceDurationSeconds);
        // A transcript or a frames folder is no media file to probe.
        if (!(action && (action->is<ActionID::Transcribe>() || action->is<ActionID::Frames>()))) {
            row.controls.push_back(RowControl::outputInfo);
            row.outputInfoHelp = outputHelp(item.descriptor);
            row.outputInfoLabel =
                MediaDetails::accessibilityLabel(row.outputInfoHelp, item.outputBytes, item.outputDurationSeconds);
        }
        if (item.transcriptExport) {
            row.controls.push_back(RowControl::transcriptMenu);
            // While an export runs, the menu reads as saving and is disabled.
            row.transcriptMenuTitle = item.isExportingTranscript ? kSavingTitle : kSaveTranscriptAsTitle;
            row.transcriptMenuEnabled = !item.isExportingTranscript;
        }
        row.controls.push_back(RowControl::showInFileManager);
        row.controls.push_back(RowControl::removeFromList);
        row.framesSummary = item.framesSummary;
    } else if (const auto* failed = std::get_if<S::Failed>(&item.state.value)) {
        row.controls = {RowControl::statusWord, RowControl::removeFromList};
        // A cancelled run is not treated as a failure: its word is drawn in the secondary colour,
        // and it gets no error details and no preset offer.
        const bool cancelled = failed->failure.wasCancelled;
        row.statusWord = cancelled ? kCancelledStatusWord : kFailedStatusWord;
        row.statusWordIsFailure = !cancelled;
        row.errorDetails = !cancelled;
        row.choosePreset = !cancelled && action && action->is<ActionID::FastCut>();
    }

    // These parts apply whatever the state, including a state that none of the branches above
    // matched.
    row.hdrBadge = item.isHDR;
    row.warning = item.warningNote;
    // An empty summary shows nothing, its duration warning included.
    if (auto cost = transcriptionCostTexts(item); cost && !cost->summary.empty()) {
        row.costSummary = cost->summary;
        row.costWarning = cost->durationWarning;
    }
    if (item.unsavedTranscript) {
        // A held transcript shows a note and a save button whose title depends on whether the
        // transcript is partial and whether an export is running.
        row.heldNote = std::string(item.partialTranscript ? kPartialHeldNote : kCompletedHeldNote);
        row.heldButtonTitle = item.isExportingTranscript ? kSavingTitle
                              : item.partialTranscript   ? kSavePartialTranscriptTitle
                                                         : kSaveTranscriptTitle;
        row.heldButtonEnabled = !item.isExportingTranscript;
    }
    // Offered only for a partial transcript that was recovered to a file.
    row.revealPartialTranscript = item.partialTranscript && item.recoveredTranscriptURL.has_value();
    row.saveError = item.transcriptSaveError;
    if (item.alternateTranscriptURL)
        row.alternateTranscriptTitle = exportedTranscriptTitle(*item.alternateTranscriptURL);
    return row;
}

std::string queueRowAccessibleText(const QueueItem& item, const std::string& subtitle)
{
    // The spoken text is built from the same content the painted row uses, so both name the same
    // parts.
    const QueueRowContent row = queueRowContent(item);
    std::string text = queueRowTitle(item);
    // Empty parts are skipped, so no ", " is doubled; the percentage, for one, stays empty while
    // progress is unknown.
    auto add = [&text](const std::string& part) {
        if (!part.empty())
            text += ", " + part;
    };
    add(subtitle);
    add(statusText(item.state, item.descriptor ? std::optional<ActionID>(item.descriptor->id) : std::nullopt));
    if (row.trimBadge)
        add(*row.trimBadge);
    if (row.hdrBadge)
        add(std::string(kHDRBadge));
    add(row.percentage);
    add(row.sourceInfoLabel);
    add(row.outputInfoLabel);
    // The size change is spoken only where the painted row shows it, which is beside the output
    // info.
    if (row.has(RowControl::outputInfo))
        add(MediaDetails::sizeChangeText(MediaDetails::sizeChange(item.sourceBytes, item.outputBytes)));
    if (row.phase)
        add(*row.phase);
    if (row.warning)
        add(*row.warning);
    if (row.framesSummary)
        add(*row.framesSummary);
    if (row.heldNote)
        add(*row.heldNote);
    if (row.saveError)
        add(*row.saveError);
    return text;
}

} // namespace kestrova::app
