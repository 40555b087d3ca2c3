// The Settings window: one tab per pane an area provides, bound both ways to the shared
// selection, at the scaled base font and a minimum width of 600 × scale. It fits its largest
// pane, so switching tabs keeps its size; Escape and Ctrl+W close it.
#pragma once

#include "Kestrova/kit/settings_pane.h"
#include "Kestrova/kit/settings_selection.h"

#include <QWidget>

#include <vector>

class QTabWidget;

namespace kestrova::app {

class LivePreferences;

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

    // Shows the window centred on `window` (its screen's centre when there is none or it is
    // hidden), kept inside the available area of that screen, and brings it to the front.
    void openCentredOn(const QWidget* window);

private:
    void showSelectedTab();
    void applyScale();
    void fitToPanes();
    void fitNow();

    SettingsSelection& m_selection;
    LivePreferences& m_preferences;
    QTabWidget* m_tabs = nullptr;
    std::vector<SettingsTab> m_shownTabs;
};

} // namespace kestrova::app
