// The loadable video preview module: one exported table over the Qt Multimedia player.
#include "Kestrova/trim/video/multimedia/multimedia_backend.h"

namespace {

using namespace kestrova::app;

void prepareEntry()
{
    prepareMultimedia();
}

VideoPreviewBackend* makeBackendEntry(VideoBackendEvents events)
{
    // Nothing may unwind into the loading program; without a player the preview says so.
    try {
        return makeMultimediaBackend(std::move(events)).release();
    } catch (...) {
        return nullptr;
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) const VideoModuleEntry kestrova_video_preview_module{
    kVideoModuleVersion, &prepareEntry, &makeBackendEntry};
