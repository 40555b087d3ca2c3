// What the trim preview's coordinator needs of the picture it drives: the player's item and
// its playback bounds, the playhead, exact seeks and the trimming controls. The real one is
// PreviewPlayer with its widget; tests drive the coordinator with a fake.
#pragma once

#include <functional>

namespace kestrova::app {

// Never renumber.
enum class PreviewStatus { unknown, ready, failed };

// GUI thread only.
class TrimSurface {
public:
    using StatusHandler = std::function<void(PreviewStatus)>;
    // true: the user clicked Trim; false: Cancel.
    using TrimmingDone = std::function<void(bool confirmed)>;

    virtual ~TrimSurface() = default;

    virtual bool hasItem() const = 0;
    // Calls `handler` with the current status at once and with every later one, until it is
    // replaced by an empty handler.
    virtual void observeStatus(StatusHandler handler) = 0;
    virtual bool canBeginTrimming() const = 0;

    // Where playback stops going backwards and forwards, in seconds; NaN when unset.
    virtual double reverseEnd() const = 0;
    virtual double forwardEnd() const = 0;
    virtual void setReverseEnd(double seconds) = 0;
    virtual void setForwardEnd(double seconds) = 0;

    // The playhead in seconds; NaN while it is not known.
    virtual double currentTime() const = 0;
    // Lands on exactly `seconds` (clamped to the item's length).
    virtual void seekExact(double seconds) = 0;
    virtual void pause() = 0;

    // Shows the trim handles on the current bounds; `done` runs once when the user leaves them,
    // after the bounds took the handles' values on Trim.
    virtual void beginTrimming(TrimmingDone done) = 0;
    // Stops playback and lets go of the item.
    virtual void release() = 0;
};

} // namespace kestrova::app
