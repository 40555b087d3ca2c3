// Everything the trim editor decides, without widgets: the clip rows and which one is selected,
// the undoable steps, what Apply hands to the queue, and clip lists and chapters. The sheet's
// widgets render from this state and write through these operations; they hold no truth of
// their own. GUI thread only.
#pragma once

#include "Kestrova/queue/trim_review.h"
#include "Kestrova/trim/clip_draft.h"
#include "Kestrova/trim/trim_editor_diagnostics.h"

#include "converter_engine/media_probe.h"

#include <QObject>
#include <QPointer>
#include <QUndoStack>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QUndoGroup;

namespace kestrova::app {

class Announcer;
class FilePicker;
class TrimPlayer;

class TrimEditor final : public QObject {
    Q_OBJECT
public:
    // Hands the edit to the queue: the trim (none while the batch trim is followed), the length,
    // the clips (none unless the edit is a clip list) and the mode. `done` gets, once, whether
    // the queue took it; it may run later (a folder panel may be asked first).
    using ApplyHandler =
        std::function<void(std::optional<engine::Trim> trim, std::optional<double> durationSeconds,
                           std::optional<std::vector<engine::ClipSelection>> clips, ClipExportMode mode,
                           std::function<void(bool accepted)> done)>;

    struct Services {
        FilePicker& filePicker;
        Announcer& announcer;
        TrimEditorDiagnostics& diagnostics;
        QUndoGroup* undoGroup = nullptr; // the window's group; the editor's stack joins it while shown
    };

    // The starting state of a request: its clips as rows, else one row of its own trim; the
    // batch trim is followed when the request brings neither.
    TrimEditor(TrimEditorRequest request, std::optional<engine::Tools> tools, ApplyHandler onApply,
               Services services, QObject* parent = nullptr);
    ~TrimEditor() override;

    // The state widgets render from.
    const TrimEditorRequest& request() const { return m_request; }
    const std::optional<engine::Tools>& tools() const { return m_tools; }
    const std::vector<ClipDraft>& clips() const { return m_clips; }
    int selected() const { return m_selected; }
    ClipExportMode exportMode() const { return m_exportMode; }
    bool inheritBatch() const { return m_inheritBatch; }
    const std::optional<double>& duration() const { return m_duration; }
    const std::optional<std::string>& fileMessage() const { return m_fileMessage; }
    bool applyFailed() const { return m_applyFailed; }
    bool trimmingVisually() const { return m_trimmingVisually; }
    QUndoStack& undoStack() { return m_undoStack; }

    // What the probe and the preview learn, and the flags other panels raise.
    void setDuration(std::optional<double> seconds);
    void setChapters(std::vector<engine::MediaChapter> chapters);
    void setPlayer(TrimPlayer* player) { m_player = player; }
    void setKeyframeSearching(bool on);

    // Direct edits: typing, the "Use batch trim" toggle and the export picker record no step.
    void setInheritBatch(bool on);
    void setExportMode(ClipExportMode mode);

    // The batch texts while the batch trim is followed, else the selected row's.
    std::pair<std::string, std::string> effectiveTrimTexts() const;
    // "10–end", "whole file", or the invalid-range text when the batch range misfits the video.
    std::string batchTrimLabel() const;

    // The start and end fields: the batch texts while the batch trim is followed, and edits
    // dropped then.
    std::string trimFieldText(const std::string& rowID, TrimSide side) const;
    // A field of the row with `rowID`; writes go nowhere once the row is gone, so an edit never
    // lands on another row after the rows change.
    void setClipFieldText(const std::string& rowID, ClipField field, const std::string& text);
    void setTrimFieldText(const std::string& rowID, TrimSide side, const std::string& text);

    // When the sheet is shown: undo steps are recorded from now on, and the editor's stack is
    // the active one of the window's group.
    void installUndoTarget();
    // When the sheet goes: the close is logged, the steps are dropped and none is recorded again;
    // the window's own stack is the active one again.
    void tearDown();

    // One side from the playhead, one undo step; a report in fileMessage when it cannot be.
    void setFromPlayhead(TrimSide side);
    void selectClip(int index);

    // The preview and visual editing. Visual editing starts by itself at most once: at the
    // first ready report, when nothing was edited before and the range gives playback bounds.
    bool previewReady() const { return m_previewReady; }
    const std::optional<std::string>& previewMessage() const { return m_previewMessage; }
    // Each raise asks the preview once for its trim handles; 0 with a new preview.
    long long trimRequest() const { return m_trimRequest; }
    bool showMoreOptions() const { return m_showMoreOptions; }
    void setShowMoreOptions(bool on);
    void previewReadinessChanged(bool ready, std::optional<std::string> message, double duration);
    // The handles' outcome: none (Cancel, or no usable range) only ends visual editing.
    void visualTrimFinished(std::optional<engine::Trim> trim);
    void beginVisualTrim();
    // After the sheet replaced the player: detailed editing with the clip editor open, the
    // unconfirmed handle positions gone with the old player.
    void leaveVisualTrim();
    // A side of the selected clip from a tool's time, one undo step.
    void setTrimEdge(TrimSide side, double seconds);
    // The split sheet's and the suggestions sheet's clips, each one undo step.
    void splitClips(const std::vector<engine::ClipSelection>& clips);
    void useSuggestions(const std::vector<engine::ClipSelection>& clips);
    // Seconds a joined output keeps; 0 when the ranges cannot be joined.
    double keptSeconds() const;

    // Whether the edit is a clip list: a joining mode, several rows or a named row.
    bool usesClipList() const;
    // The first reason Apply may not run.
    std::optional<std::string> validationMessage() const;
    [[nodiscard]] std::expected<std::vector<engine::Trim>, engine::ClipSelection::Invalid> keptRanges() const;
    // Valid rows, tools found, no visual trimming or keyframe search, no Apply unanswered.
    bool canApply() const;
    // Hands the edit to the queue; closes the sheet when taken, else marks the refusal.
    void apply();
    void selectWholeFile();
    void cancel();

    static std::string clipRowLabel(int index, const ClipDraft& row);
    bool canAddClip() const;
    bool canRemoveClip() const;
    void addClip();
    void removeClip();
    // Why "Use chapters" is unavailable, or what it does.
    bool canUseChapters() const;
    std::string_view useChaptersHelp() const;
    bool canSaveClipList() const;
    bool canLoadClipList() const;
    void loadChapterClips();
    void saveClipList();
    void loadClipList();

signals:
    // The state changed; views re-read what they show.
    void stateChanged();
    // Apply was taken or Cancel chosen: the sheet closes.
    void closeRequested();

private:
    // Tests read and write the rows' texts and the flags directly (tests/Kestrova/trim/).
    friend class TrimEditorTestPeer;

    // One undo step; it reads and writes the whole state.
    class SnapshotSwap;

    TrimEditorSnapshot snapshot() const;
    // Applies a snapshot as undo and redo do: the state, then the player paused and moved to
    // the selected row's start (the batch start while following it).
    void writeSnapshot(const TrimEditorSnapshot& snapshot);

    bool applying() const { return m_applying; }
    bool automaticVisualTrimPending() const { return m_automaticVisualTrimPending; }
    void setTrimmingVisually(bool on);

    // The selected row's texts, read and written directly.
    std::string selectedStartText() const;
    std::string selectedEndText() const;
    void setSelectedStartText(const std::string& text);
    void setSelectedEndText(const std::string& text);
    std::string batchStartText() const;
    std::string batchEndText() const;
    // A field of the row with `rowID`: empty once the row is gone.
    std::string clipFieldText(const std::string& rowID, ClipField field) const;

    // Runs `change`; when the snapshot differs afterwards and the editor is shown, one undo step
    // named `actionName` brings the state before it back.
    void undoableChange(std::string_view actionName, const std::function<void()>& change);
    void setTrimSide(TrimSide side, const std::string& text);
    void setTrimTexts(const std::string& start, const std::string& end);
    void applyVisualTrim(const std::optional<std::string>& start, const std::optional<std::string>& end);
    // Every row replaced by `clips`, the first selected, separate clips, the batch not followed.
    void replaceClips(const std::vector<engine::ClipSelection>& clips);

    void changed();
    void setFileMessage(std::optional<std::string> message);
    void record(TrimDiagnosticsOperation operation, TrimDiagnosticsOutcome outcome, TrimDiagnosticsScope scope,
                std::int64_t count, std::optional<presets::TrimDiagnostics::Error> error = std::nullopt);
    std::vector<engine::ClipSelection> clipSelections(engine::ClipSelection::Invalid* error) const;
    void finishSave(const std::filesystem::path& target);
    void finishLoad(const std::filesystem::path& list);

    TrimEditorRequest m_request;
    std::optional<engine::Tools> m_tools;
    ApplyHandler m_onApply;
    Services m_services;
    TrimPlayer* m_player = nullptr;

    std::vector<ClipDraft> m_clips;
    int m_selected = 0;
    ClipExportMode m_exportMode = ClipExportMode::separate;
    bool m_inheritBatch = false;
    std::optional<double> m_duration;
    std::vector<engine::MediaChapter> m_chapters;
    std::optional<std::string> m_fileMessage;
    bool m_applyFailed = false;
    bool m_applying = false;
    bool m_trimmingVisually = false;
    bool m_keyframeSearching = false;
    bool m_previewReady = false;
    std::optional<std::string> m_previewMessage;
    long long m_trimRequest = 0;
    bool m_automaticVisualTrimPending = true;
    bool m_showMoreOptions = false;
    TrimEditorSnapshot m_observedSnapshot; // any edit of it ends the wait for visual editing

    QUndoStack m_undoStack;
    bool m_undoInstalled = false;
    QPointer<QUndoStack> m_windowStack; // the group's active stack before the editor's
};

} // namespace kestrova::app
