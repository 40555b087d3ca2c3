// Blocking work of a transcription run (opening and copying the source, reading media, building
// request bodies) moved off the caller's thread: each call runs its work on a thread of its own,
// which the call joins before it returns, and hands the result back. Nothing is detached.
#pragma once

#include "Kestrova/transcription_core/core/cancellation_check.h"
#include "Kestrova/transcription_core/core/transcription_control.h"
#include "Kestrova/transcription_core/core/transcription_error.h"
#include "kestrova_base/threads/cancel_token.h"

#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace kestrova::transcription {

namespace detail {

// Runs `body` on a new thread and waits for it; an exception the body lets out is rethrown here.
template <typename Body>
auto runOnOwnThread(Body& body) -> std::invoke_result_t<Body&>
{
    using Result = std::invoke_result_t<Body&>;
    std::optional<Result> result;
    std::exception_ptr escaped;
    {
        std::jthread worker([&] {
            try {
                result.emplace(body());
            } catch (...) {
                escaped = std::current_exception();
            }
        });
    }
    if (escaped)
        std::rethrow_exception(escaped);
    return std::move(*result);
}

} // namespace detail

// Work that can stop: it may call the check between its steps, which throws the reason to stop.
template <typename T>
using BackgroundWork = std::function<std::expected<T, TranscriptionError>(const CancellationCheck& check)>;

// work(value) on a thread of its own; for work that cannot fail. Any thread.
template <typename Value, typename Work>
auto captureInBackground(Value value, Work work) -> std::invoke_result_t<Work&, Value&&>
{
    auto body = [&] { return work(std::move(value)); };
    return detail::runOnOwnThread(body);
}

// check, work(check), check again, on a thread of its own. The first error wins: the check's
// (thrown) or the work's; a result the second check refuses is dropped. Any thread.
template <typename T>
[[nodiscard]] std::expected<T, TranscriptionError> prepareInBackground(const CancellationCheck& check, const BackgroundWork<T>& work)
{
    auto body = [&]() -> std::expected<T, TranscriptionError> {
        try {
            runCheck(check);
            auto result = work(check);
            if (!result)
                return result;
            runCheck(check);
            return result;
        } catch (const TranscriptionError& error) {
            return std::unexpected(error);
        }
    };
    return detail::runOnOwnThread(body);
}

// prepareInBackground with a check that stops once `outer` is cancelled or the awaiting task
// (`task`) is: a cancel of the task reaches the work's next check. Any thread.
template <typename T>
[[nodiscard]] std::expected<T, TranscriptionError> withRequestCancellation(const TranscriptionControl& outer,
                                                             const base::CancelToken& task,
                                                             const BackgroundWork<T>& work)
{
    TranscriptionControl fresh;
    // Declared after `fresh`, so it is gone (or has finished running) before `fresh` is.
    auto registration = task.onCancel([&fresh] { fresh.cancel(); });
    const CancellationCheck check = [&] {
        if (auto open = fresh.throwIfCancelled(&outer); !open)
            throw open.error();
    };
    return prepareInBackground<T>(check, work);
}

} // namespace kestrova::transcription
