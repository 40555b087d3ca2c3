/*
 * Runs one support report at a time. copyReport marks the controller as collecting, gathers the
 * inputs on the calling thread and wraps the Quick Actions query in a timeout. It then assembles
 * the text on an owned thread. The result is posted back, and finish puts it on the clipboard,
 * emits stateChanged and reportCopied, and may open the contact page. The two flags are the state
 * that copyButtonTitle reads.
 */
#include "Kestrova/settings/support/support_report_controller.h"

#include "Kestrova/kit/queued_call.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/settings/support/bounded_query.h"
#include "Kestrova/settings/support/support_report.h"
#include "Kestrova/settings/support/support_texts.h"

namespace kestrova::app {

namespace {

} // namespace

SupportReportController::SupportReportController(Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services))
{
}

SupportReportController::~SupportReportController()
{
    // Before the QObject goes: the thread posts its result to it.
    m_threads.joinAll();
    // Joined after m_threads, because a running report thread can still hand a timed-out query to
    // m_queries.
    m_queries.joinAll();
}

void SupportReportController::copyReport(std::optional<QString> thenOpenSubject)
{
    if (m_collecting)
        return;
    // Set before gathering, so listeners of stateChanged see "Collecting diagnostics…" and a stale
    // "Copied" is cleared.
    m_collecting = true;
    m_copied = false;
    emit stateChanged();
    SupportReportEnvironment environment = m_services.gather ? m_services.gather() : SupportReportEnvironment{};
    // The registry is read under a lock another program may hold: a query that does not
    // answer in time is reported as such rather than holding the report up.
    if (auto query = std::move(environment.quickActions)) {
        environment.quickActions = [this, query = std::move(query), timeout = environment.toolTimeoutSeconds] {
            // A query that misses the timeout gives an empty outer optional; value_or(nullopt)
            // turns it into the same "nothing" that an unanswered registry gives.
            return boundedQuery(query, timeout, m_queries).value_or(std::nullopt);
        };
    }
    // The lambda uses `this` from another thread; the destructor joins m_threads before the
    // QObject goes.
    m_threads.start([this, environment = std::move(environment), subject = std::move(thenOpenSubject)] {
        const std::string report = assembleSupportReport(environment);
        // Converted to QString on the worker, then finish runs on the controller's thread through
        // the queued call.
        postQueued(this, [this, report = QString::fromStdString(report), subject] { finish(report, subject); });
    });
}

void SupportReportController::finish(const QString& report, const std::optional<QString>& subject)
{
    if (m_services.clipboard)
        m_services.clipboard->setText(report);
    // The clipboard is filled before the flags change and the signals fire, so a reportCopied
    // handler finds the report already copied.
    m_copied = true;
    m_collecting = false;
    emit stateChanged();
    emit reportCopied(report);
    if (subject)
        openContactPage(*subject);
}

void SupportReportController::openContactPage(const QString& subject)
{
    if (m_services.openUrl)
        m_services.openUrl(supportContactURL(subject));
}

void SupportReportController::openQuickStart()
{
    if (m_services.openUrl)
        m_services.openUrl(quickStartPageURL());
}

QString SupportReportController::copyButtonTitle() const
{
    // Collecting takes precedence. After a finished copy the title stays "Copied to Clipboard"
    // until the next copyReport clears m_copied.
    if (m_collecting)
        return uiString(support_texts::kCollectingDiagnostics);
    return uiString(m_copied ? support_texts::kCopiedToClipboard : support_texts::kCopyDiagnostics);
}

} // namespace kestrova::app
