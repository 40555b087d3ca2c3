#include "Kestrova/trim/video/video_preview_module.h"

#include "converter_engine/tools.h"
#include "kestrova_base/log/logger.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

namespace kestrova::app {

namespace {

std::mutex g_mutex;
std::optional<std::filesystem::path> g_override; // guarded by g_mutex
// Every path tried, with what it gave; a module once opened is never unloaded, as GStreamer
// keeps process-wide state.
std::map<std::filesystem::path, const VideoModuleEntry*> g_loaded; // guarded by g_mutex

const VideoModuleEntry* openModule(const std::filesystem::path& file)
{
    const auto& log = base::categoryLogger(base::LogCategory::engine);
    const std::string path = file.string();
    // Code is loaded only from the program's own install, never relative to the working folder.
    if (!file.is_absolute()) {
        log.error("The video preview is unavailable: the program's own folder is unknown");
        return nullptr;
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        log.error("The video preview is unavailable: %{public}s", std::string(reason ? reason : path));
        return nullptr;
    }
    const auto* entry = static_cast<const VideoModuleEntry*>(::dlsym(handle, kVideoModuleEntrySymbol));
    if (!entry || entry->version != kVideoModuleVersion || !entry->prepare || !entry->makeBackend) {
        log.error("The video preview is unavailable: %{public}s is from another build", path);
        return nullptr;
    }
    entry->prepare();
    return entry;
}

} // namespace

std::filesystem::path videoPreviewModulePath()
{
    {
        std::lock_guard lock(g_mutex);
        if (g_override)
            return *g_override;
    }
    return engine::ToolPlaces{engine::Tools::runningBundleRoot(), std::nullopt}.helpersFolder() / kVideoModuleFileName;
}

const VideoModuleEntry* videoPreviewModule()
{
    const std::filesystem::path path = videoPreviewModulePath();
    std::lock_guard lock(g_mutex);
    if (auto found = g_loaded.find(path); found != g_loaded.end())
        return found->second;
    return g_loaded[path] = openModule(path);
}

void setVideoPreviewModulePath(std::optional<std::filesystem::path> path)
{
    std::lock_guard lock(g_mutex);
    g_override = std::move(path);
}

} // namespace kestrova::app
