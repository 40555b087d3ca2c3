#include "converter_engine/parser_box.h"

#include <gtest/gtest.h>

#include <thread>

namespace kestrova::engine {
namespace {

TEST(ParserBox, KeepsTheLastReportedFrameCount)
{
    ParserBox box;
    EXPECT_EQ(box.frames(), std::nullopt);
    EXPECT_TRUE(box.consume("frame=10\nout_time_us=400000\nprog").empty());
    EXPECT_EQ(box.frames(), std::nullopt); // the block is not finished yet
    EXPECT_EQ(box.consume("ress=continue\n").size(), 1u);
    EXPECT_EQ(box.frames(), 10);

    // A block without a frame line leaves the count alone.
    const std::vector<ProgressSnapshot> second = box.consume("out_time_us=800000\nprogress=continue\n");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second.front().outTimeSeconds, 0.8);
    EXPECT_EQ(box.frames(), 10);

    // Of several blocks in one chunk the last count wins.
    EXPECT_EQ(box.consume("frame=11\nprogress=continue\nframe=0\nprogress=end\n").size(), 2u);
    EXPECT_EQ(box.frames(), 0);
}

TEST(ParserBox, ConcurrentFeedersAndReaders)
{
    ParserBox box;
    std::jthread reader([&](std::stop_token stop) {
        while (!stop.stop_requested())
            (void)box.frames();
    });
    for (int i = 1; i <= 2000; ++i)
        box.consume("frame=" + std::to_string(i) + "\nprogress=continue\n");
    EXPECT_EQ(box.frames(), 2000);
}

} // namespace
} // namespace kestrova::engine
