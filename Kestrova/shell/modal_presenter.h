// Every alert, sheet and file panel of the application goes through one presenter: one at
// a time, in the order they were asked for, shown with open() so no nested event loop runs.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <deque>
#include <functional>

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

    // `parent` null: an application-modal panel; else window-modal over that window. A
    // request whose window is gone by its turn completes as Rejected without showing.
    void present(QWidget* parent, DialogFactory make, Completion onFinished);

    QDialog* currentDialog() const { return m_current; }
    std::size_t pendingCount() const { return m_queue.size(); }

signals:
    // A dialog was opened (tests and screenshots find it here).
    void presented(QDialog* dialog);

private:
    struct Request {
        QPointer<QWidget> parent;
        bool hadParent = false;
        DialogFactory make;
        Completion onFinished;
    };

    void showNext();
    void finishCurrent(QDialog* dialog, int result);

    std::deque<Request> m_queue;
    QPointer<QDialog> m_current;
    Completion m_currentCompletion;
    bool m_showing = false;
};

} // namespace kestrova::app
