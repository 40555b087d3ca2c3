#include "tests/support/fake_tool.h"

#include "tests/support/temp_dir.h"

#include <string>

namespace kestrova::test {

std::filesystem::path writeScript(const std::filesystem::path& path, std::string_view body)
{
    writeFile(path, "#!/bin/sh\n" + std::string(body) + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
    return path;
}

} // namespace kestrova::test
