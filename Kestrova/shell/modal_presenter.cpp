#include "Kestrova/shell/modal_presenter.h"

#include <QMetaObject>

namespace kestrova::app {

ModalPresenter::ModalPresenter(QObject* parent) : QObject(parent) {}

ModalPresenter::~ModalPresenter()
{
    // Waiting completions are dropped: whoever asked is being torn down with the application.
    if (m_current) {
        m_current->disconnect(this);
        delete m_current.data();
    }
}

void ModalPresenter::present(QWidget* parent, DialogFactory make, Completion onFinished)
{
    m_queue.push_back(Request{parent, parent != nullptr, std::move(make), std::move(onFinished)});
    showNext();
}

void ModalPresenter::showNext()
{
    // m_showing guards against a completion that presents again while this loop runs.
    if (m_showing)
        return;
    m_showing = true;
    while (!m_current && !m_queue.empty()) {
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
        m_current = dialog;
        m_currentCompletion = std::move(request.onFinished);
        connect(dialog, &QDialog::finished, this, [this, dialog](int result) { finishCurrent(dialog, result); });
        // Closed with its window without an answer: answered as cancelled.
        connect(dialog, &QObject::destroyed, this, [this] { finishCurrent(nullptr, QDialog::Rejected); });
        if (request.hadParent)
            dialog->setWindowModality(Qt::WindowModal);
        else
            dialog->setWindowModality(Qt::ApplicationModal);
        dialog->open();
        Q_EMIT presented(dialog);
    }
    m_showing = false;
}

void ModalPresenter::finishCurrent(QDialog* dialog, int result)
{
    Completion completion = std::move(m_currentCompletion);
    m_currentCompletion = nullptr;
    // Each dialog finishes once: a later destroyed() must not answer again.
    if (dialog)
        dialog->disconnect(this);
    m_current = nullptr;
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
