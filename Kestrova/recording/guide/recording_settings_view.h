// The Recording pane of the Settings window: the two toolbar layouts as cards with their
// sketches, the guide and its instructions, and the recording diagnostics copied for support.
// GUI thread; only the accessory discovery runs on a thread the pane owns.
#pragma once

#include "Kestrova/recording/recording_phase.h"
#include "Kestrova/kit/accessible_buttons.h"
#include "Kestrova/kit/settings_pane.h"
#include "kestrova_base/threads/owned_thread.h"

#include <QAbstractButton>
#include <QScrollArea>

#include <array>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QPushButton;

namespace kestrova::app {

class Clipboard;
class LivePreferences;
class MainExecutor;
class RecordingSessionControlling;

// The recording diagnostics' two builders; both always give text.
struct RecordingDiagnosticsBuilders {
    std::function<std::string()> displaysReport; // GUI thread
    // Any thread; may run a system tool and block while it runs.
    std::function<std::string(std::string text, bool discoverAccessories)> appendAccessories;
    explicit operator bool() const { return displaysReport && appendAccessories; }
};

struct RecordingSettingsServices {
    // The one session; null while this build records nothing, which disables what needs it.
    RecordingSessionControlling* session = nullptr;
    // Shows the controls panel (building it when needed) and brings the application forward.
    std::function<void()> showControls;
    const LivePreferences* preferences = nullptr;
    std::shared_ptr<MainExecutor> executor;
    Clipboard* clipboard = nullptr; // null: the system clipboard
    RecordingDiagnosticsBuilders diagnostics; // absent: the button says why it is disabled
};

// One layout as a card; the whole card is one button, one of the two choices.
class RecordingLayoutCard final : public ChoiceCard {
    Q_OBJECT
public:
    RecordingLayoutCard(RecordingToolbarLayout layout, const LivePreferences& preferences, QWidget* parent);
    RecordingToolbarLayout layout() const { return m_layout; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RecordingToolbarLayout m_layout;
    bool m_selected = false;
    QLabel* m_mark = nullptr;
};

class RecordingSettingsView final : public QScrollArea {
    Q_OBJECT
public:
    explicit RecordingSettingsView(RecordingSettingsServices services, QWidget* parent = nullptr);
    ~RecordingSettingsView() override;

    RecordingLayoutCard* card(RecordingToolbarLayout layout) const;
    QLabel* pendingLayoutNote() const { return m_pendingLayout; }
    QPushButton* guideButton() const { return m_guide; }
    QPushButton* copyInstructionsButton() const { return m_copyInstructions; }
    QPushButton* diagnosticsButton() const { return m_diagnostics; }

    // The pane's size at a scale: 560 × scale wide, min(420 × scale, 640) high.
    static QSize paneSize(double scale);

private:
    QWidget* buildHeader(QWidget* parent);
    QWidget* buildGuideRow(QWidget* parent);
    QWidget* buildTroubleshooting(QWidget* parent);
    void chooseLayout(RecordingToolbarLayout layout);
    void showGuide();
    void copyDiagnostics();
    void refresh();
    void applyScale(double scale);

    RecordingSettingsServices m_services;
    std::unique_ptr<Clipboard> m_ownClipboard;
    std::uint64_t m_observer = 0;
    bool m_copyingDiagnostics = false;
    bool m_diagnosticsCopied = false;
    std::array<RecordingLayoutCard*, 2> m_cards{};
    QLabel* m_pendingLayout = nullptr;
    QPushButton* m_guide = nullptr;
    QPushButton* m_copyInstructions = nullptr;
    QPushButton* m_diagnostics = nullptr;
    // Declared last: joined first when the pane goes, before anything its result would touch.
    base::OwnedThread m_discovery;
};

// The Settings window's Recording tab over these services.
SettingsPane recordingSettingsPane(std::function<RecordingSettingsServices()> services);

} // namespace kestrova::app
