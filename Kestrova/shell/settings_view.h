// The Settings window: one tab per pane an area provides, bound both ways to the shared
// selection, at the scaled base font and a minimum width of 600 × scale.
#pragma once

#include "Kestrova/shell/settings_selection.h"

#include <QWidget>

#include <functional>
#include <vector>

class QTabWidget;

namespace kestrova::app {

class LivePreferences;

struct SettingsPane {
    SettingsTab tab = SettingsTab::general;
    std::function<QWidget*(QWidget* parent)> make;
};

// GUI thread. Panes are shown in the order of kSettingsTabs whatever order they come in; a
// tab without a pane is not shown. While the selection names such a tab the first pane is
// visible and the selection is left as it is.
class SettingsView final : public QWidget {
    Q_OBJECT
public:
    SettingsView(SettingsSelection& selection, LivePreferences& preferences, std::vector<SettingsPane> panes,
                 QWidget* parent = nullptr);

    QTabWidget* tabs() const { return m_tabs; }
    static int minimumWidthFor(double scale);

private:
    void showSelectedTab();
    void applyScale();
    void fitToCurrentPane();

    SettingsSelection& m_selection;
    LivePreferences& m_preferences;
    QTabWidget* m_tabs = nullptr;
    std::vector<SettingsTab> m_shownTabs;
    std::vector<QWidget*> m_panes; // owned by their pages
};

} // namespace kestrova::app
