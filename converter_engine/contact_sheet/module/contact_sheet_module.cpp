// The loadable contact-sheet module: one exported table over the drawing functions.
#include "converter_engine/contact_sheet/contact_sheet.h"
#include "converter_engine/contact_sheet/contact_sheet_module.h"

namespace {

using namespace kestrova::engine;

bool renderFramesEntry(const std::vector<FrameManifest::Frame>& frames, const std::filesystem::path& folder,
                       FrameImageFormat format, std::string& jpeg)
{
    // Nothing may unwind into the loading program; a failed sheet is only skipped.
    try {
        auto drawn = ContactSheet::renderFrames(frames, folder, format);
        if (!drawn)
            return false;
        jpeg = std::move(*drawn);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) const ContactSheet::ModuleEntry kestrova_contact_sheet_module{
    ContactSheet::kModuleVersion, &renderFramesEntry};
