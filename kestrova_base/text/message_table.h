// Error enumerations whose raw value is the user's sentence: one table per enumeration, read
// both ways.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kestrova::base {

template <typename Enum>
struct MessageText {
    Enum value;
    std::string_view text;
};

// The sentence of `value`; empty when the table lacks it.
template <typename Enum, std::size_t N>
constexpr std::string_view messageIn(const MessageText<Enum> (&table)[N], Enum value)
{
    for (const auto& entry : table) {
        if (entry.value == value)
            return entry.text;
    }
    return {};
}

// The value whose sentence is exactly `text`; none for any other text.
template <typename Enum, std::size_t N>
constexpr std::optional<Enum> valueOfMessage(const MessageText<Enum> (&table)[N], std::string_view text)
{
    for (const auto& entry : table) {
        if (entry.text == text)
            return entry.value;
    }
    return std::nullopt;
}

} // namespace kestrova::base
