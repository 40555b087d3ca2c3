// How an output file is named: the suffix added to the source's base name and the extension.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrova::engine {

struct OutputNaming {
    std::string filenameSuffix; // "-audio"
    std::string fileExtension;  // "m4a", without the dot

    bool operator==(const OutputNaming&) const = default;
};

// The longest file name the file systems we write to accept, in bytes.
inline constexpr std::size_t kMaximumFileNameBytes = 255;

// prefix + middle + suffix, with `middle` shortened at a UTF-8 character boundary as far as
// needed to fit kMaximumFileNameBytes; the prefix and suffix are kept whole.
std::string fitFileName(std::string_view prefix, std::string_view middle, std::string_view suffix);

// prefix + name within the limit: the name's stem is shortened and its extension (from the
// last dot, which tools read to pick a format) kept.
std::string prefixedFileName(std::string_view prefix, std::string_view name);

} // namespace kestrova::engine
