/*
 * Runs one Quick Action request, from its descriptor to the application. ActionRequest::run
 * resolves the action and refuses a process whose code was replaced. It then loads the selection
 * and checks it in order: watchdog, dropped providers, empty, too many, unresolved action,
 * non-video files. Every refusal goes through Run::fail, which logs, notifies and returns the
 * error's exit status. The paths are sorted, canonicalised for registration and handed to
 * Run::deliver, which either reports the registration's outcome or builds a URL and opens the
 * application with it.
 */
#include "KestrovaAction/action_request.h"

#include "KestrovaAction/action_descriptor.h"
#include "KestrovaAction/transport_decision.h"
#include "kestrova_base/files/sys_file.h"

#include <algorithm>

namespace kestrova::handoff {

namespace {

using Case = HandoffError::Case;

// Holds what every step of one request needs: the options and the two labels used in its log
// lines.
struct Run {
    const ActionRequest::Options& options;
    std::string appex;
    std::string label;

    int fail(const HandoffError& error) const
    {
        options.logger.error("handoff failed: %{public}s", error.caseText());
        if (options.notifyFailure)
            options.notifyFailure(error);
        return error.exitStatus();
    }

    int deliver(const IntakeHandoffRegistration& registration, const IntakeAction& action,
                const std::vector<std::string>& sorted) const;
};

// Resolves the path through the file system; when that fails, only '.' and '..' parts are folded,
// so a/./b/../c becomes a/c.
std::string canonicalPath(const std::string& path)
{
    if (auto resolved = base::realPath(path))
        return *resolved;
    return std::filesystem::path(path).lexically_normal().string();
}

int Run::deliver(const IntakeHandoffRegistration& registration, const IntakeAction& action,
                 const std::vector<std::string>& sorted) const
{
    const auto& log = options.logger;
    switch (registration.value) {
    // An uncertain delivery ends the request as a failure, without building or opening any URL.
    case IntakeHandoffRegistration::Case::uncertainDelivery:
        log.error("authenticated handoff acknowledgement unavailable; refusing automatic fallback (action=%{public}s)",
                  label);
        return fail(HandoffError::of(Case::deliveryUncertain));
    case IntakeHandoffRegistration::Case::delivered:
        log.log("handoff delivered by authenticated app IPC (action=%{public}s)", label);
        return 0;
    case IntakeHandoffRegistration::Case::fallbackToken:
        break;
    }
    auto files = static_cast<long>(sorted.size());
    // Without a token, the selection is carried inside the URL itself.
    if (!registration.token)
        log.error("intake token unavailable — degrading to inline URL (action=%{public}s files=%{public}ld)", label, files);
    std::string url = handoffURL(action, registration.token, sorted);
    // transportDecision weighs whether a token exists, the file count and the URL's length; only
    // reject stops here, and both other cases open the same URL.
    switch (transportDecision(registration.token.has_value(), files, url.size())) {
    case TransportDecision::reject:
        log.error("transport rejected action=%{public}s files=%{public}ld inlineBytes=%{public}ld", label, files,
                  static_cast<long>(url.size()));
        return fail(HandoffError::of(Case::transportUnavailable));
    case TransportDecision::sharedToken:
    case TransportDecision::inlineURL:
        break;
    }
    log.log("built handoff action=%{public}s files=%{public}ld transport=%{public}s", label, files,
            std::string(registration.token ? "shared" : "inline"));
    // Without an openApp callback, the open fails as if spawning found no program (ENOENT).
    auto opened = options.openApp ? options.openApp(url) : base::sysFailure("posix_spawn", ENOENT);
    if (!opened) {
        std::string description = opened.error().message();
        log.error("handoff open failed (action=%{public}s): %{public}s", label, description);
        return fail(HandoffError::openFailed(description));
    }
    log.log("handoff opened app ok (action=%{public}s)", label);
    return 0;
}

} // namespace

int ActionRequest::run(const Options& options)
{
    std::optional<IntakeAction> action;
    if (options.installRoot) {
        if (auto descriptor = readActionDescriptor(*options.installRoot, options.actionID))
            action = intakeActionFromPropertyList(descriptor->actionKind, descriptor->presetID);
    }
    // appex falls back to "unknown" for an empty id; label comes from the resolved action, and is
    // "none" when nothing resolved.
    Run run{options, options.actionID.empty() ? std::string("unknown") : options.actionID, actionLabel(action)};
    auto providers = static_cast<long>(options.items.size());
    options.logger.log("beginRequest appex=%{public}s action=%{public}s providers=%{public}ld", run.appex, run.label,
                       providers);
    // This runs before anything is loaded, so replaced code never touches the selection.
    if (options.executableReplaced && options.executableReplaced()) {
        options.logger.error("Quick Action process is running code replaced by an update; exiting");
        return run.fail(HandoffError::of(Case::updatedWhileRunning));
    }

    LoadedSelection loaded = loadSelection(options.items, options.loader, options.watchdog);
    if (loaded.timedOut) {
        options.logger.error("watchdog fired action=%{public}s providers=%{public}ld loaded=%{public}ld dropped=%{public}ld",
                             run.label, providers, static_cast<long>(loaded.paths.size()), static_cast<long>(loaded.dropped));
        return run.fail(HandoffError::of(Case::timedOut));
    }
    // A single dropped provider fails the whole request; the error carries how many paths loaded
    // out of how many providers were given.
    if (loaded.dropped >= 1) {
        options.logger.error("%{public}ld of %{public}ld provider(s) failed to load or were non-in-place (action=%{public}s)",
                             static_cast<long>(loaded.dropped), providers, run.label);
        return run.fail(HandoffError::providerFailure(static_cast<std::int64_t>(loaded.paths.size()), providers));
    }
    std::vector<std::string> sorted = loaded.paths;
    // Sorting makes the file order, and so the URL, independent of the order in which providers
    // arrived.
    std::sort(sorted.begin(), sorted.end());
    if (sorted.empty()) {
        options.logger.error("no in-place file URLs in selection (action=%{public}s providers=%{public}ld)", run.label,
                             providers);
        return run.fail(HandoffError::of(Case::emptySelection));
    }
    if (static_cast<std::int64_t>(sorted.size()) > kMaximumFileCount)
        return run.fail(HandoffError::selectionTooLarge(static_cast<std::int64_t>(sorted.size())));
    // An unresolved action is reported only after the selection checks, so a bad selection is
    // reported first.
    if (!action) {
        options.logger.error("unresolvable KestrovaActionKind/KestrovaPresetID appex=%{public}s", run.appex);
        return run.fail(HandoffError::of(Case::missingAction));
    }

    // The server answers before the application looks at the files, so a selection it would
    // drop must be refused here, where the user can still be told.
    auto refused = std::count_if(sorted.begin(), sorted.end(),
                                 [&](const std::string& path) { return !options.isVideoFile || !options.isVideoFile(path); });
    // Without an isVideoFile callback, every file counts as not video and the request is refused.
    if (refused > 0) {
        options.logger.error("%{public}ld of %{public}ld item(s) are not video files (action=%{public}s)",
                             static_cast<long>(refused), providers, run.label);
        return run.fail(HandoffError::notVideoFiles(static_cast<std::int64_t>(refused), static_cast<std::int64_t>(sorted.size())));
    }

    std::vector<std::string> canonical;
    canonical.reserve(sorted.size());
    // Registration gets the resolved paths, or lexically normalised ones when resolving fails,
    // while the URL is built from the sorted paths as loaded.
    for (const auto& path : sorted)
        canonical.push_back(canonicalPath(path));
    auto registration = IntakeHandoffClient::registerSelection(action->presetID(), static_cast<std::int64_t>(sorted.size()),
                                                               canonical, action->kind(), options.client);
    return run.deliver(registration, *action, sorted);
}

} // namespace kestrova::handoff
