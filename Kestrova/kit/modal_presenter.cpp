#include "Kestrova/kit/modal_presenter.h"

#include <QEvent>
#include <QMetaObject>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>

namespace kestrova::app {

namespace {

// A window manager maps a new window within a few frames; past this the request opens anyway.
constexpr std::chrono::milliseconds kWindowExposureWait{1500};

} // namespace

ModalPresenter::ModalPresenter(QObject* parent) : QObject(parent)
{
    m_windowWait = new QTimer(this);
    m_windowWait->setSingleShot(true);
    m_windowWait->setInterval(kWindowExposureWait);
    connect(m_windowWait, &QTimer::timeout, this, [this] {
        m_gaveUpOn = m_awaitedWindow;
        stopWaiting();
        showNext();
    });
}

ModalPresenter::~ModalPresenter()
{
    // Waiting completions are dropped: whoever asked is being torn down with the application.
    if (m_current) {
        m_current->disconnect(this);
        delete m_current.data();
    }
    // The latest sheet first: an earlier one may hold it.
    std::vector<QPointer<QDialog>> sheets;
    for (const OpenSheet& open : m_sheets) {
        open.dialog->disconnect(this);
        sheets.emplace_back(open.dialog);
    }
    m_sheets.clear();
    for (auto sheet = sheets.rbegin(); sheet != sheets.rend(); ++sheet)
        delete sheet->data();
}

void ModalPresenter::present(QWidget* parent, DialogFactory make, Completion onFinished)
{
    m_queue.push_back(Request{parent, parent != nullptr, false, std::move(make), std::move(onFinished)});
    showNext();
}

void ModalPresenter::presentSheet(QWidget* parent, DialogFactory make, Completion onFinished)
{
    m_queue.push_back(Request{parent, parent != nullptr, true, std::move(make), std::move(onFinished)});
    showNext();
}

void ModalPresenter::showNext()
{
    // m_showing guards against a completion that presents again while this loop runs.
    if (m_showing)
        return;
    m_showing = true;
    while (!m_current && !m_queue.empty()) {
        if (waitsForWindow(m_queue.front()))
            break;
        Request request = std::move(m_queue.front());
        m_queue.pop_front();
        if (request.hadParent && !request.parent) {
            if (request.onFinished)
                request.onFinished(nullptr, QDialog::Rejected);
            continue;
        }
        QDialog* dialog = request.make(request.parent);
        if (!dialog) {
            if (request.onFinished)
                request.onFinished(nullptr, QDialog::Rejected);
            continue;
        }
        if (request.sheet) {
            m_sheets.push_back(OpenSheet{dialog, std::move(request.onFinished)});
            connect(dialog, &QDialog::finished, this,
                    [this, dialog](int result) { finishSheet(dialog, true, result); });
            connect(dialog, &QObject::destroyed, this,
                    [this, dialog] { finishSheet(dialog, false, QDialog::Rejected); });
        } else {
            m_current = dialog;
            m_currentCompletion = std::move(request.onFinished);
            connect(dialog, &QDialog::finished, this, [this, dialog](int result) { finishCurrent(dialog, result); });
            // Closed with its window without an answer: answered as cancelled.
            connect(dialog, &QObject::destroyed, this, [this] { finishCurrent(nullptr, QDialog::Rejected); });
            // A sheet holds no line, so only this one is watched for going unanswered.
            dialog->installEventFilter(this);
        }
        if (request.hadParent)
            dialog->setWindowModality(Qt::WindowModal);
        else
            dialog->setWindowModality(Qt::ApplicationModal);
        dialog->open();
        emit presented(dialog);
    }
    m_showing = false;
}

// A dialog opened over a window that is shown but not yet on screen can end up unmapped
// behind it, unseen and unanswerable; it waits until the window is exposed (or a short limit).
bool ModalPresenter::waitsForWindow(const Request& request)
{
    if (!request.parent)
        return false;
    QWidget* window = request.parent->window();
    QWindow* handle = window->windowHandle();
    if (!window->isVisible() || !handle || handle->isExposed()) {
        stopWaiting();
        return false;
    }
    if (handle == m_gaveUpOn)
        return false; // waited its time
    if (m_awaitedWindow == handle)
        return true;
    stopWaiting();
    m_awaitedWindow = handle;
    handle->installEventFilter(this);
    m_windowWait->start();
    return true;
}

void ModalPresenter::stopWaiting()
{
    m_windowWait->stop();
    if (m_awaitedWindow)
        m_awaitedWindow->removeEventFilter(this);
    m_awaitedWindow = nullptr;
}

bool ModalPresenter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_awaitedWindow && (event->type() == QEvent::Expose || event->type() == QEvent::Hide)) {
        // Resumed once the event has been handled, so the window counts as exposed.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_awaitedWindow && (m_awaitedWindow->isExposed() || !m_awaitedWindow->isVisible())) {
                    stopWaiting();
                    showNext();
                }
            },
            Qt::QueuedConnection);
    } else if (event->type() == QEvent::Hide && !event->spontaneous() && watched == m_current) {
        // done() hides first and answers right after; anything else that hides the dialog
        // leaves it unanswered.
        QPointer<QDialog> dialog = m_current.data();
        QMetaObject::invokeMethod(
            this, [this, dialog] { rejectIfHiddenUnanswered(dialog); }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void ModalPresenter::rejectIfHiddenUnanswered(QDialog* dialog)
{
    if (dialog && dialog == m_current && !dialog->isVisible())
        dialog->reject();
}

void ModalPresenter::finishCurrent(QDialog* dialog, int result)
{
    Completion completion = std::move(m_currentCompletion);
    m_currentCompletion = nullptr;
    m_current = nullptr;
    complete(dialog, std::move(completion), result);
}

void ModalPresenter::finishSheet(QDialog* sheet, bool alive, int result)
{
    const auto open = std::ranges::find(m_sheets, sheet, &OpenSheet::dialog);
    if (open == m_sheets.end())
        return;
    Completion completion = std::move(open->onFinished);
    m_sheets.erase(open);
    complete(alive ? sheet : nullptr, std::move(completion), result);
}

void ModalPresenter::complete(QDialog* dialog, Completion completion, int result)
{
    // Each dialog finishes once: a later destroyed() must not answer again.
    if (dialog) {
        dialog->disconnect(this);
        dialog->removeEventFilter(this);
    }
    // A completion that presents again queues behind the waiting requests.
    const bool wasShowing = m_showing;
    m_showing = true;
    if (completion)
        completion(dialog, result);
    m_showing = wasShowing;
    if (dialog) {
        dialog->deleteLater();
        showNext();
        return;
    }
    // Gone with its window, which is still being torn down: the next request looks at the
    // windows once that has finished.
    QMetaObject::invokeMethod(this, &ModalPresenter::showNext, Qt::QueuedConnection);
}

} // namespace kestrova::app
