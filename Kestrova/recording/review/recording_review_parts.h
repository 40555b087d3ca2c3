// The rows of the recording toolbar built here: the saved-take review, the recovery and cleanup
// notices and the guide, given to the panel as toolbar parts. Each part finds its toolbar (the
// parent it is built in) for the session, the queue model and the hand-off notice.
#pragma once

#include "Kestrova/recording/panel/recording_toolbar_view.h"
#include "Kestrova/recording/review/recording_handoff.h"

#include <functional>
#include <memory>

class QScreen;

namespace kestrova::app {

class Alerts;
class Clipboard;
class FileRevealer;
class RecordingPreviewController;

struct RecordingReviewPartServices {
    const LivePreferences* preferences = nullptr;
    RecordingPreviewController* preview = nullptr; // outlives the toolbar
    FileRevealer* revealer = nullptr;              // outlives the toolbar
    Clipboard* clipboard = nullptr;                // outlives the toolbar
    std::function<const QScreen*()> panelScreen;
    std::function<void()> openMainWindow;
    RecordingTrimRequest trimRequest; // the trim editor's request for a staged file
};

// Fills savedTake, unfinishedTakes, cleanupList, recoveryRow and guide.
void addRecordingReviewParts(RecordingToolbarParts& parts, RecordingReviewPartServices services);

// Shows takes and their folders as the queue does: the file manager, else the desktop's opener on
// the folder, else `alerts` (which outlives the revealer) says so with the path.
std::unique_ptr<FileRevealer> makeRecordingFileRevealer(Alerts* alerts);

} // namespace kestrova::app
