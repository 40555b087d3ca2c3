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

// Shows files and folders through org.freedesktop.FileManager1 only: without an answering file
// manager nothing opens, so no opener ever gets to launch what it is given.
std::unique_ptr<FileRevealer> makeRecordingFileRevealer();

} // namespace kestrova::app
