// The two ways of editing a range: the preview's trim handles and the detailed tools, and the
// steps the tools and sheets hand back.
#include "Kestrova/trim/trim_editor.h"

#include "Kestrova/trim/preview_bounds.h"
#include "Kestrova/trim/trim_texts.h"
#include "Kestrova/queue/trim_time_text.h"

namespace kestrova::app {

void TrimEditor::setShowMoreOptions(bool on)
{
    m_showMoreOptions = on;
    changed();
}

void TrimEditor::previewReadinessChanged(bool ready, std::optional<std::string> message, double duration)
{
    m_previewReady = ready;
    m_previewMessage = std::move(message);
    // An automatic visual trim waits for the first ready report and is cleared then whatever
    // happens; it starts only if the range has playback bounds within the duration, and
    // beginVisualTrim calls changed() itself, hence the early return.
    if (ready && m_automaticVisualTrimPending) {
        m_automaticVisualTrimPending = false;
        const auto [start, end] = effectiveTrimTexts();
        if (playbackBounds(start, end, duration)) {
            beginVisualTrim();
            return;
        }
    }
    changed();
}

void TrimEditor::beginVisualTrim()
{
    m_automaticVisualTrimPending = false;
    m_trimmingVisually = true;
    // Each start raises the trim request, which the sheet passes to the preview coordinator on its
    // next refresh.
    ++m_trimRequest;
    changed();
}

void TrimEditor::visualTrimFinished(std::optional<engine::Trim> trim)
{
    m_trimmingVisually = false;
    // A null trim ends visual editing without touching the range or recording an undo step.
    if (trim)
        undoableChange(kVisualTrimStep, [&] { applyVisualTrim(trim->start, trim->end); });
    changed();
}

void TrimEditor::applyVisualTrim(const std::optional<std::string>& start, const std::optional<std::string>& end)
{
    // Applying a visual trim stops inheriting the batch trim; a missing edge is stored as empty
    // text.
    m_inheritBatch = false;
    auto& row = m_clips[static_cast<std::size_t>(m_selected)];
    row.start = start.value_or("");
    row.end = end.value_or("");
    changed();
}

void TrimEditor::leaveVisualTrim()
{
    m_automaticVisualTrimPending = false;
    m_trimRequest = 0;
    m_trimmingVisually = false;
    m_previewReady = false;
    m_showMoreOptions = true;
    changed();
}

void TrimEditor::setTrimEdge(TrimSide side, double seconds)
{
    const std::string text = trimTimeText(seconds);
    undoableChange(side == TrimSide::start ? kSetTrimStartStep : kSetTrimEndStep,
                   [&] { setTrimSide(side, text); });
}

void TrimEditor::splitClips(const std::vector<engine::ClipSelection>& clips)
{
    // An empty list is ignored: the clips stay and no undo step is recorded.
    if (clips.empty())
        return;
    undoableChange(kSplitClipsStep, [&] { replaceClips(clips); });
}

void TrimEditor::useSuggestions(const std::vector<engine::ClipSelection>& clips)
{
    if (clips.empty())
        return;
    undoableChange(kUseSuggestedClipsStep, [&] { replaceClips(clips); });
    setFileMessage(std::string(kSuggestedClipsLoaded));
}

double TrimEditor::keptSeconds() const
{
    const auto ranges = keptRanges();
    if (!ranges)
        return 0;
    double total = 0;
    for (const auto& range : *ranges) {
        // A missing or unreadable edge counts as 0; a range from "10" to "25" adds 15.
        const auto side = [](const std::optional<std::string>& text) {
            return text ? parseTrimTime(*text).value_or(0.0) : 0.0;
        };
        total += side(range.end) - side(range.start);
    }
    return total;
}

} // namespace kestrova::app
