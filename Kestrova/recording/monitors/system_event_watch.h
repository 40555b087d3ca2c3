// What every live desktop-event watch shares: it can be stopped for good, and its reports
// reach the callback through the GUI thread's event queue, never from inside the source's own
// handler, so a callback may release the handle that owns the watch.
#pragma once

#include "Kestrova/kit/queued_call.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <utility>

namespace kestrova::app {

// Owned by its handle; used on the GUI thread only.
class SystemEventWatch {
public:
    virtual ~SystemEventWatch() = default;
    // Nothing is reported once it returns; any thread the watch runs has been joined.
    // Calling it again does nothing.
    virtual void stop() = 0;
};

// Any thread: runs `report` on the watch later on the GUI thread (`context`'s), unless the
// watch's handle was released or the watch stopped by then. The watch stays alive while
// `report` runs, even when the callback releases its handle.
template <typename Watch, typename Report>
void deliverLater(QObject* context, std::weak_ptr<Watch> watch, Report report)
{
    postQueued(context, [watch = std::move(watch), report = std::move(report)]() mutable {
        if (const std::shared_ptr<Watch> alive = watch.lock(); alive && !alive->isStopped())
            report(*alive);
    });
}

} // namespace kestrova::app
