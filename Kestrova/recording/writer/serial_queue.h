// The serial queue a capture's samples and its writer run on: tasks run one at a time, in the
// order posted; delayed tasks run once their time has come.
#pragma once

#include <functional>

namespace kestrova::app {

class SerialQueue {
public:
    using Task = std::function<void()>;
    virtual ~SerialQueue() = default;
    // Both may be called from any thread.
    virtual void post(Task task) = 0;
    virtual void postAfter(double seconds, Task task) = 0;
};

} // namespace kestrova::app
