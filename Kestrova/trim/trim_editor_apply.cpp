// What Apply hands to the queue, and the checks that decide whether it may.
#include "Kestrova/trim/trim_editor.h"

#include "Kestrova/trim/trim_texts.h"
#include "Kestrova/queue/trim_time_text.h"

#include <memory>

namespace kestrova::app {

namespace {

// Empty names and names made only of spaces and tabs count as blank; any other character, a
// newline included, makes the name count.
bool isBlankName(std::string_view name)
{
    return name.find_first_not_of(" \t") == std::string_view::npos;
}

} // namespace

bool TrimEditor::usesClipList() const
{
    // Any mode other than separate needs the clip list, even for a single unnamed row.
    if (m_exportMode != ClipExportMode::separate)
        return true;
    // front() relies on at least one row, which canRemoveClip keeps. One row named "  " with
    // separate mode is a plain trim; one row named "Intro" makes it a clip list.
    return m_clips.size() > 1 || !isBlankName(m_clips.front().name);
}

// All or nothing: the first row that fails writes its reason to `*error` and the result is empty,
// so callers read an empty vector as failure and must pass a real pointer.
std::vector<engine::ClipSelection> TrimEditor::clipSelections(engine::ClipSelection::Invalid* error) const
{
    std::vector<engine::ClipSelection> clips;
    clips.reserve(m_clips.size());
    for (const auto& row : m_clips) {
        auto clip = engine::ClipSelection::make(row.id, row.start, row.end, row.name);
        if (!clip) {
            *error = clip.error();
            return {};
        }
        clips.push_back(std::move(*clip));
    }
    return clips;
}

std::optional<std::string> TrimEditor::validationMessage() const
{
    // Rows are not checked while the batch trim is followed; their texts are not what Apply sends
    // then.
    if (m_inheritBatch)
        return std::nullopt;
    int number = 0;
    for (const auto& row : m_clips) {
        ++number;
        // Rows are numbered from 1, so a fault in the second row is reported after the prefix and
        // "2: ".
        const std::string prefix = std::string(kClipAnnouncementPrefix) + std::to_string(number) + ": ";
        // The selection's own checks come first; only then is the range measured against the known
        // duration.
        if (auto clip = engine::ClipSelection::make(row.id, row.start, row.end, row.name); !clip)
            return prefix + std::string(engine::message(clip.error()));
        if (auto message = validateTrimRange(row.start, row.end, m_duration))
            return prefix + *message;
    }
    // Separate clips need nothing more; other modes must also yield kept ranges, and that failure
    // carries no row prefix.
    if (m_exportMode == ClipExportMode::separate)
        return std::nullopt;
    if (auto ranges = keptRanges(); !ranges)
        return std::string(engine::message(ranges.error()));
    return std::nullopt;
}

std::expected<std::vector<engine::Trim>, engine::ClipSelection::Invalid> TrimEditor::keptRanges() const
{
    engine::ClipSelection::Invalid error{};
    const auto clips = clipSelections(&error);
    if (clips.empty())
        return std::unexpected(error);
    std::vector<engine::Trim> trims;
    trims.reserve(clips.size());
    for (const auto& clip : clips)
        trims.push_back(clip.trim);
    // The last flag is true only in remove mode, where the rows name what to cut rather than what
    // to keep.
    return engine::ClipSelection::keptRanges(trims, m_duration, m_exportMode == ClipExportMode::remove);
}

bool TrimEditor::canApply() const
{
    // A second Apply while the queue has not answered the first would stage the edit twice.
    return !m_applying && !validationMessage() && m_tools && !m_trimmingVisually && !m_keyframeSearching;
}

void TrimEditor::apply()
{
    if (!canApply())
        return;
    std::optional<std::vector<engine::ClipSelection>> clips;
    if (usesClipList()) {
        engine::ClipSelection::Invalid error{};
        clips = clipSelections(&error);
        // Only rows left unchecked while the batch trim is followed can fail here.
        if (clips->empty()) {
            m_applyFailed = true;
            changed();
            return;
        }
    }
    std::optional<engine::Trim> trim;
    if (!m_inheritBatch)
        trim = trimFromTexts(selectedStartText(), selectedEndText());
    // Following the batch wins over everything else, then a clip list, else a single-file trim; a
    // two-row list not following the batch logs scope clips with count 2.
    const TrimDiagnosticsScope scope = m_inheritBatch ? TrimDiagnosticsScope::batch
                                       : clips        ? TrimDiagnosticsScope::clips
                                                      : TrimDiagnosticsScope::file;
    const auto count = clips ? static_cast<std::int64_t>(clips->size()) : std::int64_t{1};

    // Set before the handler runs, so canApply stays false until `done` answers, even when the
    // answer comes later.
    m_applying = true;
    changed();
    // Shared by every copy of `done`, so only the first answer counts. The QPointer drops an
    // answer that arrives after the editor is gone.
    auto answered = std::make_shared<bool>(false);
    auto done = [self = QPointer<TrimEditor>(this), answered, scope, count](bool accepted) {
        if (*answered || !self)
            return;
        *answered = true;
        self->m_applying = false;
        if (accepted) {
            self->record(TrimDiagnosticsOperation::editor, TrimDiagnosticsOutcome::succeeded, scope, count);
            self->changed();
            emit self->closeRequested();
            return;
        }
        // A refusal is logged with no scope and a count of 0, whatever the edit was.
        self->record(TrimDiagnosticsOperation::editor, TrimDiagnosticsOutcome::rejected, TrimDiagnosticsScope::none,
                     0);
        self->m_applyFailed = true;
        self->changed();
    };
    // With no handler the edit is refused at once, which also clears m_applying.
    if (!m_onApply) {
        done(false);
        return;
    }
    m_onApply(std::move(trim), m_duration, std::move(clips), m_exportMode, std::move(done));
}

void TrimEditor::selectWholeFile()
{
    // Empty start and end texts leave the selected row unbounded; this is one undo step and also
    // stops following the batch trim.
    undoableChange(kSelectWholeFileStep, [this] {
        m_inheritBatch = false;
        setSelectedStartText("");
        setSelectedEndText("");
    });
}

void TrimEditor::cancel()
{
    emit closeRequested();
}

} // namespace kestrova::app
