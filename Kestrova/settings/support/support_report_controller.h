// Copies the support report: gathers its inputs on the GUI thread, assembles it on a thread
// of its own, puts it on the clipboard and, when asked, then opens the support form. The Help
// menu and the About pane both go through one controller.
#pragma once

#include "Kestrova/kit/clipboard.h"
#include "Kestrova/settings/support/support_links.h"
#include "Kestrova/settings/support/support_report_environment.h"
#include "kestrova_base/threads/owned_thread.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kestrova::app {

// GUI thread, apart from the assembly, which runs on a thread the controller owns; its
// destruction waits for that thread (each of the report's tool runs is bounded) and for a
// Quick Actions query the report stopped waiting for.
class SupportReportController final : public QObject {
    Q_OBJECT
public:
    struct Services {
        // The report's inputs, taken on the GUI thread when a copy starts.
        std::function<SupportReportEnvironment()> gather;
        std::shared_ptr<Clipboard> clipboard;
        UrlOpener openUrl;
    };

    explicit SupportReportController(Services services, QObject* parent = nullptr);
    ~SupportReportController() override;

    // Starts a report unless one is being gathered; with a subject, the contact form opens with
    // it once the report is on the clipboard.
    void copyReport(std::optional<QString> thenOpenSubject = std::nullopt);
    void openContactPage(const QString& subject);
    void openQuickStart();

    bool isCollecting() const { return m_collecting; }
    // The last report reached the clipboard; cleared when the next one starts.
    bool isCopied() const { return m_copied; }
    // "Collecting diagnostics…", "Copied to Clipboard" or "Copy Diagnostics".
    QString copyButtonTitle() const;

signals:
    void stateChanged();
    void reportCopied(const QString& report);

private:
    void finish(const QString& report, const std::optional<QString>& subject);

    Services m_services;
    bool m_collecting = false;
    bool m_copied = false;
    base::OwnedThreads m_threads;
    base::OwnedThreads m_queries; // Quick Action queries that outlasted their report
};

} // namespace kestrova::app
