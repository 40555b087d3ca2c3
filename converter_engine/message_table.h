// Error enumerations whose user-facing sentence is also their raw value: one table per
// enumeration, read both ways.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kestrova::engine {

template <typename Enum>
struct MessageEntry {
    Enum value;
    std::string_view text;
};

// The sentence of a value; empty for a value the table lacks.
template <typename Enum, std::size_t N>
constexpr std::string_view messageIn(const MessageEntry<Enum> (&table)[N], Enum value)
{
    for (const auto& entry : table) {
        if (entry.value == value)
            return entry.text;
    }
    return {};
}

// The value whose sentence is exactly `text`; nothing for any other text.
template <typename Enum, std::size_t N>
constexpr std::optional<Enum> valueWithMessage(const MessageEntry<Enum> (&table)[N], std::string_view text)
{
    for (const auto& entry : table) {
        if (entry.text == text)
            return entry.value;
    }
    return std::nullopt;
}

} // namespace kestrova::engine
