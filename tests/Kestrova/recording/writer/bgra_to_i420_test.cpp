#include "Kestrova/recording/writer/bgra_to_i420.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace kestrova::app {
namespace {

// BT.709 in studio range: the primaries, black, white and grey, each as a 4×2 picture.
TEST(BgraToI420, SolidColoursGiveTheBt709StudioRangeValues)
{
    struct Case {
        const char* name;
        int r, g, b;
        int y, u, v;
    };
    const Case cases[] = {
        {"black", 0, 0, 0, 16, 128, 128},      {"white", 255, 255, 255, 235, 128, 128},
        {"grey", 128, 128, 128, 126, 128, 128}, {"red", 255, 0, 0, 63, 102, 240},
        {"green", 0, 255, 0, 173, 42, 26},      {"blue", 0, 0, 255, 32, 240, 118},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bgra;
        for (int i = 0; i < 8; ++i)
            bgra.insert(bgra.end(), {std::uint8_t(c.b), std::uint8_t(c.g), std::uint8_t(c.r), 255});
        std::vector<std::uint8_t> out(i420Bytes(4, 2));
        ASSERT_EQ(out.size(), 12u);
        convertBgraToI420(bgra.data(), 16, 4, 2, out.data());
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR(out[i], c.y, 1);
        for (int i = 8; i < 10; ++i)
            EXPECT_NEAR(out[i], c.u, 1);
        for (int i = 10; i < 12; ++i)
            EXPECT_NEAR(out[i], c.v, 1);
    }
}

// Rows with padding, odd sides, and chroma from whole 2×2 blocks: a white left column and a black
// rest give the first chroma sample half of each.
TEST(BgraToI420, PlanesFollowTheLayoutWithOddSidesAndPaddedRows)
{
    const int width = 3, height = 3;
    const std::size_t stride = 16; // one pixel of padding per row
    std::vector<std::uint8_t> bgra(stride * height, 0xEE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t level = x == 0 ? 255 : 0;
            std::uint8_t* p = bgra.data() + y * stride + 4 * x;
            p[0] = p[1] = p[2] = level;
            p[3] = 255;
        }
    std::vector<std::uint8_t> out(i420Bytes(width, height));
    ASSERT_EQ(out.size(), 9u + 2 * 4);
    convertBgraToI420(bgra.data(), stride, width, height, out.data());
    for (int y = 0; y < height; ++y) {
        EXPECT_EQ(out[y * width], 235);
        EXPECT_EQ(out[y * width + 1], 16);
        EXPECT_EQ(out[y * width + 2], 16);
    }
    // Grey is neutral whatever its level: every chroma sample is 128.
    for (std::size_t i = 9; i < out.size(); ++i)
        EXPECT_EQ(out[i], 128) << i;
}

// A picture that follows another: only the pairs of rows holding a change are converted, and
// the result equals a whole conversion, whether it is built over the previous result in place
// or into other storage (here filled with rubbish first).
TEST(BgraToI420, ChangedRowsOnlyAreConvertedAndTheResultEqualsAWholeConversion)
{
    struct Change {
        const char* name;
        int x, y, width, height; // the rectangle repainted; zero size: nothing changes
        int pairs;               // pairs of rows it touches
    };
    const int width = 37, height = 25; // odd sides: the last pair has one row
    const Change changes[] = {
        {"nothing", 0, 0, 0, 0, 0},
        {"one pixel in a pair's lower row", 5, 7, 1, 1, 1},
        {"a small rectangle across two pairs", 20, 9, 4, 2, 2},
        {"the first row", 0, 0, width, 1, 1},
        {"the last, single row", 36, 24, 1, 1, 1},
        {"everything", 0, 0, width, height, 13},
    };
    const std::size_t stride = width * 4 + 12; // padded rows
    std::mt19937 random(3);
    std::vector<std::uint8_t> before(stride * height);
    for (auto& byte : before)
        byte = static_cast<std::uint8_t>(random());
    std::vector<std::uint8_t> beforeOut(i420Bytes(width, height));
    convertBgraToI420(before.data(), stride, width, height, beforeOut.data());
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> after = before;
        for (int y = c.y; y < c.y + c.height; ++y)
            for (int x = c.x; x < c.x + c.width; ++x)
                for (int k = 0; k < 3; ++k)
                    after[y * stride + 4 * x + k] ^= 0x5a;
        std::vector<std::uint8_t> whole(beforeOut.size());
        convertBgraToI420(after.data(), stride, width, height, whole.data());

        std::vector<std::uint8_t> inPlace = beforeOut;
        EXPECT_EQ(convertChangedBgraToI420(after.data(), before.data(), stride, width, height, inPlace.data(),
                                           inPlace.data()),
                  c.pairs);
        EXPECT_EQ(inPlace, whole);

        std::vector<std::uint8_t> elsewhere(beforeOut.size(), 0x33);
        EXPECT_EQ(convertChangedBgraToI420(after.data(), before.data(), stride, width, height, beforeOut.data(),
                                           elsewhere.data()),
                  c.pairs);
        EXPECT_EQ(elsewhere, whole);
    }
}

} // namespace
} // namespace kestrova::app
