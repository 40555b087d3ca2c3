// The recording guide shown inside the floating controls panel: its title, the instructions
// in a read-only text view that scrolls, and the Copy and Done buttons. The instructions give
// up height while the window holding the guide would otherwise reach past its screen's visible
// area. GUI thread.
#pragma once

#include <QPlainTextEdit>
#include <QWidget>

#include <functional>

class QPushButton;

namespace kestrova::app {

class Clipboard;
class LivePreferences;
class RecordingSessionControlling;

// The instructions: selectable, never editable, the guide text at 13 × scale points.
class RecordingInstructionsView final : public QPlainTextEdit {
    Q_OBJECT
public:
    RecordingInstructionsView(const LivePreferences& preferences, QWidget* parent = nullptr);
    // Puts the guide text back only when it differs, so a selection survives.
    void refreshText(double scale);
};

class RecordingGuideView final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool closeOnEscape = true;
        std::function<void()> onClose; // run by Done
        Clipboard* clipboard = nullptr; // outlives the view
    };
    RecordingGuideView(Options options, const LivePreferences& preferences, QWidget* parent = nullptr);

    // Escape presses Done only while this is true.
    void setCloseOnEscape(bool closeOnEscape);
    bool closeOnEscape() const { return m_options.closeOnEscape; }

    RecordingInstructionsView* instructions() const { return m_instructions; }
    QPushButton* copyButton() const { return m_copy; }
    QPushButton* doneButton() const { return m_done; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyScale(double scale);
    void fitInstructions();

    Options m_options;
    double m_scale = 1;
    QWidget* m_watchedWindow = nullptr;
    RecordingInstructionsView* m_instructions = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_done = nullptr;
};

// Clears the clipboard and puts the guide text on it.
void copyRecordingInstructions(Clipboard& clipboard);

// The toolbar's guide row over the session: Escape closes it in every phase but the countdown,
// and Done hides it. The session outlives the view.
QWidget* makeRecordingGuidePart(RecordingSessionControlling& session, const LivePreferences& preferences,
                                Clipboard& clipboard, QWidget* parent);

} // namespace kestrova::app
