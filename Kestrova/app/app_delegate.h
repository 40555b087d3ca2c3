// The application's delegate: the launch, the authenticated file-manager handoffs, and the
// files and kestrova: links the application is asked to open.
#pragma once

// NOTE: moc cannot parse the log format's concepts; it needs none of these types.
#ifndef Q_MOC_RUN
#include "Kestrova/app/app_texts.h"
#include "Kestrova/app/launch_sequence.h"
#include "Kestrova/queue/job_kind.h"
#include "Kestrova/queue/queue_model.h"

#include "intake_handoff/handoff_admission.h"
#include "intake_handoff/handoff_server.h"
#include "intake_handoff/intake_capacity.h"
#include "intake_handoff/url_intake_request.h"
#include "kestrova_base/log/logger.h"
#endif

#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QWidget;

namespace kestrova::app {

class Alerts;

using URLIntakeResult = std::expected<handoff::URLIntakeRequest, handoff::URLIntakeRequest::RejectReason>;

// What the delegate reaches outside itself; tests hand in fakes.
struct AppDelegateServices {
    // The queue's intake. The action is absent for plain files.
    std::function<bool(const std::vector<QUrl>& files, IntakeSource source, std::optional<ActionID> action)> addFiles;
    std::function<bool()> queueHasTools;
    std::function<void(const std::string& line)> appendIntakeNotice;
    // GUI thread: the ids of the presets in effect, and a preset's shown name.
    std::function<std::set<std::string, std::less<>>()> knownPresetIDs;
    std::function<std::optional<std::string>(const std::string& presetID)> presetDisplayName;
    // Off the GUI thread: parses a link and checks its files. Default: the real parser with
    // the process's token store.
    std::function<URLIntakeResult(std::string_view url, const std::set<std::string, std::less<>>& presets)> parse;
    // GUI thread: (trusted, provenance). Default: the request's own token check.
    std::function<std::pair<bool, std::string>(const handoff::URLIntakeRequest& request)> verify;
    Alerts* alerts = nullptr;
    std::function<QWidget*()> alertParent; // null: application-modal
    std::function<void()> bringToFront;
    handoff::IntakeValidationAdmissionController* admission = &handoff::IntakeValidationAdmissionController::shared();
    std::chrono::milliseconds validationTimeout{5000};
    // Creates the handoff server with the delegate's two handlers.
    std::function<std::unique_ptr<handoff::IntakeHandoffServer>(handoff::IntakeHandoffServer::RejectedPeerHandler,
                                                                handoff::IntakeHandoffServer::DeliveryHandler)>
        makeHandoffServer;
    base::Logger handoffLog = base::categoryLogger(base::LogCategory::handoff);
};

// GUI thread only, except where noted. One per process; lives until the process ends.
class AppDelegate final : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(AppDelegateServices services, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The launch; `steps.startHandoffServer` is filled in here when left empty.
    void applicationDidFinishLaunching(LaunchSteps steps);

    // Created on first use with the delegate's handlers; none without a server maker.
    handoff::IntakeHandoffServer* intakeHandoffServer();
    bool startIntakeHandoffServer();

    void handleAuthenticatedHandoff(handoff::IntakeHandoffDelivery delivery);

    // Opened items in order: kestrova: links (any letter case) are validated, file: URIs
    // with a local path and plain absolute paths go to the queue together, anything else is
    // refused.
    void openURLs(const std::vector<std::string>& items);
    void handleSchemeURL(const std::string& url);
    // Starts the validation and returns; the lease is held until the parse returns.
    void validateSchemeURL(const std::string& url, std::shared_ptr<handoff::IntakeWorkCapacityLease> lease,
                           handoff::IntakeValidationChannel channel);
    void routeValidatedIntake(const URLIntakeResult& result);
    void confirmUntrustedIntake(const handoff::URLIntakeRequest& request);

    // Waits (tests only) until no validation runs.
    void waitForValidations();

private:
    AppDelegateServices m_services;
    // One untrusted conversion is asked about at a time; the requests arriving meanwhile are
    // counted and reported in one line once it is answered.
    bool m_untrustedAlertOpen = false;
    std::int64_t m_untrustedIgnored = 0;
    std::unique_ptr<handoff::IntakeHandoffServer> m_intakeHandoffServer;
    QThreadPool m_validationPool;
};

} // namespace kestrova::app
