// Turns a decoded video frame into the picture the preview paints: fitted into given bounds,
// converted straight from 4:2:0 YUV at the fitted size so a 1080p frame shown in a small view
// costs the view's pixels, not the frame's. Any thread.
#pragma once

#include <QImage>
#include <QSize>

class QVideoFrame;

namespace kestrova::app {

// The size `frame` takes inside `bounds`, keeping its aspect ratio; empty for empty bounds or
// an invalid frame.
QSize fittedSize(QSize frame, QSize bounds);

// `frame` fitted into `bounds` (nearest sample, as a fast scale draws it), in a 32-bit RGB
// format; null for an invalid frame or empty bounds. Formats other than planar or semi-planar
// 4:2:0 go through Qt's own conversion at full size first.
QImage fitFrame(const QVideoFrame& frame, QSize bounds);

// `frame` at its own size through Qt's conversion; null for an invalid frame.
QImage fullFrame(const QVideoFrame& frame);

} // namespace kestrova::app
