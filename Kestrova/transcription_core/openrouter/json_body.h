// Request bodies as a tree of values whose large strings are written piece by piece: base64
// media of many megabytes is never handed whole to the JSON writer nor joined into a second
// string, and the result is byte for byte nlohmann::json::dump() of the same object.
#pragma once

#include "Kestrova/transcription_core/core/cancellation_check.h"
#include "Kestrova/transcription_core/core/transcription_error.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kestrova::openrouter {

using transcription::CancellationCheck;
using transcription::TranscriptionError;

// One JSON string value whose text is its parts joined, kept apart until written (a data URL's
// prefix and its payload). The parts point into text the caller keeps alive while encoding.
struct JSONString {
    std::vector<std::string_view> parts;
};

// A value of a body. Strings are owned (small texts) or a JSONString (views of large ones);
// numbers, booleans and null are nlohmann values; objects keep their members in any order, as
// they are written with sorted keys.
struct JSONBodyMember;
struct JSONBodyValue {
    using Object = std::vector<JSONBodyMember>;
    using Array = std::vector<JSONBodyValue>;
    std::variant<nlohmann::json, std::string, JSONString, Object, Array> value;
};

// A member of an object: its key and value, named as a pair's. Not a std::pair, whose
// constructors' traits would ask about the body value while it is still being defined.
struct JSONBodyMember {
    std::string first;
    JSONBodyValue second;
};

// Longest run of Unicode scalars written in one go.
inline constexpr std::size_t kJSONPieceScalars = 49'152;

// The compact JSON text of `object` with sorted keys. `check` runs before every value,
// containers included, before every string's place is filled and before every piece; what it
// throws leaves at once. badResponse when the writer refuses the text (invalid UTF-8).
// Any thread; blocking on nothing but `check`.
[[nodiscard]] std::expected<std::string, TranscriptionError> encodeJSONBody(const JSONBodyValue::Object& object,
                                                              const CancellationCheck& check);

} // namespace kestrova::openrouter
