// How an output file is named: the suffix added to the source's base name and the extension.
#pragma once

#include <string>

namespace kestrova::engine {

struct OutputNaming {
    std::string filenameSuffix; // "-audio"
    std::string fileExtension;  // "m4a", without the dot

    bool operator==(const OutputNaming&) const = default;
};

} // namespace kestrova::engine
