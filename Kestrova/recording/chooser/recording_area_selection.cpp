/*
 * Stores the new rectangle and emits changed with the old and new values, skipping an equal
 * rectangle.
 */
#include "Kestrova/recording/chooser/recording_area_selection.h"

namespace kestrova::app {

void RecordingAreaSelection::setRect(const RecordingRect& rect)
{
    if (rect == m_rect)
        return;
    const RecordingRect previous = m_rect;
    m_rect = rect;
    emit changed(previous, m_rect);
}

} // namespace kestrova::app
