// Row 3 of the recording toolbar while no take runs: the kind of source to record, as four
// tiles (expanded layout) or one menu (compact layout). A pick loads what can be recorded
// through the session, raises a panel lowered for a prompt, and presents the source chooser
// sheet for the kind; an area chosen there opens the area selector once the sheet has
// closed. GUI thread.
#pragma once

#include "Kestrova/recording/chooser/recording_source_view.h"
#include "Kestrova/recording/recording_session_controlling.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QMenu;
class QToolButton;

namespace kestrova::app {

class LivePreferences;
class ModalPresenter;

class RecordingSourcePicker final : public QWidget {
    Q_OBJECT
public:
    struct Services {
        RecordingSessionControlling* session = nullptr; // outlives the picker
        const LivePreferences* preferences = nullptr;
        ModalPresenter* presenter = nullptr;            // presents the chooser sheet
        // Back to the floating level, for a panel lowered while access was checked.
        std::function<void()> restoreFloatingLevel;
        // Opens the area selector for a display target.
        std::function<void(const RecordingTarget&)> openAreaSelector;
        // The chooser's screen and display names; Qt's screens when absent.
        RecordingSourceView::Services chooser;
    };

    explicit RecordingSourcePicker(Services services, QWidget* parent = nullptr);
    ~RecordingSourcePicker() override;

    // A tile's or menu item's action: returns at once; the sheet follows a successful load.
    void chooseSource(RecordingMode mode);
    // The kind whose chooser sheet is up; none otherwise.
    std::optional<RecordingMode> sourceMode() const { return m_sourceMode; }
    RecordingSourceView* sheet() const { return m_sheet; }

private:
    void buildTiles();
    void buildMenu();
    void presentChooser(RecordingMode mode);
    void openPendingAreaSelector();
    void returnFocus(RecordingMode mode);
    void refresh();
    void applyScale(double scale);

    Services m_services;
    RecordingSessionControlling::ObserverID m_observer = 0;
    double m_scale = 1;
    std::optional<RecordingMode> m_sourceMode;
    std::optional<RecordingTarget> m_pendingAreaTarget;
    QPointer<RecordingSourceView> m_sheet;

    QWidget* m_tiles = nullptr;
    std::array<QToolButton*, 4> m_tileButtons{};
    QToolButton* m_menuButton = nullptr;
    QMenu* m_menu = nullptr;
};

// The toolbar's builder for the picker.
std::function<QWidget*(QWidget* parent)> recordingSourcePickerPart(RecordingSourcePicker::Services services);

} // namespace kestrova::app
