/*
 * Builds the private bus configuration text from the build's template file, for a given socket
 * path.
 */
#include "tests/support/private_bus.h"

#include <fstream>
#include <iterator>

namespace kestrova::test {

std::string privateBusConfig(const std::filesystem::path& socket)
{
    std::ifstream file(KESTROVA_TEST_PRIVATE_BUS_CONF);
    std::string config{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (const auto at = config.find("@SOCKET@"); at != std::string::npos)
        config.replace(at, 8, socket.string());
    return config;
}

} // namespace kestrova::test
