/*
 * Builds output candidate names from a source's stem, and fits a prefix onto a file name while
 * keeping its extension.
 */
#include "converter_engine/output_naming.h"

namespace kestrova::engine {

base::NumberedName outputFileName(const std::filesystem::path& source, std::string_view suffix,
                                      std::string_view extension)
{
    return {source.stem().string(), std::string(suffix), "." + std::string(extension)};
}

std::string prefixedFileName(std::string_view prefix, std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    // A name with a dot at index 0, such as ".hidden", is treated as having no extension.
    if (dot == std::string_view::npos || dot == 0)
        return fitFileName(prefix, name, "");
    return fitFileName(prefix, name.substr(0, dot), name.substr(dot));
}

} // namespace kestrova::engine
