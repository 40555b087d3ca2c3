#include "converter_engine/output_naming.h"

namespace kestrova::engine {

std::string fitFileName(std::string_view prefix, std::string_view middle, std::string_view suffix)
{
    const std::size_t fixed = prefix.size() + suffix.size();
    if (fixed + middle.size() > kMaximumFileNameBytes) {
        std::size_t keep = fixed < kMaximumFileNameBytes ? kMaximumFileNameBytes - fixed : 0;
        // Never split a character: step back over continuation bytes (10xxxxxx).
        while (keep > 0 && (static_cast<unsigned char>(middle[keep]) & 0xC0) == 0x80)
            --keep;
        middle = middle.substr(0, keep);
    }
    std::string name;
    name.reserve(fixed + middle.size());
    name.append(prefix).append(middle).append(suffix);
    return name;
}

std::string prefixedFileName(std::string_view prefix, std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return fitFileName(prefix, name, "");
    return fitFileName(prefix, name.substr(0, dot), name.substr(dot));
}

} // namespace kestrova::engine
