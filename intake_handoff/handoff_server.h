// The application's end of the Quick Action handoff: owns the socket and its lock file,
// accepts on its own thread, serves each connection (at most 8 at once) on a thread of its
// own, checks the peer, answers retries from the replay cache, mints a one-time token and
// hands the selection to the main thread.
#pragma once

#include "intake_handoff/handoff_admission.h"
#include "intake_handoff/handoff_replay_cache.h"
#include "intake_handoff/intake_capacity.h"
#include "intake_handoff/intake_token.h"
#include "kestrova_base/log/logger.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrova::handoff {

// Monotonic uptime in nanoseconds.
std::uint64_t monotonicNanoseconds();

// Created, started and destroyed on one thread (the main thread in the application);
// destruction cuts open connections short, waits for their threads and removes the socket.
class IntakeHandoffServer {
public:
    using DeliveryHandler = std::function<void(IntakeHandoffDelivery)>; // main thread
    using RejectedPeerHandler = std::function<void()>;                  // a connection thread
    using MainThreadPoster = std::function<void(std::function<void()>)>;

    struct Dependencies {
        std::optional<std::filesystem::path> socketPath; // none: `start` fails
        std::vector<std::filesystem::path> acceptedPeers;
        MainThreadPoster postToMain; // needed for deliveries
        IntakeTokenProcessStore* tokens = &IntakeTokenProcessStore::shared();
        IntakeValidationAdmissionController* validation = &IntakeValidationAdmissionController::shared();
        IntakeHandoffReplayCache* replayCache = &IntakeHandoffReplayCache::shared();
        std::shared_ptr<IntakeWorkCapacityGate> connectionGate = IntakeHandoffServer::connectionGate();
        std::function<std::uint64_t()> uptime = monotonicNanoseconds;
        base::Logger logger = base::categoryLogger(base::LogCategory::handoff);
        double connectionTimeoutSeconds = 12.0;
    };

    // The application's: $XDG_RUNTIME_DIR/kestrova/s, accepting the install's own helper.
    static Dependencies forInstall(const std::filesystem::path& installRoot, MainThreadPoster postToMain);

    // The shared gate of 8 open connections.
    static std::shared_ptr<IntakeWorkCapacityGate> connectionGate();

    IntakeHandoffServer(RejectedPeerHandler rejectedPeer, DeliveryHandler delivery, Dependencies dependencies);
    ~IntakeHandoffServer();
    IntakeHandoffServer(const IntakeHandoffServer&) = delete;
    IntakeHandoffServer& operator=(const IntakeHandoffServer&) = delete;

    // True when the socket was published and is being served; false (with nothing left
    // behind) when it could not be, or when the server was already started.
    bool start();

    struct Context;
    struct Listener;

private:
    std::shared_ptr<Context> m_context;
    std::unique_ptr<Listener> m_listener;
};

} // namespace kestrova::handoff
