// One blocking engine call of a trim tool at a time, on a thread the tool owns, answered on the
// GUI thread unless it was cancelled on the way.
#pragma once

#include "Kestrova/kit/queued_call.h"
#include "kestrova_base/threads/cancel_token.h"
#include "kestrova_base/threads/owned_thread.h"
#include "presets_model/trim_diagnostics.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace kestrova::app {

// The log events of one tool run: its operation, identifier and start, role gui, scope none.
// A copyable value; record may be called from any thread.
class TrimToolEvents {
public:
    explicit TrimToolEvents(presets::TrimDiagnostics::Operation operation, const QUuid& id = QUuid::createUuid())
        : m_operation(operation), m_id(id.toString(QUuid::WithoutBraces).toStdString())
    {
    }

    // Elapsed time since construction, so the started event carries about 0.
    void record(presets::TrimDiagnostics::Outcome outcome, std::int64_t count = 0,
                const std::optional<presets::TrimDiagnostics::Error>& error = std::nullopt) const
    {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
        presets::TrimDiagnostics::record(m_operation, outcome, m_id, presets::TrimDiagnostics::Role::gui,
                                         presets::TrimDiagnostics::Scope::none, count, std::nullopt, error,
                                         outcome == presets::TrimDiagnostics::Outcome::started ? 0 : elapsed);
    }

private:
    presets::TrimDiagnostics::Operation m_operation;
    std::string m_id;
    std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
};

// GUI thread. Starting a run cancels the one before it, as does destroying the owner, which
// waits for its threads; the engine call ends once its child has gone (SIGKILL after the
// grace). A run's result reaches exactly one of its two handlers: `onCurrent` on the GUI thread
// while the run was never cancelled, `onCancelled` otherwise, on whichever thread saw it first
// (so it must be safe on any thread; the tools only log there).
template <typename Result>
class TrimToolRun {
public:
    static constexpr double kGraceSeconds = 5.0;

    explicit TrimToolRun(QObject* context) : m_context(context) {}
    TrimToolRun(const TrimToolRun&) = delete;
    TrimToolRun& operator=(const TrimToolRun&) = delete;
    ~TrimToolRun()
    {
        cancel();
        m_threads.joinAll();
    }

    void start(std::function<Result(const base::CancelToken&)> work, std::function<void(Result)> onCurrent,
               std::function<void(const Result&)> onCancelled)
    {
        cancel();
        const base::CancelToken token;
        m_token = token;
        QPointer<QObject> context = m_context;
        m_threads.start([context, token, work = std::move(work), onCurrent = std::move(onCurrent),
                         onCancelled = std::move(onCancelled)]() mutable {
            Result result = work(token);
            if (token.isCancelled()) {
                onCancelled(result);
                return;
            }
            auto delivery = std::make_shared<Delivery>(token, std::move(result), std::move(onCurrent),
                                                       std::move(onCancelled));
            postQueued(context.data(), [delivery] { delivery->deliver(); });
        });
    }

    // Stops the running call, if any; its result goes to its onCancelled.
    void cancel()
    {
        if (m_token) {
            m_token->cancel(kGraceSeconds);
            m_token.reset();
        }
    }

    // A finished run no longer counts as running; called by the tool once it handled a result.
    void finished() { m_token.reset(); }

private:
    // A result on its way to the GUI thread. One dropped unrun (the tool went first) still
    // counts as cancelled.
    struct Delivery {
        base::CancelToken token;
        Result result;
        std::function<void(Result)> onCurrent;
        std::function<void(const Result&)> onCancelled;
        bool delivered = false;

        Delivery(base::CancelToken token, Result result, std::function<void(Result)> onCurrent,
                 std::function<void(const Result&)> onCancelled)
            : token(std::move(token)), result(std::move(result)), onCurrent(std::move(onCurrent)),
              onCancelled(std::move(onCancelled))
        {
        }
        Delivery(const Delivery&) = delete;
        Delivery& operator=(const Delivery&) = delete;
        ~Delivery()
        {
            if (!delivered)
                onCancelled(result);
        }

        void deliver()
        {
            delivered = true;
            // NOTE: checked again here: a cancel may land after the worker's check.
            if (token.isCancelled())
                onCancelled(result);
            else
                onCurrent(std::move(result));
        }
    };

    QObject* m_context;
    std::optional<base::CancelToken> m_token;
    base::OwnedThreads m_threads; // last: joined before the rest goes
};

} // namespace kestrova::app
