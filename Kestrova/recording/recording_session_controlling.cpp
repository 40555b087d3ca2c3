/*
 * Answers whether a take is active for any controlling implementation, applying the shared guard
 * to its published state.
 */
#include "Kestrova/recording/recording_session_controlling.h"

#include "Kestrova/recording/recording_guards.h"

namespace kestrova::app {

bool isTakeActive(const RecordingSessionControlling& session)
{
    return isTakeRunning(session.state().phase, session.state().needsStopRetry);
}

} // namespace kestrova::app
