/*
 * Walks the path one component at a time and calls mkdir on each growing prefix, treating EEXIST
 * as already there; any other failure stops the walk.
 */
#include "kestrova_base/files/make_folders.h"

#include "kestrova_base/files/sys_file.h"

#include <fcntl.h>

namespace kestrova::base {

SysResult<void> makeFolders(const std::filesystem::path& path)
{
    std::filesystem::path partial;
    for (const auto& part : path) {
        partial /= part;
        if (auto made = mkdirAt(AT_FDCWD, partial.string(), 0700); !made && made.error().code != EEXIST)
            return made;
    }
    return {};
}

} // namespace kestrova::base
