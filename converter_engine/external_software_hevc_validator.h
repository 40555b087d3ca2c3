// Turns a user-chosen folder into an external H.265 toolchain record, and checks that a
// recorded toolchain still consists of the same files.
#pragma once

#include "converter_engine/external_software_hevc_toolchain.h"
#include "kestrova_base/log/sys_error.h"
#include "kestrova_base/processes/process_result.h"

#include "kestrova_base/threads/cancel_token.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrova::engine {

using base::ProcessResult;

using base::SysError;

struct ExternalSoftwareHEVCValidationError {
    enum class Kind {
        missingExecutable,     // subject: program name
        notRegularFile,        // subject: program name
        notExecutable,         // subject: program name
        unsupportedExecutable, // subject: program name
        commandFailed,         // subject: label, exitStatus, detail
        commandTimedOut,       // subject: label, timeLimitSeconds
        incompatibleVersions,  // subject: ffmpeg version, detail: ffprobe version
        missingCapability,     // subject: capability text
        duplicateExecutables,
        identityChanged,
    };

    Kind kind = Kind::identityChanged;
    std::string subject;
    int exitStatus = 0;
    std::string detail;
    double timeLimitSeconds = 0;

    // The user's sentence.
    std::string description() const;
    bool operator==(const ExternalSoftwareHEVCValidationError&) const = default;

    static ExternalSoftwareHEVCValidationError missingExecutable(std::string name);
    static ExternalSoftwareHEVCValidationError notRegularFile(std::string name);
    static ExternalSoftwareHEVCValidationError notExecutable(std::string name);
    static ExternalSoftwareHEVCValidationError unsupportedExecutable(std::string name);
    static ExternalSoftwareHEVCValidationError commandFailed(std::string label, int status, std::string detail);
    static ExternalSoftwareHEVCValidationError commandTimedOut(std::string label, double limitSeconds);
    static ExternalSoftwareHEVCValidationError incompatibleVersions(std::string ffmpeg, std::string ffprobe);
    static ExternalSoftwareHEVCValidationError missingCapability(std::string capability);
    static ExternalSoftwareHEVCValidationError duplicateExecutables();
    static ExternalSoftwareHEVCValidationError identityChanged();
};

// A validation error, or a file or launch error of the system passed on unchanged.
using ExternalSoftwareHEVCValidationFailure = std::variant<ExternalSoftwareHEVCValidationError, SysError>;

// A plain value; may be shared. Every call blocks while it reads files and runs programs,
// so callers stay off the GUI thread.
class ExternalSoftwareHEVCValidator {
public:
    using RunCommand = std::function<std::expected<ProcessResult, SysError>(
        const std::filesystem::path& program, const std::vector<std::string>& arguments)>;

    static constexpr double kCommandTimeLimitSeconds = 15;

    // `commandTimeLimitSeconds` is the limit the runner's watchdog applies; the time-out
    // sentence names it.
    explicit ExternalSoftwareHEVCValidator(RunCommand runCommand = defaultRunCommand,
                                           double commandTimeLimitSeconds = kCommandTimeLimitSeconds);
    // The default runner, whose programs the caller's token stops.
    explicit ExternalSoftwareHEVCValidator(const base::CancelToken& cancel);

    [[nodiscard]] std::expected<ExternalSoftwareHEVCToolchain, ExternalSoftwareHEVCValidationFailure>
    validate(const std::filesystem::path& folder) const;

    // Runs no program: the same resolved files with the same digests, or a failure.
    [[nodiscard]] std::expected<void, ExternalSoftwareHEVCValidationFailure>
    recheckIdentity(const ExternalSoftwareHEVCToolchain& toolchain) const;

    // Captures standard output; a watchdog cancels the run (1 s grace) after kCommandTimeLimitSeconds.
    [[nodiscard]] static std::expected<ProcessResult, SysError> defaultRunCommand(const std::filesystem::path& program,
                                                                    const std::vector<std::string>& arguments);
    // The default runner with another watchdog limit; cancelling `cancel` stops the program.
    static RunCommand watchedRunCommand(double limitSeconds, const base::CancelToken& cancel = {});

    // The third word of the first line, which must start with "<name> version ".
    [[nodiscard]] static std::expected<std::string, ExternalSoftwareHEVCValidationError> parseVersion(std::string_view output,
                                                                                         std::string_view name);
    // Whether some line of `output` has `word` as a whole word.
    static bool listContains(std::string_view word, std::string_view output);

    // A 64-bit little-endian x86_64 ELF executable or shared object for Linux.
    [[nodiscard]] static std::expected<bool, SysError> isNativeExecutable(const std::filesystem::path& path);

private:
    RunCommand m_runCommand;
    double m_commandTimeLimitSeconds;
};

} // namespace kestrova::engine
