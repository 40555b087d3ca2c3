// A job's progress on its way to the GUI thread: only the latest value is kept and at most one
// delivery is on its way, so a burst of progress lines changes the row once.
#pragma once

#include "Kestrova/kit/main_executor.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrova::app {

class ProgressRelay final : public std::enable_shared_from_this<ProgressRelay> {
public:
    using Deliver = std::function<void(std::optional<double> progress)>;

    static std::shared_ptr<ProgressRelay> make(std::shared_ptr<MainExecutor> executor, Deliver deliver);

    // Any thread.
    void send(std::optional<double> progress);
    // GUI thread; posted by send only.
    void flush();

private:
    ProgressRelay(std::shared_ptr<MainExecutor> executor, Deliver deliver)
        : m_executor(std::move(executor))
        , m_deliver(std::move(deliver))
    {
    }

    const std::shared_ptr<MainExecutor> m_executor;
    const Deliver m_deliver;
    std::mutex m_mutex;
    std::optional<std::optional<double>> m_pending;
    bool m_scheduled = false;
};

} // namespace kestrova::app
