// The General pane of Settings: the interface scale, then the output and command-line tool
// sections, in a fixed frame that follows the scale and the screen.
#pragma once

#include <QSize>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace kestrova::app {

class InterfaceScaleSection;
class LivePreferences;
class ScreenInfo;

// The sections other areas own. One left empty is not shown: its area has not provided it.
struct GeneralPaneSections {
    std::function<QWidget*(QWidget* parent)> output;          // OutputSettingsSection
    std::function<QWidget*(QWidget* parent)> commandLineTool; // CLIInstallSection
};

// GUI thread.
class GeneralSettingsView final : public QWidget {
    Q_OBJECT
public:
    GeneralSettingsView(LivePreferences& preferences, const ScreenInfo& screen, const GeneralPaneSections& sections,
                        QWidget* parent = nullptr);

    // 380 × scale wide; min(650 × scale, visible height − 120) high, or min(650 × scale, 780)
    // when there is no screen.
    static QSize paneSize(double scale, std::optional<int> visibleHeight);

private:
    void applySize();

    LivePreferences& m_preferences;
    const ScreenInfo& m_screen;
    InterfaceScaleSection* m_scaleSection = nullptr;
};

} // namespace kestrova::app
