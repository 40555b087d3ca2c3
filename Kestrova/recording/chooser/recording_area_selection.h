// The rectangle being chosen in the area selector, in points of one display with the origin
// at its top left, shared by the canvas, the number fields and the host. GUI thread.
#pragma once

#include "Kestrova/recording/recording_target.h"

#include <QObject>

namespace kestrova::app {

class RecordingAreaSelection final : public QObject {
    Q_OBJECT
public:
    RecordingAreaSelection(RecordingSize size, RecordingRect rect, QObject* parent = nullptr)
        : QObject(parent), m_rect(rect), m_size(size)
    {
    }

    const RecordingRect& rect() const { return m_rect; }
    // The display's size, against which the rectangle is checked.
    RecordingSize size() const { return m_size; }
    // Announces a change; setting the same rectangle again is no change.
    void setRect(const RecordingRect& rect);

signals:
    void changed(const kestrova::app::RecordingRect& previous, const kestrova::app::RecordingRect& current);

private:
    RecordingRect m_rect;
    const RecordingSize m_size;
};

} // namespace kestrova::app
