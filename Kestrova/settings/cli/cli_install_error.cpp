/*
 * Turns an installer failure into a sentence for the user and a short code for the log. The
 * CLIFailure overloads use std::visit to call the same-named method on whichever error type the
 * variant holds.
 */
#include "Kestrova/settings/cli/cli_install_error.h"

#include "Kestrova/settings/cli/cli_installer_texts.h"

namespace kestrova::app {

namespace texts = cli_installer_texts;

std::string InstallError::errorDescription() const
{
    switch (kind) {
    case Kind::sourceMissing:
        return texts::sourceMissingText(text);
    case Kind::occupiedByFile:
        return texts::occupiedByFileText(text);
    case Kind::notOurSymlink:
        return texts::notOurSymlinkText(text);
    case Kind::adminFailed:
        // For adminFailed, the text is already the final message from runAsAdministrator, so it is
        // returned unchanged.
        return text;
    case Kind::unsafeSystemSource:
        return texts::unsafeSystemSourceText();
    }
    // This is reached only for a kind outside the listed enumerators, and it falls back to the
    // stored text.
    return text;
}

std::string InstallError::logCode() const
{
    switch (kind) {
    case Kind::sourceMissing:
        return "source-missing";
    case Kind::occupiedByFile:
        return "occupied-by-file";
    case Kind::notOurSymlink:
        return "not-our-symlink";
    case Kind::adminFailed:
        // The status code is kept in the log code, so a cancelled prompt (-128) logs
        // "admin-failed--128".
        return "admin-failed-" + std::to_string(code);
    case Kind::unsafeSystemSource:
        return "unsafe-system-source";
    }
    return "unknown";
}

std::string CLIFileError::errorDescription() const
{
    return texts::fileErrorText(path, code);
}

std::string CLIFileError::logCode() const
{
    // Only the numeric code is logged, not the path: code 13 gives "error-13".
    return "error-" + std::to_string(code);
}

std::string errorDescription(const CLIFailure& failure)
{
    return std::visit([](const auto& error) { return error.errorDescription(); }, failure);
}

std::string logCode(const CLIFailure& failure)
{
    return std::visit([](const auto& error) { return error.logCode(); }, failure);
}

} // namespace kestrova::app
