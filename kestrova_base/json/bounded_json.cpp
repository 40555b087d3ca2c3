/*
 * Parses JSON through nlohmann's SAX interface, after first refusing text over the byte limit. A
 * wrapper around the library's DOM builder counts open containers. Each event is forwarded
 * unchanged and only container starts are checked; a false return from any handler makes sax_parse
 * stop. readBounded turns the gate's flag and the parse result into a JsonRefusal, and the parse
 * functions drop the reason.
 */
#include "kestrova_base/json/bounded_json.h"

#include <nlohmann/json.hpp>

namespace kestrova::base {

namespace {

// The library's own tree builder behind a depth gate: the tree comes out exactly as
// Json::parse builds it, and a container past the limit ends the parse at once.
template <typename Json>
class DepthGate {
public:
    // With exceptions off, the builder reports bad input by leaving root discarded instead of
    // throwing.
    DepthGate(Json& root, int maxDepth) : m_builder(root, /*allow_exceptions=*/false), m_maxDepth(maxDepth) {}

    bool tooDeep() const { return m_tooDeep; }

    bool null() { return m_builder.null(); }
    bool boolean(bool value) { return m_builder.boolean(value); }
    bool number_integer(typename Json::number_integer_t value) { return m_builder.number_integer(value); }
    bool number_unsigned(typename Json::number_unsigned_t value) { return m_builder.number_unsigned(value); }
    bool number_float(typename Json::number_float_t value, const typename Json::string_t& text)
    {
        return m_builder.number_float(value, text);
    }
    bool string(typename Json::string_t& value) { return m_builder.string(value); }
    bool binary(typename Json::binary_t& value) { return m_builder.binary(value); }
    bool start_object(std::size_t size) { return open() && m_builder.start_object(size); }
    bool key(typename Json::string_t& value) { return m_builder.key(value); }
    bool end_object() { return close() && m_builder.end_object(); }
    bool start_array(std::size_t size) { return open() && m_builder.start_array(size); }
    bool end_array() { return close() && m_builder.end_array(); }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error)
    {
        return m_builder.parse_error(position, token, error);
    }

private:
    // Depth counts containers open at once. With maxDepth 2, "[[1]]" passes and the third '[' of
    // "[[[1]]]" is refused; maxDepth 0 admits only a lone scalar.
    bool open()
    {
        if (m_depth >= m_maxDepth) {
            m_tooDeep = true;
            return false;
        }
        ++m_depth;
        return true;
    }
    // Never refuses; the parser only reports an end for a container it opened.
    bool close()
    {
        --m_depth;
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<Json> m_builder;
    int m_maxDepth;
    int m_depth = 0;
    bool m_tooDeep = false;
};

template <typename Json>
[[nodiscard]] std::expected<Json, JsonRefusal> readBounded(std::string_view text, JsonLimits limits)
{
    if (text.size() > limits.maxBytes)
        return std::unexpected(JsonRefusal::tooLarge);
    Json root;
    DepthGate<Json> gate(root, limits.maxDepth);
    // Strict mode makes any text after the first value a parse error.
    const bool parsed = Json::sax_parse(text.begin(), text.end(), &gate, nlohmann::json::input_format_t::json,
                                        /*strict=*/true);
    // Checked before the parse result, since a refused container also makes sax_parse return false
    // and would otherwise read as malformed.
    if (gate.tooDeep())
        return std::unexpected(JsonRefusal::tooDeep);
    if (!parsed || root.is_discarded())
        return std::unexpected(JsonRefusal::malformed);
    return root;
}

} // namespace

std::expected<nlohmann::json, JsonRefusal> readBoundedJson(std::string_view text, JsonLimits limits)
{
    return readBounded<nlohmann::json>(text, limits);
}

std::expected<nlohmann::ordered_json, JsonRefusal> readBoundedOrderedJson(std::string_view text, JsonLimits limits)
{
    return readBounded<nlohmann::ordered_json>(text, limits);
}

std::optional<nlohmann::json> parseBoundedJson(std::string_view text, JsonLimits limits)
{
    auto value = readBoundedJson(text, limits);
    return value ? std::optional(std::move(*value)) : std::nullopt;
}

std::optional<nlohmann::ordered_json> parseBoundedOrderedJson(std::string_view text, JsonLimits limits)
{
    auto value = readBoundedOrderedJson(text, limits);
    return value ? std::optional(std::move(*value)) : std::nullopt;
}

} // namespace kestrova::base
