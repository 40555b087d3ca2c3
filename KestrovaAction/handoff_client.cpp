/*
 * Hands one selection to the running application over a Unix socket. Each attempt ends as a
 * registration, an unavailable phase or an uncertain delivery. registerSelection makes one
 * attempt; if that yields no registration, it launches the application and retries until ten
 * seconds after its start, sending the same request each time. IntakeHandoffRetryDecision gathers
 * the outcomes, and IntakeHandoffDeadline measures the budget on the environment's nanosecond
 * clock.
 */
#include "KestrovaAction/handoff_client.h"

#include "intake_handoff/handoff_server.h"
#include "intake_handoff/handoff_socket.h"
#include "intake_handoff/install_root.h"
#include "intake_handoff/intake_handoff_wire.h"
#include "intake_handoff/peer_check.h"
#include "kestrova_base/files/random_id.h"
#include "kestrova_base/files/unique_fd.h"
#include "kestrova_base/log/sys_error.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace kestrova::handoff {

using base::UniqueFd;
using Phase = IntakeHandoffFailurePhase;

namespace {

IntakeHandoffAttempt unavailable(Phase phase)
{
    return {IntakeHandoffAttempt::Case::unavailable, {}, phase};
}

} // namespace

std::string_view rawValue(IntakeHandoffFailurePhase phase)
{
    switch (phase) {
    case Phase::socketAddress:
        return "socketAddress";
    case Phase::socketCreate:
        return "socketCreate";
    case Phase::connect:
        return "connect";
    case Phase::peerAuthentication:
        return "peerAuthentication";
    case Phase::requestWrite:
        return "requestWrite";
    }
    // Reached only for a value outside the enumeration, which then reads as the first phase.
    return "socketAddress";
}

std::optional<IntakeHandoffRegistration> IntakeHandoffRetryDecision::record(const IntakeHandoffAttempt& attempt)
{
    // Only a registration is returned. An unavailable outcome overwrites the remembered phase, so
    // the last one is logged, and uncertain delivery stays set once seen.
    switch (attempt.value) {
    case IntakeHandoffAttempt::Case::registration:
        return attempt.registration;
    case IntakeHandoffAttempt::Case::unavailable:
        lastUnavailablePhase = attempt.phase;
        return std::nullopt;
    case IntakeHandoffAttempt::Case::uncertainDelivery:
        sawUncertainDelivery = true;
        return std::nullopt;
    }
    return std::nullopt;
}

IntakeHandoffRegistration IntakeHandoffRetryDecision::finalRegistration() const
{
    // An uncertain delivery seen on any attempt wins over every unavailable one; otherwise the
    // result is a fallback with no token.
    return sawUncertainDelivery ? IntakeHandoffRegistration::uncertainDelivery()
                                : IntakeHandoffRegistration::fallbackToken(std::nullopt);
}

IntakeHandoffDeadline IntakeHandoffDeadline::after(std::uint64_t now, double seconds)
{
    // Negative budgets clamp to zero. Example: now 2,000,000,000 ns and 10 s give a deadline of
    // 12,000,000,000 ns.
    return {now + static_cast<std::uint64_t>(std::max(0.0, seconds) * 1e9)};
}

double IntakeHandoffDeadline::remainingSeconds(std::uint64_t now) const
{
    // Zero once the clock has reached or passed the deadline, never negative.
    return uptimeNanoseconds > now ? static_cast<double>(uptimeNanoseconds - now) / 1e9 : 0.0;
}

IntakeHandoffClient::Environment IntakeHandoffClient::forInstall(const std::filesystem::path& installRoot,
                                                                 std::function<void()> launchContainingApp)
{
    Environment environment;
    environment.socketLocation = [] { return IntakeHandoffSocketAddress::socketURL(); };
    std::error_code error;
    // When the install root cannot be resolved, acceptedPeers stays empty and the error is not
    // reported.
    auto root = std::filesystem::canonical(installRoot, error);
    if (!error)
        environment.acceptedPeers = {applicationPath(root)};
    environment.launchContainingApp = std::move(launchContainingApp);
    environment.uptime = monotonicNanoseconds;
    environment.sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
    environment.makeRequestID = base::makeUuidV4;
    return environment;
}

IntakeHandoffAttempt IntakeHandoffClient::attempt(const IntakeHandoffRequest& request, double timeout,
                                                  const Environment& environment)
{
    // A missing locator, a missing path or one that make rejects all end here as socketAddress.
    auto location = environment.socketLocation ? environment.socketLocation() : std::nullopt;
    auto address = location ? IntakeHandoffSocketAddress::make(*location) : std::nullopt;
    if (!address)
        return unavailable(Phase::socketAddress);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return unavailable(Phase::socketCreate);
    IntakeHandoffWire::configureSocket(fd.get(), timeout);
    if (base::retryOnEintr([&] { return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address); })
        != 0)
        return unavailable(Phase::connect);
    // No byte of the selection goes out before the peer is known to be our application.
    if (IntakeHandoffPeer::evaluate(fd.get(), environment.acceptedPeers) != IntakeHandoffPeerCheck::accepted)
        return unavailable(Phase::peerAuthentication);
    auto payload = encodeRequest(request);
    if (!payload || !IntakeHandoffWire::writeFrame(*payload, IntakeHandoffWire::kMaxRequestLength, fd.get()))
        return unavailable(Phase::requestWrite);
    auto response = IntakeHandoffWire::readResponse(fd.get());
    // The request was written whole but no reply was read, so the application may or may not hold
    // the selection.
    if (!response)
        return {IntakeHandoffAttempt::Case::uncertainDelivery, {}, Phase::socketAddress};
    // Only an explicit delivered of true counts as delivery; any other reply becomes a fallback
    // carrying the reply's nonce as its token.
    auto registration = response->delivered == true ? IntakeHandoffRegistration::delivered()
                                                    : IntakeHandoffRegistration::fallbackToken(response->nonce);
    return {IntakeHandoffAttempt::Case::registration, registration, Phase::socketAddress};
}

IntakeHandoffRegistration IntakeHandoffClient::registerSelection(const std::string& presetID, std::int64_t fileCount,
                                                                 const std::vector<std::string>& files,
                                                                 IntakeActionKind kind, const Environment& environment)
{
    // The clock is read before the first attempt, so that attempt's time counts against the
    // ten-second budget.
    std::uint64_t start = environment.uptime();
    // The request, and so its identifier, is built once and sent unchanged on every attempt.
    IntakeHandoffRequest request{presetID, fileCount, files, std::string(rawValue(kind)), environment.makeRequestID()};
    IntakeHandoffRetryDecision decision;
    if (auto registration = decision.record(attempt(request, attemptTimeout, environment)))
        return *registration;

    auto deadline = IntakeHandoffDeadline::after(start, deadlineSeconds);
    // Runs once, and only after the first attempt yields no registration.
    if (environment.launchContainingApp)
        environment.launchContainingApp();
    for (;;) {
        double remaining = deadline.remainingSeconds(environment.uptime());
        if (remaining <= 0)
            break;
        // Each attempt's time-out is capped by what is left: with 0.2 s remaining it gets 0.2 s
        // instead of 0.35 s.
        if (auto registration = decision.record(attempt(request, std::min(remaining, attemptTimeout), environment)))
            return *registration;
        remaining = deadline.remainingSeconds(environment.uptime());
        // Sleeps at most 50 ms, and never past the deadline, before checking again.
        if (remaining > 0)
            environment.sleep(std::min(remaining, 0.05));
    }
    // Uncertain delivery is logged in preference to the last phase, in the same order
    // finalRegistration uses.
    if (decision.sawUncertainDelivery)
        environment.logger.error("authenticated IPC response unavailable after complete request write");
    else if (decision.lastUnavailablePhase)
        environment.logger.error("authenticated IPC unavailable phase=%{public}s",
                                 std::string(rawValue(*decision.lastUnavailablePhase)));
    return decision.finalRegistration();
}

} // namespace kestrova::handoff
