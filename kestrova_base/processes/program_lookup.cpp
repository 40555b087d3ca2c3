/*
 * Finds a program by name the way a shell's PATH search does. splitSearchPath turns a
 * colon-separated list into folders, and processSearchPath reads that list from this process's
 * environment. findProgram tries each absolute folder in order and returns the first candidate
 * that isExecutableFile accepts.
 */
#include "kestrova_base/processes/program_lookup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace kestrova::base {

bool isExecutableFile(const std::filesystem::path& path)
{
    struct stat info {};
    // stat follows links, so a link to a regular file passes and a directory fails.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // AT_EACCESS checks with the effective IDs.
    return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

std::optional<std::filesystem::path> findProgram(std::string_view name,
                                                 const std::vector<std::filesystem::path>& searchPath)
{
    if (name.empty() || name.find('/') != std::string_view::npos)
        return std::nullopt;
    for (const auto& folder : searchPath) {
        // Relative folders are skipped, so the result never depends on the working directory.
        if (!folder.is_absolute())
            continue;
        auto candidate = folder / name;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> splitSearchPath(std::string_view path)
{
    std::vector<std::filesystem::path> folders;
    while (true) {
        const auto colon = path.find(':');
        auto part = path.substr(0, colon);
        // Empty parts are dropped: ":/bin::/usr/bin:" gives /bin and /usr/bin.
        if (!part.empty())
            folders.emplace_back(part);
        if (colon == std::string_view::npos)
            break;
        path.remove_prefix(colon + 1);
    }
    return folders;
}

std::vector<std::filesystem::path> processSearchPath()
{
    const char* path = std::getenv("PATH");
    return path ? splitSearchPath(path) : std::vector<std::filesystem::path>{};
}

} // namespace kestrova::base
