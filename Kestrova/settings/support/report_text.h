// Building the report's lines: each ends in one line feed; a section opens with its title
// and a rule of four hyphens.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace kestrova::app::report_text {

template <typename Value>
void append(std::string& out, const Value& value)
{
    if constexpr (std::integral<Value> && !std::same_as<Value, char> && !std::same_as<Value, bool>)
        out += std::to_string(value);
    else
        out += std::string_view(value);
}

// The values side by side; integers in decimal.
template <typename... Values>
std::string concat(const Values&... values)
{
    std::string out;
    (append(out, values), ...);
    return out;
}

template <typename... Values>
std::string line(const Values&... values)
{
    return concat(values..., "\n");
}

inline std::string sectionTitle(std::string_view name)
{
    return line(name) + line("----");
}

} // namespace kestrova::app::report_text
