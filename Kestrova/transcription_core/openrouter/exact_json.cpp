// A SAX builder that keeps the nesting on the heap, refuses deep documents and keeps the
// written text of non-integer numbers.
#include "Kestrova/transcription_core/openrouter/exact_json.h"

#include "kestrova_base/json/bounded_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <vector>

namespace kestrova::openrouter {

namespace {

using Json = nlohmann::json;

class ExactBuilder {
public:
    explicit ExactBuilder(Json& root) : m_root(root) {}

    bool null() { return add(Json(nullptr)); }
    bool boolean(bool value) { return add(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
    bool number_float(Json::number_float_t, const Json::string_t& written)
    {
        // NOTE: the parser hands over its token with the point already swapped for the process
        // locale's decimal separator (a comma under de_DE); put the JSON point back.
        Json::binary_t::container_type text(written.begin(), written.end());
        const std::lconv* locale = std::localeconv();
        const char point = locale && locale->decimal_point && *locale->decimal_point ? *locale->decimal_point : '.';
        if (point != '.')
            std::replace(text.begin(), text.end(), static_cast<std::uint8_t>(point), std::uint8_t{'.'});
        return add(Json::binary(std::move(text)));
    }
    bool string(Json::string_t& value) { return add(Json(std::move(value))); }
    bool binary(Json::binary_t& value) { return add(Json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(Json::string_t& key)
    {
        m_key = std::move(key);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

private:
    Json* place(Json value)
    {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Json& parent = *m_open.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        Json& slot = parent[m_key];
        slot = std::move(value);
        return &slot;
    }
    bool add(Json value)
    {
        place(std::move(value));
        return true;
    }
    bool open(Json container)
    {
        if (static_cast<int>(m_open.size()) >= base::kMaxJsonDepth)
            return false;
        m_open.push_back(place(std::move(container)));
        return true;
    }
    bool close()
    {
        m_open.pop_back();
        return true;
    }

    Json& m_root;
    // NOTE: pointers into the tree stay valid: a container's children move only while it is
    // open, and only the innermost open container ever grows.
    std::vector<Json*> m_open;
    std::string m_key;
};

} // namespace

std::optional<Json> parseExactJson(std::string_view text)
{
    Json root;
    ExactBuilder builder(root);
    if (!Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true))
        return std::nullopt;
    return root;
}

std::optional<Decimal> exactNumber(const Json& value)
{
    if (value.is_binary()) {
        const auto& bytes = value.get_binary();
        return Decimal::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    if (value.is_number_integer()) {
        char buffer[24];
        auto [end, error] = value.is_number_unsigned()
                                ? std::to_chars(buffer, buffer + sizeof buffer, value.get<std::uint64_t>())
                                : std::to_chars(buffer, buffer + sizeof buffer, value.get<std::int64_t>());
        if (error != std::errc())
            return std::nullopt;
        return Decimal::parse(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
    }
    return std::nullopt;
}

} // namespace kestrova::openrouter
