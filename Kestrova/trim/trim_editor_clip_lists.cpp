// Adding and removing rows, chapters as clips, and clip-list files.
#include "Kestrova/trim/trim_editor.h"

#include "Kestrova/trim/file_picker.h"
#include "Kestrova/trim/trim_texts.h"
#include "Kestrova/queue/trim_time_text.h"

#include "converter_engine/clip_list_file.h"

#include <variant>

namespace kestrova::app {

namespace {

namespace ListFile = engine::ClipListFile;
using presets::TrimDiagnostics::OtherError;

// Tries the list file's own fault, then an invalid clip; whatever is left is taken as a system
// error and reported by its errno text.
std::string errorText(const ListFile::ReadError& error)
{
    if (const auto* invalid = std::get_if<ListFile::Invalid>(&error))
        return std::string(ListFile::message(*invalid));
    if (const auto* invalid = std::get_if<engine::ClipSelection::Invalid>(&error))
        return std::string(engine::message(*invalid));
    return base::errnoText(std::get<base::SysError>(error).code);
}

// A write has only two kinds of fault: the list file's own, else a system error.
std::string errorText(const ListFile::WriteError& error)
{
    if (const auto* invalid = std::get_if<ListFile::Invalid>(&error))
        return std::string(ListFile::message(*invalid));
    return base::errnoText(std::get<base::SysError>(error).code);
}

// One filter, named by kClipListFilterName, with the single clip-list pattern, opened at
// `proposed`.
FilePickerRequest clipListPanel(std::string_view title, std::filesystem::path proposed)
{
    return {std::string(title), std::string(kClipListFilterName), {std::string(kClipListPattern)},
            std::move(proposed)};
}

} // namespace

// Numbered from 1, and an empty name shows as the untitled text: index 0 with no name gives "1. "
// followed by kUntitledClip, index 2 named "Intro" gives "3. Intro".
std::string TrimEditor::clipRowLabel(int index, const ClipDraft& row)
{
    return std::to_string(index + 1) + ". " + (row.name.empty() ? std::string(kUntitledClip) : row.name);
}

bool TrimEditor::canAddClip() const
{
    return m_clips.size() < static_cast<std::size_t>(engine::ClipSelection::maximumCount);
}

bool TrimEditor::canRemoveClip() const
{
    // At least one row always stays, which usesClipList's front() and the selected index rely on.
    return m_clips.size() > 1;
}

void TrimEditor::addClip()
{
    if (!canAddClip())
        return;
    undoableChange(kAddClipStep, [this] {
        // The new row gets a fresh id and empty texts and becomes the selection. Following the
        // batch trim stops, since the batch texts would otherwise hide the new row's fields.
        m_clips.push_back({newClipID(), "", "", ""});
        m_selected = static_cast<int>(m_clips.size()) - 1;
        m_inheritBatch = false;
        changed();
    });
}

void TrimEditor::removeClip()
{
    if (!canRemoveClip())
        return;
    undoableChange(kRemoveClipStep, [this] {
        // The selected row goes, and the selection keeps its index unless that was the last row.
        // With three rows and row 2 selected, two rows remain and row 1 is selected; with row 0
        // selected it stays 0.
        m_clips.erase(m_clips.begin() + m_selected);
        m_selected = std::min(static_cast<int>(m_clips.size()) - 1, m_selected);
        changed();
    });
}

bool TrimEditor::canUseChapters() const
{
    return !m_chapters.empty() && !m_trimmingVisually;
}

std::string_view TrimEditor::useChaptersHelp() const
{
    return m_chapters.empty() ? kNoChaptersHelp : kUseChaptersHelp;
}

bool TrimEditor::canSaveClipList() const
{
    // Saving needs rows that pass validation, so it is off while the batch trim is followed, when
    // rows go unchecked.
    return !m_inheritBatch && !validationMessage() && !m_trimmingVisually;
}

bool TrimEditor::canLoadClipList() const
{
    return !m_trimmingVisually;
}

void TrimEditor::loadChapterClips()
{
    if (!canUseChapters())
        return;
    // Chapters that cannot become clips only leave a message; no undo step is recorded and the
    // rows stay as they were.
    auto clips = engine::ClipSelection::fromChapters(m_chapters, m_duration);
    if (!clips) {
        setFileMessage(std::string(engine::message(clips.error())));
        return;
    }
    // The lambda runs before undoableChange returns, so capturing `clips` by reference is enough.
    undoableChange(kUseChaptersStep, [&] { replaceClips(*clips); });
    setFileMessage(std::string(kChapterClipsLoaded));
}

void TrimEditor::saveClipList()
{
    if (!canSaveClipList())
        return;
    const auto& source = m_request.source;
    // Proposes a file beside the source, named from its stem plus kClipListSuffix: for a source in
    // /videos named talk.mp4 that is /videos/talk followed by the suffix.
    auto proposed = source.parent_path() / (source.stem().string() + std::string(kClipListSuffix));
    m_services.filePicker.chooseSaveFile(clipListPanel(kSaveClipsPanelTitle, std::move(proposed)),
                                         [self = QPointer<TrimEditor>(this)](std::optional<std::filesystem::path> file) {
                                             if (self && file)
                                                 self->finishSave(*file);
                                         });
}

void TrimEditor::finishSave(const std::filesystem::path& target)
{
    // Each failed save is logged with a generic error and shown in the file message; the rows are
    // never changed.
    auto fail = [this](std::string message) {
        record(TrimDiagnosticsOperation::clipsSave, TrimDiagnosticsOutcome::failed, TrimDiagnosticsScope::none, 0,
               OtherError{});
        setFileMessage(std::move(message));
    };
    std::vector<engine::ClipSelection> clips;
    // In separate mode the rows are written as they stand.
    if (m_exportMode == ClipExportMode::separate) {
        engine::ClipSelection::Invalid error{};
        clips = clipSelections(&error);
        if (clips.empty())
            return fail(std::string(engine::message(error)));
    } else {
        // A joined output's list holds what it keeps, not the rows that say what to cut.
        auto ranges = keptRanges();
        if (!ranges)
            return fail(std::string(engine::message(ranges.error())));
        // Kept parts are named kKeptPartName followed by 1, 2, and so on; an open end becomes an
        // empty text.
        int part = 0;
        for (const auto& range : *ranges) {
            auto clip = engine::ClipSelection::make(newClipID(), range.start.value_or(""), range.end.value_or(""),
                                                    std::string(kKeptPartName) + std::to_string(++part));
            if (!clip)
                return fail(std::string(engine::message(clip.error())));
            clips.push_back(std::move(*clip));
        }
    }
    // The source path is passed along with the target for the writer.
    if (auto written = ListFile::write(clips, m_request.source, target); !written)
        return fail(errorText(written.error()));
    record(TrimDiagnosticsOperation::clipsSave, TrimDiagnosticsOutcome::succeeded, TrimDiagnosticsScope::none,
           static_cast<std::int64_t>(clips.size()));
    setFileMessage(std::string(kClipListSaved));
}

void TrimEditor::loadClipList()
{
    if (!canLoadClipList())
        return;
    m_services.filePicker.chooseFile(clipListPanel(kLoadClipsPanelTitle, m_request.source.parent_path()),
                                     [self = QPointer<TrimEditor>(this)](std::optional<std::filesystem::path> file) {
                                         if (self && file)
                                             self->finishLoad(*file);
                                     });
}

void TrimEditor::finishLoad(const std::filesystem::path& list)
{
    // The list is read against the source path; any read fault is logged as failed and shown, and
    // the rows are left alone.
    auto clips = ListFile::read(list, m_request.source);
    if (!clips) {
        record(TrimDiagnosticsOperation::clipsLoad, TrimDiagnosticsOutcome::failed, TrimDiagnosticsScope::none, 0,
               OtherError{});
        setFileMessage(errorText(clips.error()));
        return;
    }
    // Every clip is measured against the known duration before anything is replaced; the first
    // misfit rejects the whole file and no row changes.
    for (const auto& clip : *clips) {
        if (auto message = validateTrimRange(clip.trim.start.value_or(""), clip.trim.end.value_or(""), m_duration)) {
            record(TrimDiagnosticsOperation::clipsLoad, TrimDiagnosticsOutcome::rejected, TrimDiagnosticsScope::none,
                   0);
            setFileMessage(std::move(message));
            return;
        }
    }
    // The whole load is a single undo step.
    undoableChange(kLoadClipsStep, [&] { replaceClips(*clips); });
    const auto count = clips->size();
    record(TrimDiagnosticsOperation::clipsLoad, TrimDiagnosticsOutcome::succeeded, TrimDiagnosticsScope::none,
           static_cast<std::int64_t>(count));
    // The count picks the noun: 1 gives " clip", 3 gives " clips", before kReviewBeforeApply.
    setFileMessage(std::string(kLoadedPrefix) + std::to_string(count) + (count == 1 ? " clip" : " clips")
                   + std::string(kReviewBeforeApply));
}

} // namespace kestrova::app
