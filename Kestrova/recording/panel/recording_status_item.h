// The tray icon shown while a take runs: the elapsed time as its title, the status for
// assistive technology, and a menu to show the controls or stop the take. GUI thread.
#pragma once

#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace kestrova::app {

class RecordingStatusItem final : public QObject {
    Q_OBJECT
public:
    explicit RecordingStatusItem(QObject* parent = nullptr);
    ~RecordingStatusItem() override;

    // Rewrites the title, the accessible name and the menu; Stop is enabled as given.
    void update(const QString& title, const QString& accessibleName, bool canStop);

    QString title() const { return m_title; }
    QString accessibleName() const { return m_accessibleName; }
    QMenu* menu() const { return m_menu; }
    QAction* showControlsAction() const { return m_showControls; }
    QAction* stopAction() const { return m_stop; }

signals:
    void showControlsRequested();
    void stopRequested();

private:
    QSystemTrayIcon* m_icon = nullptr;
    QMenu* m_menu = nullptr;
    QAction* m_showControls = nullptr;
    QAction* m_stop = nullptr;
    QString m_title;
    QString m_accessibleName;
};

} // namespace kestrova::app
