// Strict readers for JSON from outside: a key that is absent or null reads as absent, a
// present key of another type is a failure that the caller turns into its decode error.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrova::base::strict_json {

// The value under key, or null when the object has no such key (or holds null).
template <typename Json>
const Json* member(const Json& object, std::string_view key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

template <typename Json>
bool readText(const Json& object, std::string_view key, std::optional<std::string>& out)
{
    out.reset();
    const Json* value = member(object, key);
    if (!value)
        return true;
    if (!value->is_string())
        return false;
    out = value->template get<std::string>();
    return true;
}

// A JSON integer that fits a signed 64-bit value; fractions and larger numbers fail.
template <typename Json>
bool readInt(const Json& object, std::string_view key, std::optional<std::int64_t>& out)
{
    out.reset();
    const Json* value = member(object, key);
    if (!value)
        return true;
    if (value->is_number_unsigned()) {
        auto v = value->template get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return false;
        out = static_cast<std::int64_t>(v);
        return true;
    }
    if (!value->is_number_integer())
        return false;
    out = value->template get<std::int64_t>();
    return true;
}

template <typename Json>
bool readBool(const Json& object, std::string_view key, std::optional<bool>& out)
{
    out.reset();
    const Json* value = member(object, key);
    if (!value)
        return true;
    if (!value->is_boolean())
        return false;
    out = value->template get<bool>();
    return true;
}

// Any JSON number (integer or not) as a double.
template <typename Json>
bool readNumber(const Json& object, std::string_view key, std::optional<double>& out)
{
    out.reset();
    const Json* value = member(object, key);
    if (!value)
        return true;
    if (!value->is_number())
        return false;
    out = value->template get<double>();
    return true;
}

} // namespace kestrova::base::strict_json
