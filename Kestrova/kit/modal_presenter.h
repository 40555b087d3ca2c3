// Every alert, sheet and file panel of the application goes through one presenter: one at
// a time, in the order they were asked for, shown with open() so no nested event loop runs. A
// sheet with panels and alerts of its own waits its turn the same way, then stays open beneath
// the requests that follow.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <deque>
#include <functional>
#include <vector>

class QTimer;
class QWindow;

namespace kestrova::app {

// GUI thread only.
class ModalPresenter final : public QObject {
    Q_OBJECT
public:
    // Builds the dialog when its turn comes; the presenter owns it from then on.
    using DialogFactory = std::function<QDialog*(QWidget* parent)>;
    // The dialog's result. `dialog` is still alive during the call and deleted after it; it
    // is null when the dialog never showed or went away with its window (result Rejected).
    // Choices arrive here, so a completion re-finds what it acts on by id.
    using Completion = std::function<void(QDialog* dialog, int result)>;

    explicit ModalPresenter(QObject* parent = nullptr);
    ~ModalPresenter() override;

    // `parent` null: an application-modal panel; else window-modal over that window, opened
    // once that window is on screen (a window shown but not yet mapped gets a short wait). A
    // request whose window is gone by its turn completes as Rejected without showing; a
    // dialog hidden without an answer completes as Rejected, so none blocks the next.
    void present(QWidget* parent, DialogFactory make, Completion onFinished);
    // The same for a sheet that opens panels, alerts and sheets of its own over itself: once
    // shown it no longer holds the line, so those (and any other request) open over it, still
    // one at a time. It completes when it finishes or goes with its window, as any dialog.
    void presentSheet(QWidget* parent, DialogFactory make, Completion onFinished);

    // The dialog holding the line; open sheets beneath it are not counted.
    QDialog* currentDialog() const { return m_current; }
    std::size_t pendingCount() const { return m_queue.size(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // A dialog was opened (tests and screenshots find it here).
    void presented(QDialog* dialog);

private:
    struct Request {
        QPointer<QWidget> parent;
        bool hadParent = false;
        bool sheet = false;
        DialogFactory make;
        Completion onFinished;
    };
    struct OpenSheet {
        QDialog* dialog; // identity only: it may be gone when its destroyed() arrives
        Completion onFinished;
    };

    void showNext();
    bool waitsForWindow(const Request& request);
    void stopWaiting();
    void finishCurrent(QDialog* dialog, int result);
    void finishSheet(QDialog* sheet, bool alive, int result);
    void complete(QDialog* dialog, Completion completion, int result);
    void rejectIfHiddenUnanswered(QDialog* dialog);

    std::deque<Request> m_queue;
    QPointer<QDialog> m_current;
    Completion m_currentCompletion;
    std::vector<OpenSheet> m_sheets;
    bool m_showing = false;
    // The window the front request waits to see exposed, and the limit of that wait.
    QPointer<QWindow> m_awaitedWindow;
    QPointer<QWindow> m_gaveUpOn;
    QTimer* m_windowWait = nullptr;
};

} // namespace kestrova::app
