// The one place that knows where the user's folders are: the home folder and the XDG base
// folders (config, data, cache).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace kestrova::base {

using EnvironmentMap = std::map<std::string, std::string>;

// The process environment as a map.
EnvironmentMap processEnvironment();

// The password database's home folder of the effective user; "/" when it names none.
std::filesystem::path passwordDatabaseHome();

// An environment variable's value when it is an absolute path; else nothing. XDG variables
// count only when absolute.
std::optional<std::filesystem::path> absolutePathVariable(const EnvironmentMap& environment, const std::string& key);

// Tests build their own; `from` reads an environment (the process's, or an injected one).
struct UserFolders {
    std::filesystem::path home;
    std::optional<std::filesystem::path> xdgConfigHome;
    std::optional<std::filesystem::path> xdgDataHome;
    std::optional<std::filesystem::path> xdgCacheHome;

    // HOME when absolute (tests inject it), else the password database's home.
    static UserFolders from(const EnvironmentMap& environment);

    std::filesystem::path configHome() const { return xdgConfigHome.value_or(home / ".config"); }
    std::filesystem::path dataHome() const { return xdgDataHome.value_or(home / ".local" / "share"); }
    std::filesystem::path cacheHome() const { return xdgCacheHome.value_or(home / ".cache"); }
};

} // namespace kestrova::base
