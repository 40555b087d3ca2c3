// The area selector's content: the dimmed canvas over the whole display and, at its bottom,
// a card with the instructions, the four number fields, the error line and the buttons.
// Escape cancels; Return confirms. GUI thread.
#pragma once

#include "Kestrova/recording/chooser/recording_area_canvas.h"
#include "Kestrova/recording/chooser/recording_area_selection.h"
// The controller header needs the panel type complete for its pointers.
#include "Kestrova/recording/panel/capture_panel.h"
#include "Kestrova/recording/panel/recording_panel_controller.h"

#include "kestrova_base/log/logger.h"

#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;

namespace kestrova::app {

class LivePreferences;

class RecordingAreaView final : public QWidget {
    Q_OBJECT
public:
    // `preferences` outlives the view. Without a compositing manager `pictures` is called once,
    // here, for the display's still picture.
    RecordingAreaView(RecordingSize displaySize, RecordingRect initial, RecordingAreaViewCallbacks callbacks,
                      const LivePreferences& preferences, base::Logger logger, QWidget* parent = nullptr,
                      const RecordingScreenPictures& pictures = recordingScreenPictures);

    RecordingAreaSelection& selection() { return *m_selection; }
    RecordingAreaCanvas* canvas() const { return m_canvas; }
    const std::optional<std::string>& error() const { return m_error; }

    // "Use selected area": the checked rectangle goes to onChoose, else the message shows.
    void confirm();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildCard(const LivePreferences& preferences);
    QWidget* buildFields(const LivePreferences& preferences);
    void commitField(int index);
    void showRect();
    void setError(std::optional<std::string> error);
    void placeCard();

    RecordingAreaSelection* m_selection = nullptr;
    RecordingAreaViewCallbacks m_callbacks;
    RecordingAreaCanvas* m_canvas = nullptr;
    QWidget* m_card = nullptr;
    double m_scale = 1;
    std::array<QLineEdit*, 4> m_fields{};
    QLabel* m_errorLabel = nullptr;
    std::optional<std::string> m_error;
};

// What the panel controller hosts in its area panel.
RecordingAreaViewBuild recordingAreaViewBuild(const LivePreferences& preferences,
                                              base::Logger logger = base::categoryLogger(base::LogCategory::recording),
                                              RecordingScreenPictures pictures = recordingScreenPictures);

} // namespace kestrova::app
