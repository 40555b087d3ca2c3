/*
 * Tests BoundedTailBuffer, which keeps the newest bytes up to a fixed capacity and flags when
 * older ones were dropped, and its tailText view, which returns the last lines decoded and
 * trimmed, prefixed by a truncation marker once bytes were lost.
 */
#include "kestrova_base/text/bounded_tail_buffer.h"

#include <gtest/gtest.h>

#include <random>

namespace kestrova::base {
namespace {

TEST(BoundedTailBuffer, KeepsExactlyTheNewestBytes)
{
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::string data;
        bool truncated;
    };
    // Capacity 8 in every case: "one over" drops the a, "wraps twice" writes 16 bytes and keeps
    // the last eight, and filling to exactly 8 drops nothing, so truncated stays false.
    const Case cases[] = {
        {"empty", {}, "", false},
        {"fits", {"abc", "de"}, "abcde", false},
        {"exactly full", {"abcd", "efgh"}, "abcdefgh", false},
        {"one over", {"abcdefgh", "i"}, "bcdefghi", true},
        {"single chunk larger than capacity", {"0123456789"}, "23456789", true},
        {"single chunk of capacity", {"01234567"}, "01234567", false},
        {"wraps twice", {"abcde", "fghij", "klmno", "p"}, "ijklmnop", true},
        {"empty chunks change nothing", {"", "ab", ""}, "ab", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoundedTailBuffer buffer(8);
        for (const auto& chunk : c.chunks)
            buffer.append(chunk);
        EXPECT_EQ(buffer.data(), c.data);
        EXPECT_EQ(buffer.truncated(), c.truncated);
    }
}

TEST(BoundedTailBuffer, MatchesAPlainModelUnderRandomChunks)
{
    // Seed 7 makes every run draw the same chunks.
    std::mt19937 random(7);
    for (std::size_t capacity : {1u, 7u, 64u, 1000u}) {
        BoundedTailBuffer buffer(capacity);
        std::string model;
        bool dropped = false;
        for (int i = 0; i < 500; ++i) {
            // Lengths range from 0 to 2*capacity+2, so empty chunks and chunks larger than the
            // whole buffer both occur.
            std::string chunk(random() % (capacity * 2 + 3), '\0');
            for (auto& ch : chunk)
                ch = static_cast<char>('a' + random() % 26);
            buffer.append(chunk);
            model += chunk;
            if (model.size() > capacity) {
                // The model trims to the newest capacity bytes; dropped stays set once anything
                // has been cut.
                model.erase(0, model.size() - capacity);
                dropped = true;
            }
            ASSERT_EQ(buffer.data(), model) << "capacity " << capacity << " step " << i;
            ASSERT_EQ(buffer.truncated(), dropped);
        }
    }
}

TEST(BoundedTailBuffer, TailTextKeepsTheLastLinesTrimmed)
{
    struct Case {
        const char* name;
        std::string bytes;
        int lines;
        std::string tail;
    };
    const Case cases[] = {
        {"fewer lines than asked", "a\nb\n", 30, "a\nb"},
        {"last two of four", "1\n2\n3\n4\n", 2, "3\n4"},
        {"no final line feed", "1\n2\n3\n4", 2, "3\n4"},
        {"empty lines are lines", "1\n\n\n2", 3, "2"}, // "", "", "2" trimmed
        {"trimmed at both ends", "  \t x y \r\n\n", 30, "x y"},
        {"Unicode spaces trimmed", "\xE2\x80\x83word\xC2\xA0", 30, "word"},
        {"invalid UTF-8 replaced", "bad \xC3(\n", 30, "bad \xEF\xBF\xBD("},
        {"zero lines", "abc\n", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoundedTailBuffer buffer(1024);
        buffer.append(c.bytes);
        // Zero lines gives an empty result.
        EXPECT_EQ(buffer.tailText(c.lines), c.tail);
    }
}

TEST(BoundedTailBuffer, TailTextMarksDroppedBytes)
{
    BoundedTailBuffer buffer(8);
    buffer.append("0123456789\nend");
    // Capacity 8 keeps "6789\nend", so the tail starts mid-line and the marker line goes first.
    EXPECT_EQ(buffer.tailText(30), "\xE2\x80\xA6[truncated]\n6789\nend");
}

} // namespace
} // namespace kestrova::base
