/*
 * Checks decodeUtf8Lossy and isValidUtf8 against one table. Valid text and NUL pass through
 * unchanged. A truncated sequence becomes a single replacement character, while overlongs,
 * surrogates and values above U+10FFFF give one per byte.
 */
#include "kestrova_base/text/utf8_text.h"

#include <gtest/gtest.h>

namespace kestrova::base {
namespace {

TEST(Utf8Text, InvalidSequencesBecomeReplacementCharacters)
{
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"ASCII", "plain", "plain"},
        {"valid multibyte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC"},
        {"lone continuation", "a\x80" "b", "a" + r + "b"},
        {"truncated three-byte at end", "a\xE2\x82", "a" + r},
        {"truncated then ASCII is one replacement", "\xE2\x82x", r + "x"},
        {"overlong", "\xC0\xAF", r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeUtf8Lossy(c.bytes), c.text);
        // Valid means exactly that decoding changed nothing.
        EXPECT_EQ(isValidUtf8(c.bytes), c.bytes == c.text);
    }
}

} // namespace
} // namespace kestrova::base
