// The preview's player over Qt Multimedia (GStreamer): the module's implementation, linked
// into nothing the app loads at start.
#pragma once

#include "Kestrova/trim/video/video_backend.h"

#include <memory>

class QVideoFrame;

namespace kestrova::app {

// `frame` as a picture, converted when asked (frame_fitter.h); null for an invalid frame.
VideoPicture videoPicture(const QVideoFrame& frame);

// Qt's media back end with its device monitor, made on the calling thread, which must live as
// long as the process.
void prepareMultimedia();

// A QMediaPlayer with a video sink and an audio output on the calling thread.
std::unique_ptr<VideoPreviewBackend> makeMultimediaBackend(VideoBackendEvents events);

} // namespace kestrova::app
