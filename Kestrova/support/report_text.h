// Building the report's lines: each ends in one line feed; a section opens with its title
// and a rule of four hyphens.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace kestrova::app::report_text {

template <typename Part>
void append(std::string& out, const Part& part)
{
    if constexpr (std::integral<Part> && !std::same_as<Part, char> && !std::same_as<Part, bool>)
        out += std::to_string(part);
    else
        out += std::string_view(part);
}

// The parts side by side; integers in decimal.
template <typename... Parts>
std::string concat(const Parts&... parts)
{
    std::string out;
    (append(out, parts), ...);
    return out;
}

template <typename... Parts>
std::string line(const Parts&... parts)
{
    return concat(parts..., "\n");
}

inline std::string sectionTitle(std::string_view name)
{
    return line(name) + line("----");
}

} // namespace kestrova::app::report_text
