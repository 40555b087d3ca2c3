/*
 * Converts PreferenceValue trees to and from the stored envelope {"t": type, "v": value},
 * recursively for arrays and dictionaries, with data carried as padded base64 text.
 * PreferencesDocument::parse reads each top-level key through fromEnvelope and keeps any entry
 * that fails as its JSON text. serialize writes those texts back beside freshly encoded values.
 * isStorable rejects values that the envelope form could not carry faithfully or that a reader
 * would refuse as too deep.
 */
#include "presets_model/preference_value.h"

#include "kestrova_base/json/bounded_json.h"

#include "kestrova_base/text/utf8_text.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace kestrova::presets {

using base::isValidUtf8;

namespace {

using Json = nlohmann::json;

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of the kBase64 alphabet; '=' and every other character give -1, so callers must handle
// padding before calling it.
int base64Index(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

Json toEnvelope(const PreferenceValue& value)
{
    Json out = Json::object();
    // Every one of the seven types has a case, and the tag strings here must match the ones
    // fromEnvelope compares against.
    switch (value.type()) {
    case PreferenceValue::Type::string:
        out["t"] = "string";
        out["v"] = *value.stringValue();
        break;
    case PreferenceValue::Type::boolean:
        out["t"] = "bool";
        out["v"] = *value.boolValue();
        break;
    case PreferenceValue::Type::integer:
        out["t"] = "int";
        out["v"] = *value.intValue();
        break;
    case PreferenceValue::Type::real:
        out["t"] = "double";
        out["v"] = *value.doubleValue();
        break;
    case PreferenceValue::Type::data:
        out["t"] = "data";
        // Raw bytes are not valid JSON text, so they are written as base64 and read back through
        // decodeBase64.
        out["v"] = encodeBase64(*value.dataValue());
        break;
    case PreferenceValue::Type::array: {
        Json items = Json::array();
        for (const auto& item : *value.arrayValue())
            items.push_back(toEnvelope(item));
        out["t"] = "array";
        out["v"] = std::move(items);
        break;
    }
    case PreferenceValue::Type::dict: {
        Json members = Json::object();
        // Dictionary keys land in a nlohmann::json object, which sorts them, so the written member
        // order is by key.
        for (const auto& [key, item] : *value.dictValue())
            members[key] = toEnvelope(item);
        out["t"] = "dict";
        out["v"] = std::move(members);
        break;
    }
    }
    return out;
}

std::optional<std::int64_t> wholeInt64(const Json& v)
{
    // nlohmann reports unsigned numbers as integers too, so they are excluded here and
    // range-checked separately.
    if (v.is_number_integer() && !v.is_number_unsigned())
        return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        // 2^63 itself does not fit; everything strictly inside does.
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<PreferenceValue> fromEnvelope(const Json& envelope, int depth)
{
    // The top value is depth 0, matching isStorableAt, so a value written after that check reads
    // back.
    if (depth > PreferenceValue::kMaxDepth || !envelope.is_object())
        return std::nullopt;
    auto t = envelope.find("t");
    auto v = envelope.find("v");
    // Extra members beside "t" and "v" are ignored; a missing one or a non-string tag makes the
    // envelope unreadable.
    if (t == envelope.end() || v == envelope.end() || !t->is_string())
        return std::nullopt;
    const std::string& type = t->get_ref<const std::string&>();
    if (type == "string") {
        if (v->is_string())
            return PreferenceValue(v->get<std::string>());
    } else if (type == "bool") {
        if (v->is_boolean())
            return PreferenceValue(v->get<bool>());
    } else if (type == "int") {
        if (auto i = wholeInt64(*v))
            return PreferenceValue(*i);
    } else if (type == "double") {
        // Any number is accepted, so an integer such as 4 under "double" reads as 4.0.
        if (v->is_number())
            return PreferenceValue(v->get<double>());
    } else if (type == "data") {
        if (v->is_string()) {
            if (auto data = decodeBase64(v->get_ref<const std::string&>()))
                return PreferenceValue(std::move(*data));
        }
    } else if (type == "array") {
        if (v->is_array()) {
            PreferenceValue::Array items;
            for (const auto& element : *v) {
                auto item = fromEnvelope(element, depth + 1);
                if (!item)
                    return std::nullopt;
                items.push_back(std::move(*item));
            }
            return PreferenceValue(std::move(items));
        }
    } else if (type == "dict") {
        if (v->is_object()) {
            PreferenceValue::Dict members;
            for (const auto& [key, element] : v->items()) {
                auto item = fromEnvelope(element, depth + 1);
                if (!item)
                    return std::nullopt;
                // Any element that fails makes the whole dictionary unreadable, so the top-level
                // entry is kept as text.
                members.emplace(key, std::move(*item));
            }
            return PreferenceValue(std::move(members));
        }
    }
    // Reached for an unknown tag or a "v" of the wrong JSON type.
    return std::nullopt;
}

// Compact output; the replace handler substitutes U+FFFD for invalid UTF-8 instead of throwing.
std::string dumpJson(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

} // namespace

std::optional<bool> PreferenceValue::boolValue() const
{
    if (const auto* b = std::get_if<bool>(&m_value))
        return *b;
    return std::nullopt;
}

std::optional<std::int64_t> PreferenceValue::intValue() const
{
    if (const auto* i = std::get_if<std::int64_t>(&m_value))
        return *i;
    return std::nullopt;
}

std::optional<double> PreferenceValue::doubleValue() const
{
    if (const auto* d = std::get_if<double>(&m_value))
        return *d;
    return std::nullopt;
}

bool PreferenceValue::isStorable() const { return isStorableAt(0); }

bool PreferenceValue::isStorableAt(int depth) const
{
    // Deeper than a reader accepts would be written but never read back.
    if (depth > kMaxDepth)
        return false;
    // Bool, integer and data values have no further checks and are always storable.
    if (const auto* d = std::get_if<double>(&m_value))
        return std::isfinite(*d);
    if (const auto* text = stringValue())
        return isValidUtf8(*text);
    if (const auto* items = arrayValue()) {
        for (const auto& item : *items) {
            if (!item.isStorableAt(depth + 1))
                return false;
        }
    }
    if (const auto* members = dictValue()) {
        for (const auto& [key, item] : *members) {
            if (!isValidUtf8(key) || !item.isStorableAt(depth + 1))
                return false;
        }
    }
    return true;
}

std::optional<PreferencesDocument> PreferencesDocument::parse(std::string_view text)
{
    // Text that fails the bounded parser, or any root other than an object, yields no document at
    // all.
    auto parsed = base::parseBoundedJson(text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const Json& root = *parsed;
    PreferencesDocument document;
    // Each key is judged alone: an unreadable envelope is kept as its JSON text and does not stop
    // the others.
    for (const auto& [key, envelope] : root.items()) {
        if (auto value = fromEnvelope(envelope, 0))
            document.values.emplace(key, std::move(*value));
        else
            document.unreadable.emplace(key, dumpJson(envelope));
    }
    return document;
}

std::string PreferencesDocument::serialize() const
{
    Json root = Json::object();
    // Kept texts are written first, so a key present in both maps ends up with the freshly encoded
    // value; a text that no longer parses is dropped.
    for (const auto& [key, text] : unreadable) {
        Json kept = base::parseBoundedJson(text).value_or(Json(Json::value_t::discarded));
        if (!kept.is_discarded())
            root[key] = std::move(kept);
    }
    for (const auto& [key, value] : values)
        root[key] = toEnvelope(value);
    return dumpJson(root);
}

std::string encodeBase64(const PreferenceValue::Data& data)
{
    std::string out;
    // Four characters per started group of three bytes; for example, 4 bytes reserve 8.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        // Three bytes form 24 bits, split below into four 6-bit alphabet indexes.
        std::uint32_t n = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += kBase64[(n >> 18) & 63];
        out += kBase64[(n >> 12) & 63];
        out += kBase64[(n >> 6) & 63];
        out += kBase64[n & 63];
    }
    // One leftover byte gives two characters and "=="; two leftover bytes give three characters
    // and "=".
    if (std::size_t rest = data.size() - i; rest > 0) {
        std::uint32_t n = std::uint32_t{data[i]} << 16;
        if (rest == 2)
            n |= std::uint32_t{data[i + 1]} << 8;
        out += kBase64[(n >> 18) & 63];
        out += kBase64[(n >> 12) & 63];
        out += rest == 2 ? kBase64[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<PreferenceValue::Data> decodeBase64(std::string_view text)
{
    // Padded base64 always comes in groups of four characters; empty text decodes to empty data.
    if (text.size() % 4 != 0)
        return std::nullopt;
    PreferenceValue::Data out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pads = 0;
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            char c = text[i + k];
            // '=' is padding only in the last group, and only in its third or fourth position; it
            // contributes zero bits.
            if (c == '=' && last && k >= 2) {
                ++pads;
                n <<= 6;
                continue;
            }
            int index = base64Index(c);
            // A letter after padding, as in "AB=C", is rejected; so is '=' in the first two
            // positions, because its index is -1.
            if (index < 0 || pads > 0)
                return std::nullopt;
            n = (n << 6) | static_cast<std::uint32_t>(index);
        }
        // Two pads leave one byte, one pad leaves two, and no pad leaves three.
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (pads < 2)
            out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (pads < 1)
            out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

} // namespace kestrova::presets
