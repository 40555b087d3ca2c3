// The sheet in which the user picks the concrete source of a recording for one kind: a
// display, a window, an app on one display, or the display an area will be drawn on. It
// follows the session: loading while sources load, nothing without content, else the list,
// narrowed by a search for windows and apps. A click hands the target to the session (to
// `onChooseArea` for an area) and closes the sheet. GUI thread.
#pragma once

#include "Kestrova/recording/chooser/recording_source_list.h"
#include "Kestrova/recording/recording_session_controlling.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace kestrova::app {

class LivePreferences;

// min(550 × scale, W − 80) × min(460 × scale, H − 100) for the main screen's visible frame
// W × H; 1360 × 800 stand in for it without a screen.
QSize recordingSourceSheetSize(double scale, std::optional<QSize> visibleFrame);

class RecordingSourceView final : public QDialog {
    Q_OBJECT
public:
    struct Services {
        RecordingSessionControlling* session = nullptr; // outlives the sheet
        const LivePreferences* preferences = nullptr;    // the "uiScale" preference
        // The main screen's visible frame; the primary screen's available geometry when absent.
        std::function<std::optional<QSize>()> visibleFrame;
        // Names displays; the screens Qt knows when absent.
        RecordingDisplayNamer displayName;
        // The capture layer's own description line for a mode where it records differently
        // (the desktop's screen-sharing dialog); the chooser's own line when absent or none.
        std::function<std::optional<std::string>(RecordingMode)> sourceDescription;
    };

    RecordingSourceView(Services services, RecordingMode mode, std::function<void(RecordingTarget)> onChooseArea,
                        QWidget* parent = nullptr);
    ~RecordingSourceView() override;

    RecordingMode mode() const { return m_mode; }
    std::uint32_t selectedDisplay() const { return m_selectedDisplay; }
    const std::vector<RecordingTarget>& shownTargets() const { return m_shown; }
    const RecordingSourceListCache& cache() const { return m_cache; }
    // A row's click.
    void choose(const RecordingTarget& target);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildMiddle();
    void render();
    void showDisplays(const RecordingShareableContent& content);
    void showRows(const std::vector<RecordingTarget>& targets, bool searching);
    QWidget* makeRow(const RecordingTarget& target);
    void applyScale(double scale);

    Services m_services;
    RecordingMode m_mode;
    std::function<void(RecordingTarget)> m_onChooseArea;
    std::uint32_t m_selectedDisplay = 0;
    RecordingSessionControlling::ObserverID m_observer = 0;
    double m_scale = 1;

    // The content as last seen and its generation, which the cached list is keyed by.
    std::optional<RecordingShareableContent> m_content;
    std::uint64_t m_contentGeneration = 0;
    std::uint64_t m_displaysGeneration = 0;
    RecordingSourceListCache m_cache;
    std::vector<RecordingTarget> m_shown;
    bool m_rowsShown = false;

    QWidget* m_loading = nullptr;
    QWidget* m_lists = nullptr;
    QLineEdit* m_search = nullptr;
    QWidget* m_displayRow = nullptr;
    QComboBox* m_displays = nullptr;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QLabel* m_empty = nullptr;
};

} // namespace kestrova::app
