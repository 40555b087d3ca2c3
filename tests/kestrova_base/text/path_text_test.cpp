/*
 * Tests pathText, which returns paths up to a byte limit unchanged and replaces the middle of
 * longer ones with an ellipsis. Small cases pin the exact output. The deep and accented paths are
 * checked by shape: they stay within the limit, keep a prefix and suffix of the original including
 * the file name, and never cut a character in two.
 */
#include "kestrova_base/text/path_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrova::base {
namespace {

std::string repeated(std::string_view piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

TEST(PathText, KeepsShortPathsAndCutsLongOnesInTheMiddleBetweenCharacters)
{
    const std::string deep = "/home/ana" + repeated("/nested folder", 1500) + "/holiday.mp4"; // ~21,000 bytes
    const std::string accented = "/" + repeated("\xC3\xA9", 200) + "/clip.mp4";             // é, two bytes each
    struct Case {
        const char* name;
        std::string path;
        std::size_t limit;
        std::string expected; // empty: checked by shape only
    };
    // In "over", the 23-byte path goes to 20 bytes: "/abcd" (5), the ellipsis (3) and
    // "/klmnopqrstu" (12). The deep path is 9 + 1500 × 14 + 12 = 21,021 bytes.
    const Case cases[] = {
        {"short", "/home/ana/clip.mp4", 160, "/home/ana/clip.mp4"},
        {"exactly the limit", std::string(160, 'a'), 160, std::string(160, 'a')},
        {"over", "/abcdefghij/klmnopqrstu", 20, "/abcd\u2026/klmnopqrstu"},
        {"deep", deep, 160, ""},
        {"accented", accented, 60, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = pathText(c.path, c.limit);
        if (!c.expected.empty()) {
            EXPECT_EQ(text, c.expected);
            continue;
        }
        EXPECT_LE(text.size(), c.limit);
        // The ellipsis is three bytes in UTF-8, which is why the suffix starts at ellipsis + 3.
        const auto ellipsis = text.find("\u2026");
        ASSERT_NE(ellipsis, std::string::npos);
        EXPECT_TRUE(c.path.starts_with(text.substr(0, ellipsis)));
        EXPECT_TRUE(c.path.ends_with(text.substr(ellipsis + 3)));
        EXPECT_TRUE(text.ends_with("/clip.mp4") || text.ends_with("/holiday.mp4")) << "the name stays";
        // Never half a character on either side of the ellipsis.
        for (std::size_t at : {ellipsis, ellipsis + 3}) {
            if (at < text.size()) {
                // Masking with 0xC0 and getting 0x80 marks a UTF-8 continuation byte, so the byte
                // checked must begin a character.
                EXPECT_NE(static_cast<unsigned char>(text[at]) & 0xC0, 0x80) << text;
            }
        }
    }
}

} // namespace
} // namespace kestrova::base
