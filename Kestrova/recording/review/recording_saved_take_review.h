// The saved-take review in the recording toolbar: the file's name, the recovery summary when
// the take was recovered, its full path, and the buttons that play it, show it in the file
// manager, hand it to the queue for review, trimming, conversion or transcription, or ask to
// discard it. GUI thread.
#pragma once

#include "Kestrova/recording/review/recording_handoff.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QScreen;

namespace kestrova::app {

class FileRevealer;
class LivePreferences;
class QueueModel;
class RecordingPreviewController;
class RecordingSessionControlling;
class WrappingPathText;

struct RecordingSavedTakeServices {
    RecordingSessionControlling* session = nullptr; // outlives the view
    QueueModel* model = nullptr;                    // the toolbar's; none refuses every hand-off
    const LivePreferences* preferences = nullptr;
    RecordingPreviewController* preview = nullptr;  // the panel controller's one preview
    std::function<const QScreen*()> panelScreen;    // the controls panel's screen, or null
    FileRevealer* revealer = nullptr;
    // Brings the main window forward and activates the application.
    std::function<void()> openMainWindow;
    // The toolbar's hand-off notice.
    std::function<void(std::optional<std::string>)> setHandoffNotice;
    RecordingTrimRequest trimRequest; // opens the trim editor for Trim…
};

class RecordingSavedTakeReview final : public QWidget {
    Q_OBJECT
public:
    explicit RecordingSavedTakeReview(RecordingSavedTakeServices services, QWidget* parent = nullptr);
    ~RecordingSavedTakeReview() override;

    // Stages the saved file for `action`; on success opens the main window. Sets the notice.
    void addToQueue(const std::filesystem::path& recording, RecordingHandoffAction action);

    QPushButton* button(const char* objectName) const;

private:
    void refresh();

    RecordingSavedTakeServices m_services;
    std::uint64_t m_observer = 0;
    QLabel* m_name = nullptr;
    QLabel* m_summary = nullptr;
    WrappingPathText* m_path = nullptr;
};

} // namespace kestrova::app
