// The "Text size:" control: five radio choices that write the "uiScale" preference at once,
// and the caption that says what the scale does.
#pragma once

#include <QWidget>

class QButtonGroup;
class QLabel;

namespace kestrova::app {

class LivePreferences;

// GUI thread. A stored value that is none of the choices leaves every choice unchecked.
class InterfaceScaleSection final : public QWidget {
    Q_OBJECT
public:
    explicit InterfaceScaleSection(LivePreferences& preferences, QWidget* parent = nullptr);

    QButtonGroup* choices() const { return m_choices; }
    QLabel* caption() const { return m_caption; }

private:
    void showStoredValue();

    LivePreferences& m_preferences;
    QButtonGroup* m_choices = nullptr;
    QLabel* m_caption = nullptr;
};

} // namespace kestrova::app
