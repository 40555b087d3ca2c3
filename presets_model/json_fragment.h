// Any JSON value, kept whole so that objects this version does not understand can be
// written back with the same members and values.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrova::presets {

class JSONFragment {
public:
    using Array = std::vector<JSONFragment>;
    using Object = std::map<std::string, JSONFragment, std::less<>>; // member order plays no part
    struct Null {
        bool operator==(const Null&) const = default;
    };
    // Case order: bool, int, double, string, array, object, null.
    using Value = std::variant<bool, std::int64_t, double, std::string, Array, Object, Null>;

    JSONFragment() : m_value(Null{}) {}
    explicit JSONFragment(Value value) : m_value(std::move(value)) {}

    const Value& value() const { return m_value; }
    Value& value() { return m_value; }

    // Reads any JSON value: true/false are bool; a number that is a whole value fitting a
    // signed 64-bit integer is int (so 2.0 becomes 2); every other number is double.
    // nullopt only for values nested deeper than kMaxDepth.
    static std::optional<JSONFragment> fromJson(const nlohmann::json& json);
    static std::optional<JSONFragment> fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;

    // Same case and equal payloads; doubles compare numerically, objects ignore order.
    bool operator==(const JSONFragment&) const = default;

    static constexpr int kMaxDepth = 256;

private:
    Value m_value;
};

} // namespace kestrova::presets
