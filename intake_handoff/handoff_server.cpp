/*
 * Runs the handoff server. start takes the lock file, clears any stale socket, binds, listens and
 * launches an accept thread that polls the listener and an event fd. Each accepted connection
 * passes the shared gate and gets its own thread, which checks the peer, reads one request, admits
 * it directly or through the replay cache, posts any delivery to the main thread and writes the
 * response. A ConnectionSet shared through Context tracks open descriptors and running threads.
 * The destructor stops the acceptor, shuts the open sockets, waits for every thread and removes
 * the socket.
 */
#include "intake_handoff/handoff_server.h"

#include "intake_handoff/handoff_socket.h"
#include "intake_handoff/install_root.h"
#include "intake_handoff/intake_handoff_wire.h"
#include "intake_handoff/peer_check.h"
#include "kestrova_base/processes/sys_process.h"
#include "kestrova_base/threads/owned_thread.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace kestrova::handoff {

using base::UniqueFd;

std::uint64_t monotonicNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds are scaled to nanoseconds and added. For example, 2 s and 500 ns give 2'000'000'500.
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(now.tv_nsec);
}

// Open connections and their threads; shared with the threads. The server's end joins every
// thread before letting go of it, so it is never the last holder.
struct ConnectionSet {
    std::mutex lock;
    // Notified after each connection thread decrements running; the destructor waits on it.
    std::condition_variable ended;
    // Descriptors still being served, kept so the destructor can shut them down and unblock their
    // threads.
    std::set<int> fds;
    int running = 0;
    bool closing = false;
    base::OwnedThreads threads;
};

// What a connection thread needs; it holds this, never the server.
struct IntakeHandoffServer::Context {
    RejectedPeerHandler rejectedPeer;
    DeliveryHandler delivery;
    Dependencies dependencies;
    // Shared by the server and every connection thread, so a thread still running keeps the set
    // alive.
    std::shared_ptr<ConnectionSet> connections = std::make_shared<ConnectionSet>();
};

struct IntakeHandoffServer::Listener {
    std::filesystem::path socketPath;
    IntakeHandoffSocketOwnership::Identity identity;
    UniqueFd socket;
    UniqueFd lock;
    // An event fd; signalling it makes the accept loop's poll return and the loop exit.
    UniqueFd stop;
    std::thread thread;
};

namespace {

void releaseLock(UniqueFd& lock)
{
    ::flock(lock.get(), LOCK_UN);
    lock.reset();
}

bool clearNonBlocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL);
    // Connection threads do blocking reads and writes bounded by the socket timeout, so an
    // O_NONBLOCK flag is cleared. If that fails, the connection is closed unanswered.
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

void handleConnection(int fd, const IntakeHandoffServer::Context& context)
{
    const auto& deps = context.dependencies;
    IntakeHandoffWire::configureSocket(fd, deps.connectionTimeoutSeconds);
    auto peer = IntakeHandoffPeer::evaluate(fd, deps.acceptedPeers);
    // The peer is checked before any request byte is read. A rejected peer gets no response, only
    // a log line and the optional callback.
    if (peer != IntakeHandoffPeerCheck::accepted) {
        if (peer == IntakeHandoffPeerCheck::replacedCode)
            deps.logger.error("refused a handoff client whose code was replaced or deleted; checking for stale "
                              "file-manager actions");
        else
            deps.logger.error("refused a handoff client that failed authentication");
        if (context.rejectedPeer)
            context.rejectedPeer();
        return;
    }
    auto request = IntakeHandoffWire::readRequest(fd);
    if (!request)
        return;
    auto kind = intakeActionKindFromRaw(request->actionKind);
    // An unknown action kind closes the connection without an answer.
    if (!kind)
        return;
    std::uint64_t now = deps.uptime();
    // A delivery needs both the handler and the poster. Without them, admitRequest answers
    // delivered false and takes no validation lease.
    bool deliveryHandlerSet = context.delivery && deps.postToMain;
    auto admit = [&] { return admitRequest(*request, *kind, deliveryHandlerSet, *deps.tokens, *deps.validation); };

    IntakeHandoffAdmission admission;
    if (request->requestID) {
        auto uuid = canonicalUUID(*request->requestID);
        // A requestID that is not a UUID drops the connection instead of admitting it without
        // replay protection.
        if (!uuid)
            return;
        auto served = deps.replayCache->serve(*uuid, *request, now, admit);
        // Refused covers a different request under a live UUID, or a full cache; the client gets
        // no response.
        if (served.outcome == IntakeHandoffReplayCache::Outcome::refused)
            return;
        // A replayed admission carries no delivery, so a selection is posted to the main thread
        // only once.
        admission = std::move(served.admission);
    } else {
        admission = admit();
    }

    if (admission.delivery && deliveryHandlerSet) {
        // The delivery, with its lease, moves into the posted closure, so the validation slot
        // stays held until the handler is done with it.
        deps.postToMain([handler = context.delivery, delivery = std::move(*admission.delivery)]() mutable {
            handler(std::move(delivery));
        });
    }
    admission.delivery.reset(); // without a handler its lease returns its slot here
    // The answer is written after the post. If encoding fails, the connection ends unanswered.
    if (auto payload = encodeResponse(admission.response))
        IntakeHandoffWire::writeFrame(*payload, IntakeHandoffWire::kMaxResponseLength, fd);
}

void serveConnection(UniqueFd fd, std::shared_ptr<IntakeHandoffServer::Context> context)
{
    handleConnection(fd.get(), *context);
    auto& connections = *context->connections;
    {
        std::lock_guard lock(connections.lock);
        // The fd is erased and closed under the lock, so the destructor never shuts down a number
        // that was already closed and possibly reused.
        connections.fds.erase(fd.get());
        fd.reset();
        --connections.running;
    }
    connections.ended.notify_all();
    // The gate slot is returned last, after the bookkeeping, so a new connection can be accepted.
    context->dependencies.connectionGate->release();
}

void acceptConnections(int listenFd, const std::shared_ptr<IntakeHandoffServer::Context>& context)
{
    for (;;) {
        // The listener is non-blocking, so this drains pending connections and returns to poll
        // once accept fails, for example with EAGAIN.
        int accepted = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        UniqueFd fd(accepted);
        if (!clearNonBlocking(fd.get()))
            continue;
        // With 8 connections in service, further ones are closed by fd's destructor.
        if (!context->dependencies.connectionGate->tryAcquire())
            continue; // closed unread and unanswered
        auto& connections = *context->connections;
        {
            std::lock_guard lock(connections.lock);
            if (connections.closing) {
                context->dependencies.connectionGate->release();
                return;
            }
            connections.fds.insert(fd.get());
            ++connections.running;
        }
        connections.threads.start(
            [fd = std::move(fd), context]() mutable { serveConnection(std::move(fd), context); });
    }
}

void acceptLoop(int listenFd, int stopFd, std::shared_ptr<IntakeHandoffServer::Context> context)
{
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // When stop and a connection are ready together, stop wins and the pending connection is
        // left unaccepted.
        if (ready < 0 || (fds[1].revents & POLLIN))
            return;
        if (fds[0].revents & POLLIN)
            acceptConnections(listenFd, context);
    }
}

} // namespace

IntakeHandoffServer::Dependencies IntakeHandoffServer::forInstall(const std::filesystem::path& installRoot,
                                                                  MainThreadPoster postToMain)
{
    Dependencies deps;
    deps.socketPath = IntakeHandoffSocketAddress::socketURL();
    std::error_code error;
    // If the install root cannot be resolved, acceptedPeers stays empty.
    auto root = std::filesystem::canonical(installRoot, error);
    if (!error)
        deps.acceptedPeers = {actionHelperPath(root)};
    deps.postToMain = std::move(postToMain);
    return deps;
}

std::shared_ptr<IntakeWorkCapacityGate> IntakeHandoffServer::connectionGate()
{
    // A function-local static, so every server built with default dependencies shares one gate of
    // 8.
    static auto gate = std::make_shared<IntakeWorkCapacityGate>(8);
    return gate;
}

IntakeHandoffServer::IntakeHandoffServer(RejectedPeerHandler rejectedPeer, DeliveryHandler delivery,
                                         Dependencies dependencies)
    : m_context(std::make_shared<Context>(Context{std::move(rejectedPeer), std::move(delivery), std::move(dependencies)}))
{
}

IntakeHandoffServer::~IntakeHandoffServer()
{
    if (!m_listener)
        return;
    // The acceptor is stopped and joined first, so no connection is registered while the set below
    // is drained.
    base::signalEventFd(m_listener->stop.get());
    m_listener->thread.join();
    auto& connections = *m_context->connections;
    {
        std::unique_lock lock(connections.lock);
        connections.closing = true;
        // Shutting the sockets makes blocked reads and writes return, so each thread can finish
        // and decrement running.
        for (int fd : connections.fds)
            ::shutdown(fd, SHUT_RDWR);
        connections.ended.wait(lock, [&] { return connections.running == 0; });
    }
    // Joined only after running reaches zero, when every thread has finished its bookkeeping.
    connections.threads.joinAll();
    // The socket is removed and closed while the lock is still held; the lock is released last.
    IntakeHandoffSocketOwnership::removeStaleSocket(m_listener->socketPath, m_listener->identity);
    m_listener->socket.reset();
    releaseLock(m_listener->lock);
}

bool IntakeHandoffServer::start()
{
    if (m_listener)
        return false;
    const auto& socketPath = m_context->dependencies.socketPath;
    if (!socketPath)
        return false;
    auto address = IntakeHandoffSocketAddress::make(*socketPath);
    if (!address)
        return false;
    // The lock is taken before the path is touched, and every failure below releases it.
    auto lock = IntakeHandoffSocketOwnership::acquireLock(*socketPath);
    if (!lock)
        return false;
    // Called with no identity, since this instance has not bound anything yet.
    if (!IntakeHandoffSocketOwnership::removeStaleSocket(*socketPath, std::nullopt)) {
        releaseLock(*lock);
        return false;
    }
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) {
        releaseLock(*lock);
        return false;
    }
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        listener.reset();
        releaseLock(*lock);
        return false;
    }
    // Recorded right after bind, so the failure path below and the destructor can pass it to
    // removeStaleSocket.
    auto identity = IntakeHandoffSocketOwnership::identity(*socketPath);
    if (!identity) {
        listener.reset();
        releaseLock(*lock);
        return false;
    }
    auto stop = base::makeEventFd();
    int flags = ::fcntl(listener.get(), F_GETFL);
    // Mode 0600 limits the socket to its owner. The backlog of 8 matches the gate, and the
    // listener becomes non-blocking for the draining accept loop. Any failure removes the socket
    // just bound.
    if (::chmod(socketPath->c_str(), 0600) != 0 || ::listen(listener.get(), 8) != 0 || flags < 0
        || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0 || !stop) {
        listener.reset();
        IntakeHandoffSocketOwnership::removeStaleSocket(*socketPath, identity);
        releaseLock(*lock);
        return false;
    }
    auto started = std::make_unique<Listener>();
    started->socketPath = *socketPath;
    started->identity = *identity;
    started->socket = std::move(listener);
    started->lock = std::move(*lock);
    started->stop = std::move(*stop);
    // acceptLoop gets raw descriptors owned by Listener, which stay open until the destructor has
    // joined this thread.
    started->thread = std::thread(acceptLoop, started->socket.get(), started->stop.get(), m_context);
    m_listener = std::move(started);
    return true;
}

} // namespace kestrova::handoff
