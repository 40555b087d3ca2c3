// One cancellation flag for a piece of work and everything it runs: a pollable descriptor,
// callbacks that run at once, and children that a parent's cancel reaches.
#pragma once

#include <functional>
#include <memory>

namespace kestrova::base {

// A copyable handle: copies share one flag. Every member may be called from any thread at
// any time. The flag is never cleared; the first cancel's grace is the one kept.
class CancelToken {
    struct State;

public:
    using Callback = std::function<void()>;
    static constexpr double kDefaultGraceSeconds = 5;

    // Keeps a callback registered while it lives. Its destructor removes the callback, or
    // waits for it when it is running on another thread, so what it captured stays valid.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration();

    private:
        friend class CancelToken;
        Registration(std::shared_ptr<State> state, unsigned long long id);
        void reset();
        std::shared_ptr<State> m_state;
        unsigned long long m_id = 0;
    };

    CancelToken();

    // A new token that is cancelled, with the same grace, when this one is; cancelling it
    // leaves this one alone.
    CancelToken child() const;

    // Sets the flag, wakes every poll on pollFd() and runs the registered callbacks on the
    // calling thread, each once. Later calls do nothing.
    void cancel(double graceSeconds = kDefaultGraceSeconds) const;
    bool isCancelled() const;
    // How long a cancelled child process is given after SIGTERM.
    double graceSeconds() const;

    // Readable once the token is cancelled; -1 when no eventfd could be made. Owned by the
    // token (never close it).
    int pollFd() const;

    // Runs `callback` at the cancel, or right here when the token is already cancelled.
    [[nodiscard]] Registration onCancel(Callback callback) const;

private:
    std::shared_ptr<State> m_state;
};

} // namespace kestrova::base
