// A control with its help note: the note is the control's tooltip and a small caption below.
#pragma once

#include <QWidget>

class QLabel;

namespace kestrova::app {

class LivePreferences;

// GUI thread.
class HelpRow final : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of `content`.
    HelpRow(const QString& note, QWidget* content, const LivePreferences& preferences, QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }
    QLabel* noteLabel() const { return m_note; }

private:
    QWidget* m_content = nullptr;
    QLabel* m_note = nullptr;
};

} // namespace kestrova::app
