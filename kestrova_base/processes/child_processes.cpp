/*
 * Lists and pins the direct children of a process from /proc. childProcessIDs reads the children
 * file of each of the process's threads, and it falls back to scanning every process's stat for
 * its parent when no such file can be read. pinChildProcesses opens a pidfd for each listed child
 * and checks its parent only after opening it. The small helpers read bounded files, parse decimal
 * pid lists and open directories with close-on-exec descriptors.
 */
#include "kestrova_base/processes/child_processes.h"

#include "kestrova_base/processes/sys_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

namespace kestrova::base {

namespace {

std::optional<std::string> readSmallFile(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = retryOnEintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(n));
        // The read stops once more than 64 KiB has been read, returning what it has so far.
        if (text.size() > 65536)
            return text;
    }
}

// Reads the positive decimal numbers of a space-separated list.
void appendPids(std::string_view text, std::vector<pid_t>& out)
{
    long value = 0;
    bool inNumber = false;
    // The extra pass at i == size reads as a space, which flushes a number at the very end; for
    // "12 345", it yields 12 and then 345.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        char c = i < text.size() ? text[i] : ' ';
        if (c >= '0' && c <= '9') {
            // Digits past this bound stop growing the value, so an overlong run cannot overflow a
            // long.
            if (value < 100000000)
                value = value * 10 + (c - '0');
            inNumber = true;
        } else {
            // Zero is never stored, and the output stops at kMaxListedChildren across every call
            // that shares it.
            if (inNumber && value > 0 && out.size() < kMaxListedChildren)
                out.push_back(static_cast<pid_t>(value));
            value = 0;
            inNumber = false;
        }
    }
}

DIR* openDirectory(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR* dir = ::fdopendir(fd);
    if (!dir)
        ::close(fd);
    return dir;
}

bool isNumber(const char* name)
{
    // An empty name is rejected, and "." and ".." fail the digit check.
    if (!*name)
        return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

// The ppid field of /proc/<pid>/stat (after the command name in parentheses).
std::optional<pid_t> parentOf(pid_t pid)
{
    auto stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return std::nullopt;
    // Searches from the end, because the command name may itself contain ')' or spaces. For "42
    // (a) b) S 7 ...", this finds the last ')' and parses 7.
    auto close = stat->rfind(')');
    if (close == std::string::npos || close + 4 >= stat->size())
        return std::nullopt;
    std::vector<pid_t> fields;
    appendPids(std::string_view(*stat).substr(close + 4), fields); // skips ") S "
    if (fields.empty())
        return std::nullopt;
    return fields.front();
}

std::vector<pid_t> scanAllProcesses(pid_t parent)
{
    std::vector<pid_t> result;
    DIR* dir = openDirectory("/proc");
    if (!dir)
        return result;
    while (dirent* entry = ::readdir(dir)) {
        if (!isNumber(entry->d_name))
            continue;
        pid_t pid = static_cast<pid_t>(std::stol(entry->d_name));
        if (parentOf(pid) == parent && result.size() < kMaxListedChildren)
            result.push_back(pid);
    }
    ::closedir(dir);
    return result;
}

} // namespace

std::vector<pid_t> childProcessIDs(pid_t pid)
{
    std::vector<pid_t> result;
    if (pid <= 0)
        return result;
    const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = openDirectory(taskDir);
    if (!dir)
        return result;
    bool sawChildrenFile = false;
    while (dirent* entry = ::readdir(dir)) {
        if (!isNumber(entry->d_name))
            continue;
        // Every thread lists the children it forked, so each thread's file is merged here.
        auto text = readSmallFile(taskDir + "/" + entry->d_name + "/children");
        if (!text)
            continue;
        sawChildrenFile = true;
        appendPids(*text, result);
    }
    ::closedir(dir);
    if (!sawChildrenFile)
        return scanAllProcesses(pid);
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

std::vector<UniqueFd> pinChildProcesses(pid_t parent)
{
    std::vector<UniqueFd> pinned;
    for (pid_t pid : childProcessIDs(parent)) {
        auto pidfd = pidfdOpen(pid);
        // A failed pidfdOpen means the process is already gone, and it is skipped.
        if (pidfd && parentOf(pid) == parent)
            pinned.push_back(std::move(*pidfd));
    }
    return pinned;
}

} // namespace kestrova::base
