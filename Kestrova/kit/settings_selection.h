// Which pane the Settings window shows, shared by the window and whoever opens it.
#pragma once

#include "Kestrova/kit/kit_texts.h"

#include <QObject>
#include <QString>

#include <array>
#include <string_view>

namespace kestrova::app {

// The Settings window's panes in display order.
enum class SettingsTab { general, presets, quickActions, recording, transcription, about };

struct SettingsTabInfo {
    SettingsTab tab;
    std::string_view title;
    std::string_view symbol;
};

inline constexpr std::array<SettingsTabInfo, 6> kSettingsTabs = {{
    {SettingsTab::general, kGeneralTabTitle, "gearshape"},
    {SettingsTab::presets, kPresetsTabTitle, "slider.horizontal.3"},
    {SettingsTab::quickActions, kQuickActionsTabTitle, "filemenu.and.selection"},
    {SettingsTab::recording, kRecordingTabTitle, "record.circle"},
    {SettingsTab::transcription, kTranscriptionTabTitle, "text.bubble"},
    {SettingsTab::about, kAboutTabTitle, "info.circle"},
}};

// GUI thread only. To open Settings at a pane: set `tab`, then open the window; an open
// window follows the change because it is bound to this object both ways.
class SettingsSelection final : public QObject {
    Q_OBJECT
public:
    explicit SettingsSelection(QObject* parent = nullptr) : QObject(parent) {}

    // The process's one selection, created on first use at `general` and never released.
    static SettingsSelection& shared();

    SettingsTab tab() const { return m_tab; }
    void setTab(SettingsTab tab);

signals:
    void tabChanged();

private:
    SettingsTab m_tab = SettingsTab::general;
};

} // namespace kestrova::app
