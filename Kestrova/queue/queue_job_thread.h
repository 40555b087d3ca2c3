// The thread of one running job, owned by the queue model (its sources only).
#pragma once

#include "Kestrova/queue/queue_model.h"

#include <atomic>
#include <memory>
#include <thread>

namespace kestrova::app {

struct QueueModel::JobThread {
    QUuid id;
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread;
};

} // namespace kestrova::app
