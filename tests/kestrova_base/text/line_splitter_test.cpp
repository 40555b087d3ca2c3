/*
 * Tests LineSplitter, which cuts byte chunks into lines at line feeds under a byte limit, and the
 * ProcessRunner helpers that pass chunks through it and a BoundedTailBuffer. The table test shows
 * that lines carry over chunk edges, that a line over the limit is dropped whole, and that finish
 * hands back the unterminated rest once. Splitting one text at every byte shows that chunk edges
 * never change the lines. The handler tests check that the last line comes before the completion
 * call and that output is decoded one chunk at a time.
 */
#include "kestrova_base/processes/process_runner.h"
#include "kestrova_base/text/line_splitter.h"

#include <gtest/gtest.h>

namespace kestrova::base {
namespace {

using Lines = std::vector<std::string>;

// Collects, in order, the complete lines that each feed returns; any unterminated tail stays
// inside the splitter for finish.
Lines feedAll(LineSplitter& splitter, const std::vector<std::string>& chunks)
{
    Lines lines;
    for (const auto& chunk : chunks)
        for (auto& line : splitter.feed(chunk))
            lines.push_back(std::move(line));
    return lines;
}

TEST(LineSplitter, SplitsAndDropsOverlongLinesWhole)
{
    // limit is exactly the 65536-byte cap that each splitter below is built with, and over is one
    // byte past it.
    const std::string limit(65536, 'a');
    const std::string over(65537, 'b');
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        Lines lines;
        std::optional<std::string> rest;
    };
    // Only a line feed ends a line, so a carriage return stays in the text. In "overlong pending
    // then line feed" the first chunk already holds 65537 bytes, so "tail" belongs to that dropped
    // line and only "after" survives.
    const Case cases[] = {
        {"lines across chunks", {"one\ntw", "o\n", "\nthr", "ee"}, {"one", "two", ""}, "three"},
        {"carriage returns stay", {"a\r\nb\r"}, {"a\r"}, "b\r"},
        {"exactly the limit", {limit + "\nnext\n"}, {limit, "next"}, std::nullopt},
        {"one over in one chunk", {over + "\nnext\n"}, {"next"}, std::nullopt},
        {"one over in chunks", {over.substr(0, 40000), over.substr(40000, 20000), over.substr(60000) + "\nnext"},
         {},
         "next"},
        {"overlong pending then line feed", {over.substr(0, 65537), "tail\nafter\n"}, {"after"}, std::nullopt},
        {"overlong last line", {"ok\n" + over}, {"ok"}, std::nullopt},
        {"invalid UTF-8", {"x\xFFy\n"}, {"x\xEF\xBF\xBDy"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineSplitter splitter(65536);
        EXPECT_EQ(feedAll(splitter, c.chunks), c.lines);
        EXPECT_EQ(splitter.finish(), c.rest);
        EXPECT_EQ(splitter.finish(), std::nullopt) << "finish resets";
    }
}

TEST(LineSplitter, SplitAtEveryByteGivesTheSameLines)
{
    const std::string text = "alpha\n\nbeta gamma\ncaf\xC3\xA9\nlast";
    // The cut runs from 0 to size inclusive, so an empty first chunk and an empty second chunk are
    // both tried, as well as a cut between the two bytes of é.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        LineSplitter splitter(64);
        auto lines = feedAll(splitter, {text.substr(0, cut), text.substr(cut)});
        EXPECT_EQ(lines, (Lines{"alpha", "", "beta gamma", "caf\xC3\xA9"})) << cut;
        EXPECT_EQ(splitter.finish(), "last");
    }
}

TEST(ProcessRunnerHandlers, ForwardAndFinishLines)
{
    // Each forwardLines call copies its raw chunk into tail and gives onLine only complete lines,
    // so "b" waits and joins "c" as "bc".
    BoundedTailBuffer tail(1024);
    LineSplitter splitter(100);
    Lines lines;
    bool completed = false;
    auto onLine = [&](std::string_view line) { lines.emplace_back(line); };
    ProcessRunner::forwardLines("a\nb", tail, splitter, onLine);
    ProcessRunner::forwardLines("c\nd", tail, splitter, onLine);
    // finishLines gives onLine the remaining "d" and only then runs the completion callback.
    ProcessRunner::finishLines(splitter, onLine, [&] {
        EXPECT_EQ(lines, (Lines{"a", "bc", "d"})) << "the last line comes before the completion";
        completed = true;
    });
    EXPECT_TRUE(completed);
    EXPECT_EQ(tail.data(), "a\nbc\nd");
}

TEST(ProcessRunnerHandlers, ForwardOutputDecodesEachChunkByItself)
{
    BoundedTailBuffer buffer(1024);
    Lines texts;
    auto onText = [&](std::string_view text) { texts.emplace_back(text); };
    // "é" split across two chunks: each half is invalid on its own.
    ProcessRunner::forwardOutput("caf\xC3", true, buffer, onText);
    ProcessRunner::forwardOutput("\xA9!", true, buffer, onText);
    ProcessRunner::forwardOutput("not kept", false, buffer, onText);
    EXPECT_EQ(texts, (Lines{"caf\xEF\xBF\xBD", "\xEF\xBF\xBD!", "not kept"}));
    EXPECT_EQ(buffer.data(), "caf\xC3\xA9!");
}

} // namespace
} // namespace kestrova::base
