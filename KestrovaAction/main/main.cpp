// kestrova-action --action-id <id> -- <items…>: the program a file manager runs for one of
// Kestrova's Quick Actions. Exit 0 when Kestrova has the selection, else 10 + the error code.
#include "KestrovaAction/action_request.h"
#include "KestrovaAction/app_launcher.h"
#include "KestrovaAction/failure_notification.h"
#include "KestrovaAction/handoff_error_texts.h"
#include "intake_handoff/install_root.h"
#include "kestrova_base/files/file_identity.h"
#include "kestrova_base/log/logger.h"
#include "presets_model/install_context.h"

#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace kestrova;
using namespace kestrova::handoff;

namespace {

std::optional<base::FileIdentity> identityOf(const std::optional<std::string>& path)
{
    if (!path)
        return std::nullopt;
    return base::readFileIdentity(*path);
}

int usage()
{
    std::fputs(kestrova::handoff::kActionUsageText.data(), stderr); // a literal: it ends in a NUL
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    base::setLogRole("action");
    // NOTE: lets tests and debugging read the log without a journal.
    if (const char* toStderr = std::getenv("KESTROVA_LOG_STDERR"); toStderr && std::strcmp(toStderr, "1") == 0)
        base::LogRouter::shared().setSinks({std::make_shared<base::StderrLogSink>()});

    // Names from the file manager only ever come after "--", never as options.
    if (argc < 4 || std::strcmp(argv[1], "--action-id") != 0 || std::strcmp(argv[3], "--") != 0)
        return usage();
    ActionRequest::Options options;
    options.actionID = argv[2];
    options.items.assign(argv + 4, argv + argc);

    auto executable = presets::InstallContext::selfExecutablePath();
    auto launchIdentity = identityOf(executable);
    options.executableReplaced = [executable, launchIdentity] {
        return launchIdentity && identityOf(executable) != launchIdentity;
    };
    options.installRoot = executable ? installRootOf(*executable) : std::nullopt;

    char cwd[PATH_MAX];
    std::string workingFolder = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
    options.loader = [workingFolder](const std::string& item) { return loadInPlaceItem(item, workingFolder); };

    std::filesystem::path app = options.installRoot ? applicationPath(*options.installRoot) : std::filesystem::path();
    options.client = IntakeHandoffClient::forInstall(options.installRoot.value_or("/nonexistent"),
                                                     [app] { (void)launchApplication(app, std::nullopt); });
    options.openApp = [app](const std::string& url) { return launchApplication(app, url); };
    options.notifyFailure = [](const HandoffError& error) { reportFailureToUser("Kestrova", error.errorText()); };
    return ActionRequest::run(options);
}
