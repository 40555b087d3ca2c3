// Runs a shell script as root after the desktop's administrator prompt (pkexec).
#pragma once

#include "Kestrova/settings/cli/cli_install_error.h"

#include "kestrova_base/threads/cancel_token.h"

#include <expected>
#include <filesystem>
#include <string>

namespace kestrova::app {

struct AdministratorRun {
    // Fixed, never looked up on PATH.
    std::filesystem::path pkexec = "/usr/bin/pkexec";
    std::filesystem::path shell = "/bin/sh";
    // The prompt waits for a person; a forgotten one is given up after this.
    double timeoutSeconds = 600;
    // Cancelling ends the prompt (the owner going away).
    base::CancelToken cancel;
};

// Blocks until the prompt is answered and the script has ended; any thread. The script is
// one argument of `sh -c`, never part of a command line. Fails with InstallError::adminFailed:
// a dismissed prompt (126) as -128 "Authorization was cancelled."; otherwise the exit status
// (-1 when none) with the script's standard error, or "Authorization failed." when it said
// nothing.
[[nodiscard]] std::expected<void, InstallError> runAsAdministrator(const std::string& script, const AdministratorRun& run = {});

} // namespace kestrova::app
