// Finding a program by name as a shell would, without a shell: the folders of $PATH in order.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrova::base {

// A regular file (links followed) that this process may run.
bool isExecutableFile(const std::filesystem::path& path);

// The first executable regular file called `name` in the folders, in order; only absolute
// folders count, and a name with a '/' finds nothing.
std::optional<std::filesystem::path> findProgram(std::string_view name,
                                                 const std::vector<std::filesystem::path>& searchPath);

// PATH split at ':', empty parts left out.
std::vector<std::filesystem::path> splitSearchPath(std::string_view path);

// The folders of this process's $PATH; none when it is unset.
std::vector<std::filesystem::path> processSearchPath();

} // namespace kestrova::base
