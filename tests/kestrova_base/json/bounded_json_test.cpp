// The bounded JSON reader: what it accepts it builds exactly as the library's parser does;
// text past its size or depth is refused, the deep kind without a tree ever being built.
#include "kestrova_base/json/bounded_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace kestrova::base {
namespace {

using Json = nlohmann::json;

// `depth` arrays, one inside the other, around `inner`.
std::string nested(int depth, std::string_view inner = "")
{
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner)
           + std::string(static_cast<std::size_t>(depth), ']');
}

TEST(BoundedJson, RefusesPastEachLimitAndAcceptsAtIt)
{
    struct Case {
        const char* name;
        std::string text;
        JsonLimits limits;
        std::optional<JsonRefusal> refusal; // none: read
    };
    const Case cases[] = {
        {"at the depth", nested(4, "1"), {.maxDepth = 4}, std::nullopt},
        {"one deeper", nested(5, "1"), {.maxDepth = 4}, JsonRefusal::tooDeep},
        {"objects count too", R"({"a":{"b":{"c":[]}}})", {.maxDepth = 3}, JsonRefusal::tooDeep},
        {"objects at the depth", R"({"a":{"b":{"c":1}}})", {.maxDepth = 3}, std::nullopt},
        {"brackets inside a text", R"(["[[[[[[[[[["])", {.maxDepth = 1}, std::nullopt},
        {"siblings do not add up", "[[[]],[[]],[[]]]", {.maxDepth = 3}, std::nullopt},
        {"a scalar needs no depth", "7", {.maxDepth = 0}, std::nullopt},
        {"at the size", R"({"a":"bcd"})", {.maxBytes = 11}, std::nullopt},
        {"one byte over", R"({"a":"bcd"})", {.maxBytes = 10}, JsonRefusal::tooLarge},
        {"too large wins over malformed", "{{{{", {.maxBytes = 3}, JsonRefusal::tooLarge},
        {"cut short", R"({"a":)", {}, JsonRefusal::malformed},
        {"text after the value", "[1] [2]", {}, JsonRefusal::malformed},
        {"empty", "", {}, JsonRefusal::malformed},
        {"invalid UTF-8", "\"\xff\"", {}, JsonRefusal::malformed},
        {"deep and then broken", nested(3, "}"), {.maxDepth = 2}, JsonRefusal::tooDeep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = readBoundedJson(c.text, c.limits);
        if (c.refusal) {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), *c.refusal);
            EXPECT_EQ(parseBoundedJson(c.text, c.limits), std::nullopt);
        } else {
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(*read, Json::parse(c.text));
        }
    }
}

// What the reader builds is what the library's parser builds: numbers of each kind, escapes,
// a repeated key (the last one counts) and, for the ordered kind, the members' order.
TEST(BoundedJson, BuildsTheSameTreeAsTheLibrary)
{
    const std::string text =
        R"({"z":[1,-2,18446744073709551615,2.5,1e300,true,null,"\u00e9\n"],"a":{"k":1,"k":2},"m":{}})";
    EXPECT_EQ(parseBoundedJson(text), Json::parse(text));
    const auto ordered = parseBoundedOrderedJson(text);
    ASSERT_TRUE(ordered.has_value());
    EXPECT_EQ(ordered->dump(), nlohmann::ordered_json::parse(text).dump());
    EXPECT_EQ(ordered->begin().key(), "z");
    EXPECT_EQ(readBoundedOrderedJson(nested(3), {.maxDepth = 2}).error(), JsonRefusal::tooDeep);
}

// A hundred thousand levels would take a recursive walk of the tree off the stack; the reader
// stops at the first level past the limit.
TEST(BoundedJson, AHundredThousandLevelsAreRefused)
{
    const std::string deep = nested(100'000, R"({"kind":"crash"})");
    EXPECT_EQ(readBoundedJson(deep).error(), JsonRefusal::tooDeep);
    EXPECT_EQ(readBoundedJson(deep, {.maxDepth = 8}).error(), JsonRefusal::tooDeep);
    EXPECT_EQ(readBoundedJson(nested(kMaxJsonDepth, "1")).value(), Json::parse(nested(kMaxJsonDepth, "1")));
}

} // namespace
} // namespace kestrova::base
