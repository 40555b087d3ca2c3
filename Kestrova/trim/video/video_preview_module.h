// Finds and opens the video preview's player module, beside the helper programs, the first time
// a preview needs it; a program that never shows a preview never loads Qt Multimedia.
#pragma once

#include "Kestrova/trim/video/video_backend.h"

#include <filesystem>
#include <optional>

namespace kestrova::app {

// <root>/libexec/kestrova/kestrova-video-preview.so for the running program's <root>, or the
// path set by setVideoPreviewModulePath.
std::filesystem::path videoPreviewModulePath();

// The module's entry table, opened and prepared on first use; null when it cannot be found,
// opened or is from another build (the reason is logged once per path). Call it first on the
// GUI thread: the media back end is made on the thread that opens the module.
const VideoModuleEntry* videoPreviewModule();

// Tests point the loader elsewhere (a missing file, say); nullopt goes back to the default.
void setVideoPreviewModulePath(std::optional<std::filesystem::path> path);

} // namespace kestrova::app
