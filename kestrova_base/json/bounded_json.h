// JSON from outside the program (files, ffprobe, the socket, the network): a document larger
// or nested deeper than its reader expects is refused before any of it is built, so hostile
// text can neither drive a recursive walk (copying, writing) off the stack nor blow up into a
// huge tree or an indented dump.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

namespace kestrova::base {

// Deep enough for anything this program writes or keeps whole.
inline constexpr int kMaxJsonDepth = 256;
// Above every reader's own read cap; readers pass their own, smaller one.
inline constexpr std::size_t kMaxJsonBytes = 64 * 1024 * 1024;

struct JsonLimits {
    std::size_t maxBytes = kMaxJsonBytes;
    // Arrays and objects open at once; scalars at the innermost level are fine.
    int maxDepth = kMaxJsonDepth;
};

enum class JsonRefusal {
    malformed, // not exactly one JSON value (bad syntax, invalid UTF-8, text after it)
    tooLarge,  // more bytes than maxBytes; never looked at
    tooDeep,   // parsing stopped at the first container past maxDepth
};

// One JSON value within `limits`. The parser keeps its nesting on the heap and stops at the
// first refusal. Any thread.
[[nodiscard]] std::expected<nlohmann::json, JsonRefusal> readBoundedJson(std::string_view text, JsonLimits limits = {});
[[nodiscard]] std::expected<nlohmann::ordered_json, JsonRefusal> readBoundedOrderedJson(std::string_view text,
                                                                          JsonLimits limits = {});

// The same where every refusal reads as malformed input: nullopt.
std::optional<nlohmann::json> parseBoundedJson(std::string_view text, JsonLimits limits = {});
std::optional<nlohmann::ordered_json> parseBoundedOrderedJson(std::string_view text, JsonLimits limits = {});

} // namespace kestrova::base
