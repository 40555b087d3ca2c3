/*
 * Loads the contact-sheet drawing module from the helper folder of the running program's install
 * the first time a sheet is drawn. It checks that the module's exported entry carries this build's
 * version and a render function, then hands each sheet's frames to that function. A failed load is
 * logged once and remembered, so later calls return nothing without retrying.
 */
#include "converter_engine/frame_export/contact_sheet_loader.h"

#include "converter_engine/contact_sheet/contact_sheet_module.h"
#include "converter_engine/tools.h"
#include "kestrova_base/log/logger.h"

#include <dlfcn.h>

namespace kestrova::engine::ContactSheet {

namespace {

const ModuleEntry* loadModule()
{
    const auto& log = base::categoryLogger(base::LogCategory::engine);
    const std::filesystem::path file = modulePath();
    const std::string path = file.string();
    // Code is loaded only from the program's own install, never relative to the working folder.
    if (!file.is_absolute()) {
        log.error("Contact sheets are unavailable: the program's own folder is unknown");
        return nullptr;
    }
    // Never unloaded: pango and fontconfig keep process-wide state.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW resolves every symbol at load, so an incomplete module fails here rather than
    // during a draw.
    if (!handle) {
        const char* reason = ::dlerror();
        // dlerror's text is preferred, and the path is logged when it gives none.
        log.error("Contact sheets are unavailable: %{public}s", std::string(reason ? reason : path));
        return nullptr;
    }
    const auto* entry = static_cast<const ModuleEntry*>(::dlsym(handle, kModuleEntrySymbol));
    // The module is rejected unless it exports the entry with this build's version and a render
    // function.
    if (!entry || entry->version != kModuleVersion || !entry->renderFrames) {
        log.error("Contact sheets are unavailable: %{public}s is from another build", path);
        return nullptr;
    }
    return entry;
}

} // namespace

std::filesystem::path modulePath()
{
    // Resolved from the running bundle's root, not from the working folder.
    return ToolPlaces{Tools::runningBundleRoot(), std::nullopt}.helpersFolder() / kModuleFileName;
}

std::optional<std::string> drawWithModule(const std::vector<FrameManifest::Frame>& frames,
                                          const std::filesystem::path& folder, FrameImageFormat format)
{
    // A function-local static is initialized once even when threads race, so the module is loaded,
    // and any failure logged, only on the first call.
    static const ModuleEntry* const entry = loadModule();
    std::string jpeg;
    // Returns nothing both when the module is unavailable and when its renderer reports failure.
    if (!entry || !entry->renderFrames(frames, folder, format, jpeg))
        return std::nullopt;
    return jpeg;
}

} // namespace kestrova::engine::ContactSheet
