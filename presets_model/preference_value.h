// A typed preference value and the stored document {key: {"t": type, "v": value}}.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrova::presets {

class PreferenceValue {
public:
    using Data = std::vector<std::uint8_t>;
    using Array = std::vector<PreferenceValue>;
    using Dict = std::map<std::string, PreferenceValue, std::less<>>;
    enum class Type { string, boolean, integer, real, data, array, dict };

    PreferenceValue() : m_value(std::string()) {}
    PreferenceValue(std::string value) : m_value(std::move(value)) {}
    PreferenceValue(std::string_view value) : m_value(std::string(value)) {}
    PreferenceValue(const char* value) : m_value(std::string(value)) {}
    PreferenceValue(bool value) : m_value(value) {}
    PreferenceValue(int value) : m_value(std::int64_t{value}) {}
    PreferenceValue(std::int64_t value) : m_value(value) {}
    PreferenceValue(double value) : m_value(value) {}
    PreferenceValue(Data value) : m_value(std::move(value)) {}
    PreferenceValue(Array value) : m_value(std::move(value)) {}
    PreferenceValue(Dict value) : m_value(std::move(value)) {}

    Type type() const { return static_cast<Type>(m_value.index()); }
    bool operator==(const PreferenceValue&) const = default;

    // Each getter answers only for its own type: an int is not a string, "2" is not an int.
    const std::string* stringValue() const { return std::get_if<std::string>(&m_value); }
    std::optional<bool> boolValue() const;
    std::optional<std::int64_t> intValue() const;
    std::optional<double> doubleValue() const;
    const Data* dataValue() const { return std::get_if<Data>(&m_value); }
    const Array* arrayValue() const { return std::get_if<Array>(&m_value); }
    const Dict* dictValue() const { return std::get_if<Dict>(&m_value); }

    // False when a double inside is infinite or not a number, or a text or key inside is not
    // UTF-8: JSON has no form for those, and a replaced byte would change a stored path or name.
    // False too for arrays and dictionaries nested deeper than kMaxDepth.
    bool isStorable() const;

    // Nesting levels below the top value that a stored file may hold.
    static constexpr int kMaxDepth = 64;

private:
    bool isStorableAt(int depth) const;

    std::variant<std::string, bool, std::int64_t, double, Data, Array, Dict> m_value;
};

using PreferenceMap = std::map<std::string, PreferenceValue, std::less<>>;

// The file's content. Entries this version cannot read (an unknown type, a malformed value)
// are kept as their JSON text and written back unchanged.
struct PreferencesDocument {
    PreferenceMap values;
    std::map<std::string, std::string, std::less<>> unreadable;

    // nullopt when the text is not one JSON object, or nests deeper than any file we write.
    static std::optional<PreferencesDocument> parse(std::string_view text);
    // UTF-8 JSON; invalid UTF-8 in texts is replaced.
    std::string serialize() const;
};

std::string encodeBase64(const PreferenceValue::Data& data);
// Strict: padded standard alphabet, no white space; nullopt otherwise.
std::optional<PreferenceValue::Data> decodeBase64(std::string_view text);

} // namespace kestrova::presets
