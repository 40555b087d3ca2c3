// An editor wired to fakes: a player the test moves, the announcements and log events it
// made, the panels it asked for, and every Apply the queue was handed.
#pragma once

#include "Kestrova/trim/announcer.h"
#include "Kestrova/trim/trim_editor.h"
#include "Kestrova/trim/trim_player.h"
#include "tests/Kestrova/trim/fake_file_picker.h"

#include <QUndoGroup>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::app::fakes {

class FakePlayer final : public TrimPlayer {
public:
    double positionSeconds() const override { return position; }
    void pause() override { ++pauses; }
    void seekExactly(double seconds) override { seeks.push_back(seconds); }
    // Set by the test before a step that reads the playhead; starts at 0.
    double position = 0;
    int pauses = 0;
    // Each seekExactly argument in call order, so a step that seeks nowhere leaves it empty.
    std::vector<double> seeks;
};

// Keeps each announced text in order, so tests can compare the whole sequence of spoken labels.
class FakeAnnouncer final : public Announcer {
public:
    void announce(const std::string& text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

// Keeps every diagnostics event the editor records, in order, for exact comparison against
// expected events.
class RecordingDiagnostics final : public TrimEditorDiagnostics {
public:
    void record(const TrimEditorEvent& event) override { events.push_back(event); }
    std::vector<TrimEditorEvent> events;
};

// One call of the apply handler, with its answer still to give.
struct ApplyCall {
    // The trim the editor handed over; empty when it sent none.
    std::optional<engine::Trim> trim;
    std::optional<double> duration;
    // The clip list handed over, if any, alongside the export mode below.
    std::optional<std::vector<engine::ClipSelection>> clips;
    ClipExportMode mode = ClipExportMode::separate;
    // Copied out of the handler so a test built with answerAtOnce false can answer later, or
    // never.
    std::function<void(bool)> done;
};

// Owns the editor together with every fake it was built on; members are destroyed in reverse
// order, so the editor, declared last, goes before the group, picker, announcer, diagnostics and
// player it refers to.
struct EditorRig {
    // By default every Apply is answered at once with success; pass answerAtOnce false to hold the
    // answer, or accepted false to make it fail.
    explicit EditorRig(TrimEditorRequest request, bool answerAtOnce = true, bool accepted = true)
    {
        // Captures this so each call lands in calls; the rig must not be copied or moved after
        // construction or the captured pointer would dangle.
        auto handler = [this, answerAtOnce, accepted](std::optional<engine::Trim> trim, std::optional<double> duration,
                                                      std::optional<std::vector<engine::ClipSelection>> clips,
                                                      ClipExportMode mode, std::function<void(bool)> done) {
            calls.push_back({std::move(trim), duration, std::move(clips), mode, done});
            // The answer comes synchronously, inside the handler, before it returns to the editor.
            if (answerAtOnce)
                done(accepted);
        };
        // Runs in the constructor body, after all members above are built, so the references and
        // the group pointer it takes already point at live objects.
        editor = std::make_unique<TrimEditor>(std::move(request), engine::Tools{}, handler,
                                              TrimEditor::Services{picker, announcer, diagnostics, &group});
        editor->setPlayer(&player);
        // Makes the editor's undo stack the group's active one, as when the sheet is shown;
        // without it steps are not recorded.
        editor->installUndoTarget();
    }

    QUndoGroup group;
    FakeFilePicker picker;
    FakeAnnouncer announcer;
    RecordingDiagnostics diagnostics;
    FakePlayer player;
    std::vector<ApplyCall> calls;
    std::unique_ptr<TrimEditor> editor;
};

// Gives the request a fresh random id and a fresh item id, so it names a queue item; no initial
// trim or clips are set.
inline TrimEditorRequest requestFor(std::filesystem::path source)
{
    TrimEditorRequest request;
    request.id = QUuid::createUuid();
    request.source = std::move(source);
    request.itemID = QUuid::createUuid();
    return request;
}

// Either side may be nullopt; the trim itself is always present, even when both sides are empty.
inline TrimEditorRequest withTrim(std::optional<std::string> start, std::optional<std::string> end)
{
    TrimEditorRequest request = requestFor("/videos/talk.mov");
    request.initialTrim = engine::Trim{std::move(start), std::move(end)};
    return request;
}

// newClipID gives each clip its own id; an empty name is the default.
inline engine::ClipSelection clip(std::string_view start, std::string_view end, std::string_view name = "")
{
    return *engine::ClipSelection::make(newClipID(), start, end, name);
}

// Sets the clip list and mode; the list may be empty.
inline TrimEditorRequest withClips(std::vector<engine::ClipSelection> clips,
                                   ClipExportMode mode = ClipExportMode::separate)
{
    TrimEditorRequest request = requestFor("/videos/talk.mov");
    request.initialClips = std::move(clips);
    request.initialMode = mode;
    return request;
}

} // namespace kestrova::app::fakes
