/*
 * Forwards the About pane's support buttons to the app's shared report controller. The controller
 * is held through a QPointer, so every call does nothing once the controller has been destroyed.
 * copyDiagnostics attaches the caller's completion callback to the controller's next reportCopied
 * signal before it asks for a copy.
 */
#include "Kestrova/settings/support/support_report_actions.h"

#include <memory>
#include <utility>

namespace kestrova::app {

SupportReportActions::SupportReportActions(SupportReportController& controller, QString problemSubject)
    : m_controller(&controller)
    , m_problemSubject(std::move(problemSubject))
{
}

void SupportReportActions::contactSupport(const QString& subject)
{
    if (m_controller)
        m_controller->openContactPage(subject);
}

void SupportReportActions::openQuickStart()
{
    if (m_controller)
        m_controller->openQuickStart();
}

void SupportReportActions::copyDiagnostics(bool openSupportForm, std::function<void()> done)
{
    if (!m_controller)
        return;
    // A report already being gathered (from the Help menu, say) answers this request too.
    if (done) {
        // The connection lives in a shared_ptr so the lambda can disconnect itself; `done`
        // therefore runs once, for whichever report is copied next.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(m_controller.data(), &SupportReportController::reportCopied, m_controller.data(),
                                       [connection, done = std::move(done)](const QString&) {
                                           QObject::disconnect(*connection);
                                           done();
                                       });
    }
    // While a copy is in flight, copyReport would return at once, so this call's openSupportForm
    // choice is dropped and only `done` is kept.
    if (!m_controller->isCollecting())
        m_controller->copyReport(openSupportForm ? std::optional<QString>(m_problemSubject) : std::nullopt);
}

} // namespace kestrova::app
