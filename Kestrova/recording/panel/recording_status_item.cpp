/*
 * Creates the tray icon and its two-entry menu, and forwards the entries' triggers as the
 * showControlsRequested and stopRequested signals. The icon is shown as soon as it is built and
 * hidden in the destructor, so the icon's lifetime is the object's. update() replaces the tooltip,
 * the menu's accessible name and Stop's enabled state together, and keeps the title and name for
 * reading back.
 */
#include "Kestrova/recording/panel/recording_status_item.h"

#include "Kestrova/recording/panel/recording_panel_texts.h"
#include "Kestrova/kit/ui_icons.h"
#include "Kestrova/kit/ui_string.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace kestrova::app {

namespace texts = recording_panel_texts;

RecordingStatusItem::RecordingStatusItem(QObject* parent)
    : QObject(parent), m_icon(new QSystemTrayIcon(symbolIcon("record.circle"), this)), m_menu(new QMenu)
{
    m_showControls = m_menu->addAction(uiString(texts::kShowControls));
    // Stable object names let the actions be found by name without holding the pointers.
    m_showControls->setObjectName(QStringLiteral("recording.status.showControls"));
    m_stop = m_menu->addAction(uiString(texts::kStopRecording));
    m_stop->setObjectName(QStringLiteral("recording.status.stop"));
    connect(m_showControls, &QAction::triggered, this, &RecordingStatusItem::showControlsRequested);
    connect(m_stop, &QAction::triggered, this, &RecordingStatusItem::stopRequested);
    // setContextMenu does not take ownership of the menu, which is why the destructor deletes it.
    m_icon->setContextMenu(m_menu);
    m_icon->show();
}

RecordingStatusItem::~RecordingStatusItem()
{
    // Hidden first so the icon leaves the tray before the menu it points at goes away.
    m_icon->hide();
    delete m_menu;
}

void RecordingStatusItem::update(const QString& title, const QString& accessibleName, bool canStop)
{
    m_title = title;
    m_accessibleName = accessibleName;
    // The tray shows its tooltip as the item's title; the status follows for screen readers.
    m_icon->setToolTip(title + QLatin1Char('\n') + accessibleName);
    m_menu->setAccessibleName(accessibleName);
    // The Show Controls entry is never disabled here; only Stop follows the caller.
    m_stop->setEnabled(canStop);
}

} // namespace kestrova::app
