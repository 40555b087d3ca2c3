// Settings ▸ Presets: every preset in a list, the selected one's detail beside it, Add and
// Delete for custom presets. Every change goes to the store at once; nothing waits for Save.
#pragma once

#include "Kestrova/kit/settings_pane.h"

#include <QSize>
#include <QWidget>

#include <optional>
#include <string>

class QListWidget;
class QScrollArea;
class QToolButton;

namespace kestrova::app {

class LivePreferences;
class PresetStoreModel;
class ScreenInfo;

// GUI thread. Its only state is the selected preset's id; all else is read from the store
// whenever the store changes.
class PresetsSettingsView final : public QWidget {
    Q_OBJECT
public:
    PresetsSettingsView(PresetStoreModel& store, LivePreferences& preferences, const ScreenInfo& screen,
                        QWidget* parent = nullptr);

    // 600 × scale wide; min(430 × scale, visible height − 120) high, or min(430 × scale, 780)
    // without a screen.
    static QSize paneSize(double scale, std::optional<int> visibleHeight);

    const std::optional<std::string>& selectedID() const { return m_selectedID; }
    void select(std::optional<std::string> id);

    QListWidget* list() const { return m_list; }
    QToolButton* addButton() const { return m_add; }
    QToolButton* deleteButton() const { return m_delete; }
    // The detail column's current content: a built-in or custom detail, or the placeholder.
    QWidget* detail() const { return m_detail; }

private:
    void refresh();
    void refreshList();
    void refreshDetail();
    void applyScale();
    void addPreset();
    void deleteSelected();
    std::optional<std::string> firstAvailableBuiltin() const;
    bool selectedIsStoredCustom() const;

    PresetStoreModel& m_store;
    LivePreferences& m_preferences;
    const ScreenInfo& m_screen;
    std::optional<std::string> m_selectedID;
    QListWidget* m_list = nullptr;
    QToolButton* m_add = nullptr;
    QToolButton* m_delete = nullptr;
    QWidget* m_leftColumn = nullptr;
    QScrollArea* m_detailArea = nullptr;
    QWidget* m_detail = nullptr;
    std::string m_detailKey; // what m_detail shows: "builtin:<id>", "custom:<id>" or ""
};

// The pane as a tab of the Settings window.
SettingsPane presetsSettingsPane(PresetStoreModel& store, LivePreferences& preferences, const ScreenInfo& screen);

} // namespace kestrova::app
