// How an output file is named: the suffix added to the source's base name and the extension.
#pragma once

#include "kestrova_base/files/free_name.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrova::engine {

struct OutputNaming {
    std::string filenameSuffix; // "-audio"
    std::string fileExtension;  // "m4a", without the dot

    bool operator==(const OutputNaming&) const = default;
};

using base::fitFileName;
using base::kMaximumFileNameBytes;

// An output's candidate names: "<source stem><suffix>.<extension>", then
// "<source stem><suffix>-2.<extension>" and on; the source's part is shortened to fit.
base::NumberedName outputFileName(const std::filesystem::path& source, std::string_view suffix,
                                      std::string_view extension);

// prefix + name within the limit: the name's stem is shortened and its extension (from the
// last dot, which tools read to pick a format) kept.
std::string prefixedFileName(std::string_view prefix, std::string_view name);

} // namespace kestrova::engine
