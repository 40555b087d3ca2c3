/*
 * Keeps one mutex-guarded State shared by every copy of a token. Cancel sets the flag, signals the
 * eventfd if one exists, then drains the callback map, running each callback outside the lock. A
 * Registration either erases its entry or waits on callbackDone while cancel is running it. A
 * child token links to its parent through a parent callback, which is held in the child's State.
 */
#include "kestrova_base/threads/cancel_token.h"

#include "kestrova_base/files/unique_fd.h"
#include "kestrova_base/processes/sys_process.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace kestrova::base {

struct CancelToken::State {
    std::mutex lock;
    std::condition_variable callbackDone;
    bool cancelled = false;
    double grace = kDefaultGraceSeconds;
    UniqueFd eventFd;
    bool eventFdFailed = false;
    unsigned long long nextId = 1;
    std::map<unsigned long long, Callback> callbacks;
    unsigned long long runningId = 0; // the callback being run by cancel, if any
    std::thread::id runningThread;
    // Keeps a child's link to its parent for as long as the child exists.
    Registration parentLink;
};

CancelToken::Registration::Registration(std::shared_ptr<State> state, unsigned long long id)
    : m_state(std::move(state)), m_id(id)
{
}

CancelToken::Registration::Registration(Registration&& other) noexcept
    : m_state(std::move(other.m_state)), m_id(std::exchange(other.m_id, 0))
{
}

CancelToken::Registration& CancelToken::Registration::operator=(Registration&& other) noexcept
{
    if (this != &other) {
        reset();
        m_state = std::move(other.m_state);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

CancelToken::Registration::~Registration()
{
    reset();
}

void CancelToken::Registration::reset()
{
    if (!m_state)
        return;
    std::unique_lock guard(m_state->lock);
    // An erase count of 0 means cancel has already taken this callback and may be running it, so
    // the wait lasts until runningId moves on. The wait is skipped on the cancelling thread
    // itself, where it could never end.
    if (m_state->callbacks.erase(m_id) == 0 && m_state->runningThread != std::this_thread::get_id())
        m_state->callbackDone.wait(guard, [&] { return m_state->runningId != m_id; });
    guard.unlock();
    m_state.reset();
    m_id = 0;
}

CancelToken::CancelToken() : m_state(std::make_shared<State>()) {}

CancelToken CancelToken::child() const
{
    CancelToken made;
    std::weak_ptr<State> weakChild = made.m_state;
    std::weak_ptr<State> weakParent = m_state;
    // Weak captures keep the parent's callback from holding the child alive. When the child's
    // State is destroyed, its parentLink removes the callback from the parent.
    Registration link = onCancel([weakChild, weakParent] {
        auto childState = weakChild.lock();
        auto parent = weakParent.lock();
        if (!childState || !parent)
            return;
        CancelToken handle;
        handle.m_state = childState;
        double grace = kDefaultGraceSeconds;
        {
            std::lock_guard guard(parent->lock);
            grace = parent->grace;
        }
        // The child is cancelled with the parent's first grace, read under the parent's lock.
        handle.cancel(grace);
    });
    std::lock_guard guard(made.m_state->lock);
    made.m_state->parentLink = std::move(link);
    return made;
}

void CancelToken::cancel(double graceSeconds) const
{
    std::unique_lock guard(m_state->lock);
    // Only the first cancel sets the grace and runs callbacks.
    if (m_state->cancelled)
        return;
    m_state->cancelled = true;
    m_state->grace = graceSeconds;
    // A descriptor made later by pollFd is signalled there instead.
    if (m_state->eventFd)
        signalEventFd(m_state->eventFd.get());
    m_state->runningThread = std::this_thread::get_id();
    while (!m_state->callbacks.empty()) {
        // Taking begin() each time runs callbacks in registration order and skips any removed
        // meanwhile. After the flag is set, onCancel adds nothing more.
        auto first = m_state->callbacks.begin();
        const unsigned long long id = first->first;
        Callback callback = std::move(first->second);
        // The callback is erased before the unlock, so a concurrent reset finds nothing to erase
        // and waits on runningId.
        m_state->callbacks.erase(first);
        m_state->runningId = id;
        guard.unlock();
        // The callback runs without the lock, so it may use this token, for example to reset its
        // own registration.
        callback();
        guard.lock();
        m_state->runningId = 0;
        m_state->callbackDone.notify_all();
    }
    m_state->runningThread = {};
}

bool CancelToken::isCancelled() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->cancelled;
}

double CancelToken::graceSeconds() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->grace;
}

int CancelToken::pollFd() const
{
    std::lock_guard guard(m_state->lock);
    // The eventfd is made lazily, at most once. A failure is remembered, so later calls return -1
    // without retrying.
    if (!m_state->eventFd && !m_state->eventFdFailed) {
        auto made = makeEventFd();
        if (!made) {
            m_state->eventFdFailed = true;
            return -1;
        }
        m_state->eventFd = std::move(*made);
        if (m_state->cancelled)
            signalEventFd(m_state->eventFd.get());
    }
    return m_state->eventFd.get();
}

CancelToken::Registration CancelToken::onCancel(Callback callback) const
{
    {
        std::lock_guard guard(m_state->lock);
        if (!m_state->cancelled) {
            const unsigned long long id = m_state->nextId++;
            m_state->callbacks.emplace(id, std::move(callback));
            return Registration(m_state, id);
        }
    }
    // When the token is already cancelled, the callback runs on the caller's thread and an empty
    // Registration is returned.
    if (callback)
        callback();
    return {};
}

} // namespace kestrova::base
