// Draws contact sheets through the module beside the helper programs, loading it once.
#pragma once

#include "converter_engine/frame_export/frame_extraction_options.h"
#include "converter_engine/frame_export/frame_manifest.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::engine::ContactSheet {

// <root>/libexec/kestrova/kestrova-contact-sheet.so for the running program's <root>.
std::filesystem::path modulePath();

// The JPEG bytes of one sheet, or nothing when drawing failed or the module can't be loaded
// (the reason is logged once). Safe from any thread.
std::optional<std::string> drawWithModule(const std::vector<FrameManifest::Frame>& frames,
                                          const std::filesystem::path& folder, FrameImageFormat format);

} // namespace kestrova::engine::ContactSheet
