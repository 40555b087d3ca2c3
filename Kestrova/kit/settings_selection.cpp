/*
 * Keeps the shown Settings pane in one process-wide object.
 */
#include "Kestrova/kit/settings_selection.h"

namespace kestrova::app {

SettingsSelection& SettingsSelection::shared()
{
    static SettingsSelection* selection = new SettingsSelection();
    return *selection;
}

void SettingsSelection::setTab(SettingsTab tab)
{
    // The same tab again emits nothing, so a binding that writes back on the signal stops after
    // one round.
    if (tab == m_tab)
        return;
    m_tab = tab;
    emit tabChanged();
}

} // namespace kestrova::app
