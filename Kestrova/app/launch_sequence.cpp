/*
 * Runs the launch steps in their fixed order, and builds the operating-system text that the launch
 * line can carry. `run` guards each step, so unset steps cost nothing. `prettyName` reads a whole
 * os-release file, then scans it line by line for the key.
 */
#include "Kestrova/app/launch_sequence.h"

#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/files/unique_fd.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>

namespace kestrova::app {

namespace {

// An empty std::function would throw bad_function_call if called, so unset steps are skipped
// instead.
void run(const std::function<void()>& step)
{
    if (step)
        step();
}

// The value of PRETTY_NAME, its quotes removed; empty when the file or the key is missing.
std::string prettyName(const char* file)
{
    auto fd = base::openAt(AT_FDCWD, file, O_RDONLY | O_CLOEXEC);
    if (!fd)
        return {};
    std::string text;
    std::array<char, 4096> buffer{};
    // The cap is checked before each read, so the text can end up to one buffer past 65536 bytes.
    while (text.size() < 65536) {
        const ssize_t count = ::read(fd->get(), buffer.data(), buffer.size());
        // A read cut short by a signal is retried; any other error, or end of file, stops reading,
        // and what was read is still searched.
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        text.append(buffer.data(), static_cast<std::size_t>(count));
    }
    constexpr std::string_view key = "PRETTY_NAME=";
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (line.starts_with(key)) {
            line.remove_prefix(key.size());
            // Only a matching pair is removed: "'ab'" gives ab, while a lone quote or mismatched
            // quotes stay as they are.
            if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') && line.back() == line.front())
                line = line.substr(1, line.size() - 2);
            return std::string(line);
        }
        start = end + 1;
    }
    return {};
}

} // namespace

void runLaunchSequence(const LaunchSteps& steps, const base::Logger& handoffLog)
{
    run(steps.requestStaleHelperScan);
    // The server is called only when the step is set; an unset step neither runs nor logs.
    if (steps.startHandoffServer && !steps.startHandoffServer())
        handoffLog.error("could not publish authenticated intake socket");
    run(steps.writeLaunchLine);
    run(steps.migrateLegacyPreferences);
    run(steps.requestNotificationAuthorization);
    run(steps.startQuickActionRepair);
    run(steps.refreshOutputBookmark);
    run(steps.sweepRunLeftovers);
    run(steps.registerCrashDiagnostics);
}

void writeLaunchLine(const base::Logger& diagnosticsLog, std::string_view version, std::string_view build,
                     std::string_view location, std::string_view operatingSystem)
{
    diagnosticsLog.log("launch role=gui version=%{public}s build=%{public}s location=%{public}s os=%{public}s",
                       std::string(version), std::string(build), std::string(location), std::string(operatingSystem));
}

std::string operatingSystemVersionText()
{
    std::string name = prettyName("/etc/os-release");
    if (name.empty())
        name = prettyName("/usr/lib/os-release");
    if (name.empty())
        name = "Linux";
    struct utsname system {};
    // With no name in either file and a release string r, the result is "Linux (kernel r)"; if
    // uname fails, the kernel part is left off.
    if (::uname(&system) == 0)
        name += std::string(" (kernel ") + system.release + ")";
    return name;
}

} // namespace kestrova::app
