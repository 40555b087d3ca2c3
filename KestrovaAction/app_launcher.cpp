/*
 * Builds the argument list for a detached launch: a given URL becomes the application's only
 * argument; otherwise it starts with none.
 */
#include "KestrovaAction/app_launcher.h"

#include "kestrova_base/processes/quiet_spawn.h"

#include <utility>
#include <vector>

namespace kestrova::handoff {

base::SysResult<void> launchApplication(const std::filesystem::path& executable, const std::optional<std::string>& url)
{
    std::vector<std::string> arguments;
    if (url)
        arguments.push_back(*url);
    return base::launchDetached(executable, std::move(arguments));
}

} // namespace kestrova::handoff
