// The main window until the queue window replaces it: the application's menus, its title
// and a plain statement of what this build can do.
#pragma once

#include <QMainWindow>

#include <functional>

class QLabel;

namespace kestrova::app {

class LivePreferences;
class ScreenInfo;

// GUI thread.
class PlaceholderMainWindow final : public QMainWindow {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> openSettings;
        std::function<void()> quit;
    };

    PlaceholderMainWindow(LivePreferences& preferences, const ScreenInfo& screen, Actions actions,
                          QWidget* parent = nullptr);

    // How many files were handed to the application; the window says so.
    void showOpenedFileCount(std::size_t count);

    // Content minimum 520 × 440 × scale; opening width min(900 × scale, visible width − 32).
    static QSize minimumContentSize(double scale);
    static int defaultWidth(double scale, std::optional<int> visibleWidth);

private:
    void applyScale();

    LivePreferences& m_preferences;
    const ScreenInfo& m_screen;
    QLabel* m_openedFiles = nullptr;
};

} // namespace kestrova::app
