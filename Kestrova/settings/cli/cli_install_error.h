// What can go wrong installing the command-line tool: the installer's own refusals and the
// file system's failures, each with the sentence the user reads and the code the log keeps.
#pragma once

#include <expected>
#include <string>
#include <variant>

namespace kestrova::app {

struct InstallError {
    enum class Kind { sourceMissing, occupiedByFile, notOurSymlink, adminFailed, unsafeSystemSource };
    Kind kind = Kind::sourceMissing;
    // sourceMissing, occupiedByFile: the path; notOurSymlink: the link's text; adminFailed: the message.
    std::string text;
    int code = 0; // adminFailed only

    static InstallError sourceMissing(std::string path) { return {Kind::sourceMissing, std::move(path), 0}; }
    static InstallError occupiedByFile(std::string path) { return {Kind::occupiedByFile, std::move(path), 0}; }
    static InstallError notOurSymlink(std::string destination) { return {Kind::notOurSymlink, std::move(destination), 0}; }
    static InstallError adminFailed(int code, std::string message) { return {Kind::adminFailed, std::move(message), code}; }
    static InstallError unsafeSystemSource() { return {Kind::unsafeSystemSource, {}, 0}; }

    std::string errorDescription() const;
    // "source-missing", "admin-failed--128", …
    std::string logCode() const;
    bool operator==(const InstallError&) const = default;
};

// A file-system call that failed on a path; passed on as the system reports it.
struct CLIFileError {
    std::string path;
    int code = 0; // errno

    // "<path>: <the system's text for the errno>"
    std::string errorDescription() const;
    // "error-" + the errno in decimal
    std::string logCode() const;
    bool operator==(const CLIFileError&) const = default;
};

using CLIFailure = std::variant<InstallError, CLIFileError>;
using CLIResult = std::expected<void, CLIFailure>;

std::string errorDescription(const CLIFailure& failure);
std::string logCode(const CLIFailure& failure);

} // namespace kestrova::app
