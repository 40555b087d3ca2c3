/*
 * Converts nlohmann JSON values, both the map-ordered and the insertion-ordered kind, into
 * JSONFragment trees through one recursive template. That template enforces the depth limit and
 * folds whole numbers into int64. toJson turns a fragment back into ordered_json. The
 * static_assert ties the depth limit to the bounded parser's, so any document that parser accepts
 * can be held as a fragment.
 */
#include "presets_model/json_fragment.h"

#include "kestrova_base/json/bounded_json.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace kestrova::presets {

// Every value the bounded reader accepts can be kept whole as a fragment.
static_assert(JSONFragment::kMaxDepth == base::kMaxJsonDepth);

namespace {

template <typename J>
std::optional<JSONFragment> read(const J& json, int depth)
{
    // The top value is depth 0, so at most kMaxDepth nested containers fit; any element one level
    // deeper fails the whole read, not just that element.
    if (depth > JSONFragment::kMaxDepth)
        return std::nullopt;
    using V = JSONFragment::Value;
    switch (json.type()) {
    case nlohmann::json::value_t::null:
        return JSONFragment(V(JSONFragment::Null{}));
    // A discarded value, like a binary one below, has no fragment case; it fails the read and
    // every enclosing array or object with it.
    case nlohmann::json::value_t::discarded:
        return std::nullopt;
    case nlohmann::json::value_t::boolean:
        return JSONFragment(V(json.template get<bool>()));
    case nlohmann::json::value_t::number_integer:
        return JSONFragment(V(json.template get<std::int64_t>()));
    case nlohmann::json::value_t::number_unsigned: {
        auto u = json.template get<std::uint64_t>();
        // For example, 2^64 - 1 cannot be an int64 and is kept as a double, which rounds it.
        if (u <= static_cast<std::uint64_t>(INT64_MAX))
            return JSONFragment(V(static_cast<std::int64_t>(u)));
        return JSONFragment(V(static_cast<double>(u)));
    }
    case nlohmann::json::value_t::number_float: {
        double d = json.template get<double>();
        // 2^63 itself is out of range; everything strictly inside is exact.
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return JSONFragment(V(static_cast<std::int64_t>(d)));
        return JSONFragment(V(d));
    }
    case nlohmann::json::value_t::string:
        return JSONFragment(V(json.template get<std::string>()));
    case nlohmann::json::value_t::array: {
        JSONFragment::Array items;
        // Reserving the element count avoids regrowth; a failed element returns before the vector
        // is used.
        items.reserve(json.size());
        for (const auto& element : json) {
            auto item = read(element, depth + 1);
            if (!item)
                return std::nullopt;
            items.push_back(std::move(*item));
        }
        return JSONFragment(V(std::move(items)));
    }
    case nlohmann::json::value_t::object: {
        JSONFragment::Object members;
        for (const auto& [key, element] : json.items()) {
            auto item = read(element, depth + 1);
            if (!item)
                return std::nullopt;
            // Members go into a std::map, so input order is lost and toJson writes them sorted by
            // key.
            members.insert_or_assign(key, std::move(*item));
        }
        return JSONFragment(V(std::move(members)));
    }
    case nlohmann::json::value_t::binary:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

std::optional<JSONFragment> JSONFragment::fromJson(const nlohmann::json& json) { return read(json, 0); }
std::optional<JSONFragment> JSONFragment::fromJson(const nlohmann::ordered_json& json) { return read(json, 0); }

nlohmann::ordered_json JSONFragment::toJson() const
{
    // bool, int64, double and string convert directly through the generic branch; only the three
    // structured cases need their own code.
    return std::visit(
        [](const auto& v) -> nlohmann::ordered_json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Null>) {
                return nullptr;
            } else if constexpr (std::is_same_v<T, Array>) {
                nlohmann::ordered_json out = nlohmann::ordered_json::array();
                for (const auto& item : v)
                    out.push_back(item.toJson());
                return out;
            } else if constexpr (std::is_same_v<T, Object>) {
                nlohmann::ordered_json out = nlohmann::ordered_json::object();
                for (const auto& [key, item] : v)
                    out[key] = item.toJson();
                return out;
            } else {
                return v;
            }
        },
        m_value);
}

} // namespace kestrova::presets
