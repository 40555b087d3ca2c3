#include "converter_engine/tool_path_argument.h"

namespace kestrova::engine {

std::string toolPathArgument(const std::filesystem::path& location)
{
    if (location.is_absolute())
        return location.string();
    std::error_code error;
    auto absolute = std::filesystem::absolute(location, error);
    if (!error && absolute.is_absolute())
        return absolute.string();
    // NOTE: without a working directory a "./" prefix still keeps the name from
    // reading as an option or protocol.
    return (std::filesystem::path(".") / location).string();
}

} // namespace kestrova::engine
