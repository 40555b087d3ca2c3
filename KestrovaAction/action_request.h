// One run of a file-manager Quick Action, start to end: resolve the action, load the
// selection under a watchdog, refuse what cannot be handed off, hand the rest to the
// application, and fall back to a kestrova URL. Runs on the calling thread.
#pragma once

#include "KestrovaAction/handoff_client.h"
#include "KestrovaAction/handoff_error.h"
#include "KestrovaAction/selection_loader.h"
#include "kestrova_base/log/logger.h"
#include "kestrova_base/log/sys_error.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::handoff {

struct ActionRequest {
    ActionRequest() = delete;

    struct Options {
        std::optional<std::filesystem::path> installRoot;
        std::string actionID;
        std::vector<std::string> items;
        ItemLoader loader;
        // Whether a loaded path is a file the application will take; any refused one refuses
        // the selection, as an item that failed to load does.
        std::function<bool(const std::string& path)> isVideoFile = isHandoffVideoFile;
        std::chrono::milliseconds watchdog{15000};
        IntakeHandoffClient::Environment client;
        // Opens the application with a kestrova URL; the error's text is shown to the user.
        std::function<base::SysResult<void>(const std::string& url)> openApp;
        std::function<void(const HandoffError& error)> notifyFailure;
        // True when the helper's own executable is no longer the file it was started from.
        std::function<bool()> executableReplaced;
        base::Logger logger = base::categoryLogger(base::LogCategory::handoff);
    };

    // The program's exit status: 0 when the application has the selection or was opened
    // with it, else 10 + the failure's code (after the user was notified).
    static int run(const Options& options);
};

} // namespace kestrova::handoff
