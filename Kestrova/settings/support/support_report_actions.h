// The About pane's support buttons served by the app's one support report controller, so the
// pane and Help ▸ Report a Problem share one report in flight and one clipboard copy.
#pragma once

#include "Kestrova/settings/support/support_actions.h"
#include "Kestrova/settings/support/support_report_controller.h"

#include <QPointer>

namespace kestrova::app {

// GUI thread. The controller outlives the pane in the app; if it goes first, the calls do nothing.
class SupportReportActions final : public SupportActions {
public:
    // `problemSubject` is the contact form's subject after a copy ("Kestrova problem report").
    SupportReportActions(SupportReportController& controller, QString problemSubject);

    void contactSupport(const QString& subject) override;
    void openQuickStart() override;
    void copyDiagnostics(bool openSupportForm, std::function<void()> done) override;

private:
    QPointer<SupportReportController> m_controller;
    QString m_problemSubject;
};

} // namespace kestrova::app
