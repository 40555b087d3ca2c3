// A blocking query given a deadline: past it the caller goes on without the answer, and the
// query finishes on a thread that an owner still joins.
#pragma once

#include "kestrova_base/threads/owned_thread.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrova::app {

// Blocks the calling thread up to `timeoutSeconds`. Nothing when the query has not answered by
// then; its thread stays with `owner`, whose end joins it.
template <typename T>
std::optional<T> boundedQuery(std::function<T()> query, double timeoutSeconds, base::OwnedThreads& owner)
{
    struct Answer {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<T> value;
    };
    auto answer = std::make_shared<Answer>();
    owner.start([answer, query = std::move(query)] {
        T value = query();
        std::lock_guard lock(answer->mutex);
        answer->value = std::move(value);
        answer->ready.notify_all();
    });
    std::unique_lock lock(answer->mutex);
    answer->ready.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] { return answer->value.has_value(); });
    return answer->value;
}

} // namespace kestrova::app
