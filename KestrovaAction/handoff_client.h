// The helper's side of the authenticated handoff: one call hands one selection to the
// running application, launching it when the first attempt goes unanswered and retrying
// with the same request identifier until 10 seconds after the start. Blocks its thread.
#pragma once

#include "intake_handoff/handoff_messages.h"
#include "intake_handoff/intake_action.h"
#include "kestrova_base/log/logger.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::handoff {

struct IntakeHandoffRegistration {
    enum class Case { fallbackToken, delivered, uncertainDelivery };
    Case value = Case::fallbackToken;
    std::optional<std::string> token; // fallbackToken only; absent when none was minted

    static IntakeHandoffRegistration fallbackToken(std::optional<std::string> token) { return {Case::fallbackToken, std::move(token)}; }
    static IntakeHandoffRegistration delivered() { return {Case::delivered, std::nullopt}; }
    static IntakeHandoffRegistration uncertainDelivery() { return {Case::uncertainDelivery, std::nullopt}; }
    bool operator==(const IntakeHandoffRegistration&) const = default;
};

enum class IntakeHandoffFailurePhase { socketAddress, socketCreate, connect, peerAuthentication, requestWrite };
std::string_view rawValue(IntakeHandoffFailurePhase phase);

struct IntakeHandoffAttempt {
    enum class Case { registration, unavailable, uncertainDelivery };
    Case value = Case::unavailable;
    IntakeHandoffRegistration registration;
    IntakeHandoffFailurePhase phase = IntakeHandoffFailurePhase::socketAddress;
    bool operator==(const IntakeHandoffAttempt&) const = default;
};

struct IntakeHandoffRetryDecision {
    bool sawUncertainDelivery = false;
    std::optional<IntakeHandoffFailurePhase> lastUnavailablePhase;

    // A registration ends the call; the other outcomes are remembered.
    std::optional<IntakeHandoffRegistration> record(const IntakeHandoffAttempt& attempt);
    IntakeHandoffRegistration finalRegistration() const;
};

struct IntakeHandoffDeadline {
    std::uint64_t uptimeNanoseconds = 0;
    static IntakeHandoffDeadline after(std::uint64_t now, double seconds);
    double remainingSeconds(std::uint64_t now) const;
};

struct IntakeHandoffClient {
    IntakeHandoffClient() = delete;

    static constexpr double attemptTimeout = 0.35;
    static constexpr double deadlineSeconds = 10.0;

    struct Environment {
        // Looked up afresh for every attempt.
        std::function<std::optional<std::filesystem::path>()> socketLocation;
        std::vector<std::filesystem::path> acceptedPeers; // the install's bin/kestrova-app
        // Starts the application; its own failure is not reported.
        std::function<void()> launchContainingApp;
        std::function<std::uint64_t()> uptime;
        std::function<void(double seconds)> sleep;
        std::function<std::string()> makeRequestID;
        base::Logger logger = base::categoryLogger(base::LogCategory::handoff);
    };

    // The application's: the runtime folder's socket, its peers, the monotonic clock.
    static Environment forInstall(const std::filesystem::path& installRoot, std::function<void()> launchContainingApp);

    // One attempt on a fresh socket with the given time-out.
    static IntakeHandoffAttempt attempt(const IntakeHandoffRequest& request, double timeout, const Environment& environment);

    // (`register` itself is a reserved word.)
    static IntakeHandoffRegistration registerSelection(const std::string& presetID, std::int64_t fileCount,
                                                       const std::vector<std::string>& files, IntakeActionKind kind,
                                                       const Environment& environment);
};

} // namespace kestrova::handoff
