/*
 * Builds the plain strings a queue row shows: the exported-transcript reveal title, the failure
 * text shown and copied, and the row subtitle. The subtitle is picked by checks in a fixed order:
 * an item with a descriptor uses it, only a staged item gets a preview of the selected action, and
 * every other item gets an empty string.
 */
#include "Kestrova/shell/queue_row_texts.h"

#include "Kestrova/kit/ui_text_formats.h"
#include "Kestrova/queue/batch_trim.h"
#include "kestrova_base/text/number_text.h"

namespace kestrova::app {

namespace {

std::string upperASCII(std::string text)
{
    // Only bytes a to z change, so non-ASCII UTF-8 bytes pass through unchanged.
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string stagedBase(const std::optional<ActionID>& action)
{
    if (!action)
        return "No action chosen";
    if (action->is<ActionID::ExtractAudio>())
        return "Audio extraction selected";
    if (action->is<ActionID::FastCut>())
        return "Fast cut selected";
    if (action->is<ActionID::Transcribe>())
        return "Transcription selected";
    if (action->is<ActionID::Frames>())
        return "Frames selected";
    // Any action not tested above counts as a conversion.
    return "Conversion selected";
}

} // namespace

std::string exportedTranscriptTitle(const std::filesystem::path& file)
{
    std::string extension = file.extension().string();
    // extension() keeps the leading dot; for "talk.srt" ".srt" becomes "srt", then "SRT". A file
    // with no extension leaves it empty.
    if (!extension.empty())
        extension.erase(0, 1);
    return "Show exported " + upperASCII(extension) + " in File Manager";
}

std::string failureDetailText(const engine::JobFailure& failure)
{
    std::string text = failure.step + " failed";
    if (failure.exitCode)
        text += " (exit " + base::formatInt(*failure.exitCode) + ")";
    // The six C-locale whitespace characters, so no locale lookup is involved.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::string_view tail = failure.stderrTail;
    while (!tail.empty() && blank(tail.front()))
        tail.remove_prefix(1);
    while (!tail.empty() && blank(tail.back()))
        tail.remove_suffix(1);
    if (!tail.empty())
        text += "\n" + std::string(tail);
    return text;
}

std::string queueRowSubtitle(const QueueItem& item, const std::optional<ActionID>& selectedAction)
{
    if (item.descriptor) {
        std::string text = item.descriptor->rowSubtitle;
        // A join note takes precedence, so a join's trim label is never shown.
        const auto* join = item.kind ? std::get_if<JobKind::Join>(&item.kind->value) : nullptr;
        if (join)
            text += " \u00B7 joined ranges";
        else if (item.trimLabel)
            text += " \u00B7 trim " + *item.trimLabel;
        return text;
    }
    if (!item.state.is<QueueItem::State::NeedsPreset>())
        return {};
    const std::string base = stagedBase(selectedAction);
    // Transcription and frames can't use a clip list, so a conversion preset is asked for instead.
    if (item.pendingClips && selectedAction &&
        (selectedAction->is<ActionID::Transcribe>() || selectedAction->is<ActionID::Frames>()))
        return "Clip list needs a conversion preset";
    if (item.pendingClips) {
        if (item.pendingClipMode == ClipExportMode::separate)
            return base + " \u00B7 " + countText(static_cast<std::int64_t>(item.pendingClips->size()), "clip", "clips");
        return base + " \u00B7 one joined output";
    }
    if (item.pendingTrim) {
        const auto label = trimRangeLabel(*item.pendingTrim);
        // Without a range label the trim counts as the whole file.
        return label ? base + " \u00B7 trim " + *label : base + " \u00B7 whole file";
    }
    return base;
}

} // namespace kestrova::app
