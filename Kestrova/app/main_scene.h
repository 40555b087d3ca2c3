// The main window scene: the one "Kestrova" window with the application's menus around the
// queue window's content, sized by the interface scale and the screen.
#pragma once

#include "Kestrova/app/app_menus.h"

#include <QMainWindow>

#include <QSize>

#include <functional>
#include <optional>

namespace kestrova::app {

class LivePreferences;
class ScreenInfo;

// GUI thread. There is never more than one.
class MainScene final : public QMainWindow {
    Q_OBJECT
public:
    MainScene(LivePreferences& preferences, const ScreenInfo& screen, QWidget* content, AppMenuCommands commands,
              QWidget* parent = nullptr);

    const AppMenus& menus() const { return m_menus; }
    QWidget* content() const { return centralWidget(); }

    // Content minimum 520 × 440 × scale; opening width min(900 × scale, visible width − 32).
    static QSize minimumContentSize(double scale);
    static int defaultWidth(double scale, std::optional<int> visibleWidth);
    // Opening height min(700 × scale, visible height − 64): a scroll list reports no height
    // of its own worth opening at, so the queue gets room for a good number of rows.
    static int defaultHeight(double scale, std::optional<int> visibleHeight);

private:
    void applyScale();
    QSize openingSize() const;
    void keepOnScreen();

    LivePreferences& m_preferences;
    const ScreenInfo& m_screen;
    AppMenus m_menus;
};

// Until the queue window's views are part of the app: what this build does, in one note.
QWidget* placeholderQueueContent(QWidget* parent);

} // namespace kestrova::app
