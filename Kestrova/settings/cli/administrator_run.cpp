#include "Kestrova/settings/cli/administrator_run.h"

#include "Kestrova/settings/cli/cli_installer_texts.h"

#include "kestrova_base/processes/process_runner.h"

namespace kestrova::app {

namespace texts = cli_installer_texts;

namespace {

// pkexec's status when the prompt was dismissed or refused.
constexpr int kPkexecDismissed = 126;
// What the callers know as a cancelled prompt, whatever the runner reports.
constexpr int kCancelledCode = -128;

std::string messageOr(const std::string& said, std::string_view fallback)
{
    return said.empty() ? std::string(fallback) : said;
}

} // namespace

std::expected<void, InstallError> runAsAdministrator(const std::string& script, const AdministratorRun& run)
{
    base::ProcessRunner runner(run.cancel);
    base::ProcessRunner::CaptureOptions options;
    options.timeoutSeconds = run.timeoutSeconds;
    const auto result = runner.runCapturing(run.pkexec, {run.shell.string(), "-c", script}, std::move(options));
    if (!result)
        return std::unexpected(InstallError::adminFailed(-1, texts::fileErrorText(run.pkexec.string(), result.error().code)));
    // A time-out also counts as cancelled by the runner: it is told apart first.
    if (result->timedOut || (result->killedBySignal && !result->wasCancelled))
        return std::unexpected(InstallError::adminFailed(-1, messageOr(result->stderrTail, texts::kAuthorizationFailed)));
    if (result->wasCancelled || (!result->killedBySignal && result->exitCode == kPkexecDismissed))
        return std::unexpected(InstallError::adminFailed(kCancelledCode, std::string(texts::kAuthorizationCancelled)));
    if (result->exitCode != 0)
        return std::unexpected(
            InstallError::adminFailed(result->exitCode, messageOr(result->stderrTail, texts::kAuthorizationFailed)));
    return {};
}

} // namespace kestrova::app
