/*
 * Builds the user's folder set from an environment map. HOME and the three XDG variables count
 * only when they hold absolute paths, and the password database supplies the home folder when HOME
 * does not.
 */
#include "kestrova_base/files/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <string_view>
#include <vector>

extern char** environ;

namespace kestrova::base {

EnvironmentMap processEnvironment()
{
    EnvironmentMap environment;
    // Each entry splits at its first '=', so "A=b=c" gives key A and value "b=c". An entry with no
    // '=' is dropped, and for a repeated name emplace keeps the first.
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text = *entry;
        std::size_t equals = text.find('=');
        if (equals != std::string_view::npos)
            environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

std::filesystem::path passwordDatabaseHome()
{
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system sets no limit; 16384 bytes is used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir
        && found->pw_dir[0] == '/')
        return found->pw_dir;
    // Any lookup failure, a missing entry or a relative pw_dir ends here.
    return "/";
}

std::optional<std::filesystem::path> absolutePathVariable(const EnvironmentMap& environment, const std::string& key)
{
    auto it = environment.find(key);
    if (it == environment.end() || it->second.empty() || it->second.front() != '/')
        return std::nullopt;
    return std::filesystem::path(it->second);
}

UserFolders UserFolders::from(const EnvironmentMap& environment)
{
    UserFolders folders;
    // The password database only when HOME will not do: its lookup loads the NSS modules.
    auto home = absolutePathVariable(environment, "HOME");
    folders.home = home ? std::move(*home) : passwordDatabaseHome();
    folders.xdgConfigHome = absolutePathVariable(environment, "XDG_CONFIG_HOME");
    folders.xdgDataHome = absolutePathVariable(environment, "XDG_DATA_HOME");
    folders.xdgCacheHome = absolutePathVariable(environment, "XDG_CACHE_HOME");
    return folders;
}

} // namespace kestrova::base
