/*
 * Routes the items the application is asked to open. Links in the product's own scheme are parsed
 * and their files checked on a worker pool, absolute paths and local file: URIs go to the queue
 * together, and anything else is refused with a log line. Links from the authenticated handoff
 * server and from public opens share validateSchemeURL. It races each parse against a timer so
 * that exactly one of the two reports. Parsed requests are then routed by their token check:
 * trusted ones are queued with their action, untrusted conversions wait behind a single
 * confirmation alert, and untrusted transcriptions are refused.
 */
#include "Kestrova/app/app_delegate.h"

#include "Kestrova/kit/local_file_url.h"
#include "Kestrova/kit/queued_call.h"
#include "Kestrova/kit/alerts.h"
#include "Kestrova/kit/kit_texts.h"
#include "Kestrova/kit/ui_string.h"

#include "intake_handoff/intake_token.h"
#include "intake_handoff/stale_action_processes.h"
#include "presets_model/product_identity.h"

#include <QTimer>

#include <filesystem>
#include <mutex>
#include <string_view>
#include <utility>

namespace kestrova::app {

namespace {

using handoff::IntakeValidationChannel;
using handoff::URLIntakeRequest;
using presets::ProductIdentity;

// The URL's scheme (RFC 3986 syntax) or empty when the text has none.
std::string_view schemeOf(std::string_view text)
{
    // The first colon ends the candidate, and a colon at index 0 gives no scheme. The first
    // character must be a letter, so "ab1:x" yields "ab1" while "/tmp/a:b" and "1ab:x" yield
    // empty, which keeps absolute paths containing colons classed as plain paths.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return {};
    auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!isAlpha(text[0]))
        return {};
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return {};
    }
    return text.substr(0, colon);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // Only ASCII A–Z is folded. Every other byte, including UTF-8 bytes, must match exactly.
    if (a.size() != b.size())
        return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

bool isOwnScheme(std::string_view text)
{
    // Any letter case of the product's scheme matches here; the product's own spelling is restored
    // later by withCanonicalScheme.
    return equalsIgnoringCase(schemeOf(text), ProductIdentity::urlScheme);
}

// The parser expects the scheme as the product spells it.
std::string withCanonicalScheme(const std::string& url)
{
    // Only valid after isOwnScheme matched. The incoming scheme then has the product scheme's
    // length, so exactly its characters are cut off and the colon and everything after it are
    // kept.
    return std::string(ProductIdentity::urlScheme) + url.substr(schemeOf(url).size());
}

QUrl fileURL(const std::string& path)
{
    return localFileURL(path);
}

// A local file of a file: URI or an absolute path; nothing for anything else.
std::optional<QUrl> plainFile(const std::string& item)
{
    // Without a scheme, only text starting with '/' counts, so a relative path such as "clip.mov"
    // is refused.
    const std::string_view scheme = schemeOf(item);
    if (scheme.empty())
        return item.starts_with('/') ? std::optional(fileURL(item)) : std::nullopt;
    if (!equalsIgnoringCase(scheme, "file"))
        return std::nullopt;
    // StrictMode leaves a malformed URI invalid rather than repairing it, and the isValid check
    // below then refuses it.
    const QUrl url(QString::fromUtf8(item.data(), static_cast<qsizetype>(item.size())), QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile())
        return std::nullopt;
    const QString host = url.host();
    // A host that is neither empty nor "localhost" names another machine, so the URI is refused.
    if (!host.isEmpty() && host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    // The path is rebuilt through localFileURL, so file: URIs and plain paths reach the queue in
    // the same form.
    const auto path = localFilePath(url);
    if (!path || !path->is_absolute())
        return std::nullopt;
    return localFileURL(*path);
}

std::string actionText(const handoff::IntakeAction& action)
{
    // Only used for log lines: transcription gets a fixed label, any other action shows its preset
    // id.
    return action.kind() == handoff::IntakeActionKind::transcribe ? std::string("action.transcribe")
                                                                   : action.presetID();
}

ActionID queueAction(const handoff::IntakeAction& action)
{
    return action.kind() == handoff::IntakeActionKind::transcribe ? ActionID::transcribe()
                                                                   : ActionID::preset(action.presetID());
}

std::vector<QUrl> fileURLs(const std::vector<std::string>& files)
{
    std::vector<QUrl> urls;
    urls.reserve(files.size());
    for (const auto& file : files)
        urls.push_back(fileURL(file));
    return urls;
}

// Exactly one of the result and the time-out gets through.
struct URLIntakeValidationDelivery {
    std::mutex lock;
    bool delivered = false;

    bool claim()
    {
        std::lock_guard guard(lock);
        if (delivered)
            return false;
        delivered = true;
        return true;
    }
};

} // namespace

AppDelegate::AppDelegate(AppDelegateServices services, QObject* parent)
    : QObject(parent), m_services(std::move(services))
{
    // Four validations per channel at most; no admitted one ever waits for a thread.
    m_validationPool.setMaxThreadCount(8);
    m_validationPool.setObjectName(QStringLiteral("com.kestrova.url-intake-validation"));
    // Empty parse and verify are replaced here, so later code calls both without checking them.
    if (!m_services.parse)
        m_services.parse = [](std::string_view url, const std::set<std::string, std::less<>>& presets) {
            return URLIntakeRequest::parse(url, handoff::IntakeToken::redeem, presets);
        };
    if (!m_services.verify)
        m_services.verify = [](const URLIntakeRequest& request) { return request.verifyHandoffToken(); };
}

AppDelegate::~AppDelegate()
{
    // Blocks until every pool item has finished, so none can still post to or use this object once
    // it is destroyed.
    waitForValidations();
}

void AppDelegate::applicationDidFinishLaunching(LaunchSteps steps)
{
    // Only filled in when the caller left it empty, so tests can supply their own start step.
    if (!steps.startHandoffServer)
        steps.startHandoffServer = [this] { return startIntakeHandoffServer(); };
    runLaunchSequence(steps, m_services.handoffLog);
}

handoff::IntakeHandoffServer* AppDelegate::intakeHandoffServer()
{
    // Created at most once. Without a maker it stays null on every call, and
    // startIntakeHandoffServer then returns false.
    if (!m_intakeHandoffServer && m_services.makeHandoffServer) {
        // The server lives in this delegate, so its handlers need not own it.
        m_intakeHandoffServer = m_services.makeHandoffServer(
            [] { handoff::StaleActionProcesses::requestScan(); },
            [this](handoff::IntakeHandoffDelivery delivery) { handleAuthenticatedHandoff(std::move(delivery)); });
    }
    return m_intakeHandoffServer.get();
}

bool AppDelegate::startIntakeHandoffServer()
{
    auto* server = intakeHandoffServer();
    // False both when there is no server and when its start fails.
    return server && server->start();
}

void AppDelegate::handleAuthenticatedHandoff(handoff::IntakeHandoffDelivery delivery)
{
    const auto& log = m_services.handoffLog;
    log.log("authenticated IPC delivery reached app");
    // The delivery's parts are assembled into a URL with the product's scheme. An empty result
    // means the parts did not form a valid URL.
    const auto url = delivery.url(ProductIdentity::urlScheme);
    if (!url) {
        log.error("rejected authenticated IPC delivery with invalid URL components");
        return;
    }
    // The lease must have been reserved before the delivery arrived. Unlike public links, this
    // path never asks the admission controller itself.
    if (!delivery.validationLease) {
        log.error("rejected authenticated IPC delivery without reserved validation capacity");
        return;
    }
    validateSchemeURL(*url, std::move(delivery.validationLease), IntakeValidationChannel::authenticatedHandoff);
    if (m_services.bringToFront)
        m_services.bringToFront();
}

void AppDelegate::openURLs(const std::vector<std::string>& items)
{
    std::vector<QUrl> files;
    for (const auto& item : items) {
        // Own-scheme links start their validation immediately and in order. Files are only
        // collected here and are added in one addFiles call, with no action, after the loop.
        if (isOwnScheme(item)) {
            handleSchemeURL(item);
        } else if (auto file = plainFile(item)) {
            files.push_back(std::move(*file));
        } else {
            m_services.handoffLog.error("rejected external URL with an unsupported scheme");
        }
    }
    if (!files.empty()) {
        m_services.handoffLog.log("received %{public}ld plain file URL(s)", static_cast<std::int64_t>(files.size()));
        if (m_services.addFiles)
            (void)m_services.addFiles(files, IntakeSource::openedFiles, std::nullopt);
    }
    // The window is brought forward even when every item was refused.
    if (m_services.bringToFront)
        m_services.bringToFront();
}

void AppDelegate::handleSchemeURL(const std::string& url)
{
    // Checked again because this is public: callers other than openURLs may pass any text.
    if (!isOwnScheme(url)) {
        m_services.handoffLog.error("rejected external URL with an unsupported scheme");
        return;
    }
    std::shared_ptr<handoff::IntakeWorkCapacityLease> lease =
        m_services.admission->lease(IntakeValidationChannel::publicURL);
    if (!lease) {
        m_services.handoffLog.error("rejected kestrova:// intake \u2014 public-filesystem-validation-capacity");
        return;
    }
    validateSchemeURL(withCanonicalScheme(url), std::move(lease), IntakeValidationChannel::publicURL);
    if (m_services.bringToFront)
        m_services.bringToFront();
}

void AppDelegate::validateSchemeURL(const std::string& url, std::shared_ptr<handoff::IntakeWorkCapacityLease> lease,
                                    IntakeValidationChannel channel)
{
    // The preset ids are read here on the GUI thread, because the worker must not call GUI-thread
    // services. An empty service gives an empty set.
    auto presets = m_services.knownPresetIDs ? m_services.knownPresetIDs() : std::set<std::string, std::less<>>{};
    auto delivery = std::make_shared<URLIntakeValidationDelivery>();
    // The pool is this object's and is drained before it goes, so the item may post to it.
    m_validationPool.start([this, url, presets = std::move(presets), lease, delivery, parse = m_services.parse] {
        URLIntakeResult result = parse(url, presets);
        if (delivery->claim())
            postQueued(this, [this, result = std::move(result)] { routeValidatedIntake(result); });
        lease->release();
        markHandedOver(&m_validationPool);
    });
    // Runs on the GUI thread with this as context. After validationTimeout (default 5000 ms) it
    // competes with the worker through the same claim().
    QTimer::singleShot(m_services.validationTimeout, this, [this, delivery, channel] {
        if (!delivery->claim())
            return;
        m_services.handoffLog.error("rejected kestrova:// intake \u2014 filesystem-validation-timeout");
        // The file manager already told the user the handoff worked; public links stay silent.
        if (channel == IntakeValidationChannel::authenticatedHandoff && m_services.appendIntakeNotice)
            m_services.appendIntakeNotice(std::string(kHandoffValidationTimeoutNotice));
    });
}

void AppDelegate::routeValidatedIntake(const URLIntakeResult& result)
{
    const auto& log = m_services.handoffLog;
    // A failed parse only logs its reason; nothing reaches the user from this path.
    if (!result) {
        log.error("rejected kestrova:// intake \u2014 reason=%{public}s", result.error().logDescription());
        return;
    }
    const URLIntakeRequest& request = *result;
    // verify runs on the GUI thread after the parse. It decides trust on its own, apart from
    // whether the files parsed.
    const auto [trusted, provenance] = m_services.verify(request);
    const std::string action = actionText(request.action);
    log.log("kestrova:// intake action=%{public}s files=%{public}ld candidates=%{public}ld trusted=%{bool,public}d "
            "provenance=%{public}s",
            action, static_cast<std::int64_t>(request.files.size()),
            static_cast<std::int64_t>(request.candidatePaths.size()), trusted, provenance);
    if (!trusted) {
        confirmUntrustedIntake(request);
        return;
    }
    // added is false when addFiles is absent, so the explanation below is logged in that case too.
    const bool added = m_services.addFiles && m_services.addFiles(fileURLs(request.files),
                                                                  IntakeSource::fileManagerHandoff,
                                                                  queueAction(request.action));
    if (added)
        return;
    // A missing queueHasTools counts as no tools, so the log blames missing helpers rather than
    // deduplication.
    if (!m_services.queueHasTools || !m_services.queueHasTools())
        log.error("trusted kestrova:// intake action=%{public}s dropped \u2014 engine tools unavailable (Helpers "
                  "missing?)",
                  action);
    else
        log.log("trusted kestrova:// intake action=%{public}s enqueued nothing \u2014 deduped against in-flight queue",
                action);
}

void AppDelegate::confirmUntrustedIntake(const URLIntakeRequest& request)
{
    // An untrusted transcription is never offered for confirmation. The user only sees a notice,
    // and the window comes forward to show it.
    if (request.action.kind() == handoff::IntakeActionKind::transcribe) {
        m_services.handoffLog.error("refused untrusted kestrova:// intake action=%{public}s files=%{public}ld \u2014 "
                                    "non-convert actions are never confirmable",
                                    "action.transcribe", static_cast<std::int64_t>(request.files.size()));
        if (m_services.appendIntakeNotice)
            m_services.appendIntakeNotice(std::string(kUntrustedTranscriptionNotice));
        if (m_services.bringToFront)
            m_services.bringToFront();
        return;
    }
    // While the alert is up, each further untrusted conversion is dropped and counted. The count
    // is reported once the alert is answered.
    if (m_untrustedAlertOpen) {
        // A flood of links must not stack up alerts the user has to dismiss one by one.
        ++m_untrustedIgnored;
        m_services.handoffLog.error("ignored untrusted kestrova:// intake files=%{public}ld — another one awaits "
                                    "confirmation",
                                    static_cast<std::int64_t>(request.files.size()));
        return;
    }
    const std::string presetID = request.action.presetID();
    // Without a display name, the alert shows the raw preset id.
    std::optional<std::string> name = m_services.presetDisplayName ? m_services.presetDisplayName(presetID)
                                                                   : std::nullopt;
    const auto text = untrustedIntakeAlertText(name.value_or(presetID), request.files);
    if (m_services.bringToFront)
        m_services.bringToFront();
    // Without an alert service the request is dropped, and m_untrustedAlertOpen stays false.
    if (!m_services.alerts)
        return;
    // Return answers Cancel: nothing from outside starts work by a reflex key press.
    AlertRequest alert{.title = QString::fromStdString(text.message),
                       .informativeText = QString::fromStdString(text.informative),
                       .buttons = {uiString(kAddFilesTitle), uiString(kCancelTitle)},
                       .style = AlertStyle::informational,
                       .defaultButton = 1};
    QWidget* parent = m_services.alertParent ? m_services.alertParent() : nullptr;
    // Set before showAlert so that requests arriving while the alert is up are counted rather than
    // shown.
    m_untrustedAlertOpen = true;
    // The QPointer turns the callback into a no-op if the delegate is destroyed before the user
    // answers.
    QPointer<AppDelegate> self(this);
    m_services.alerts->showAlert(parent, alert, [self, files = request.files, presetID](int response) {
        if (!self)
            return;
        self->m_untrustedAlertOpen = false;
        // The ignored count is read and reset at once, so each alert reports only the requests
        // that arrived while it was open.
        const std::int64_t ignored = std::exchange(self->m_untrustedIgnored, 0);
        // The first button is Add Files; Cancel, the default, adds nothing. Confirmed files go in
        // with the customURL source and the requested preset.
        if (response == kAlertFirstButtonResponse && self->m_services.addFiles)
            (void)self->m_services.addFiles(fileURLs(files), IntakeSource::customURL, ActionID::preset(presetID));
        if (ignored > 0 && self->m_services.appendIntakeNotice)
            self->m_services.appendIntakeNotice(ignoredUntrustedRequestsNotice(ignored));
    });
}

void AppDelegate::waitForValidations()
{
    // Waits for the pool first, then calls markTakenOver on it.
    m_validationPool.waitForDone();
    markTakenOver(&m_validationPool);
}

} // namespace kestrova::app
