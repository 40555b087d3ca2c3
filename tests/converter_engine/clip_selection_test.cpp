/*
 * Table-driven tests pin down ClipSelection's text and number rules: the time grammar, how make
 * checks bounds and names, the start,end,name segment form, even splitting by count or length,
 * chapter import, merging or inverting ranges into kept parts, file-name suffixes and the message
 * for each Invalid value. Each row pairs an input with either the exact texts expected back or an
 * Invalid kind. The loops compare has_value first, so a result of the wrong kind fails before any
 * field is read. Several rows probe microsecond rounding and the 500-item ceiling shared by split,
 * fromChapters and keptRanges.
 */
#include "converter_engine/clip_selection.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrova::engine {
namespace {

using Invalid = ClipSelection::Invalid;
using Texts = std::vector<std::string>;

// Builds long inputs by repetition; zero or negative times gives an empty string. It serves the
// 80/81-character name limits, the 48-character slug cut and the 400-digit time.
std::string repeat(std::string_view unit, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += unit;
    return text;
}

// Accepted forms are seconds, m:ss or h:mm:ss, with a fraction allowed only after the last field.
// A field after a colon has at most two digits and stays below 60, while the leading field may be
// large, as 100:00:00.25 shows. Surrounding spaces and tabs are trimmed and blank input yields an
// empty optional, but a trailing line break, inner space, sign, exponent, bare dot, empty field,
// non-ASCII digit or inf gives Invalid::time.
TEST(ClipSelectionTime, Grammar)
{
    struct Case {
        std::string text;
        std::expected<std::optional<std::string>, Invalid> result;
    };
    const auto none = std::optional<std::string>();
    const auto bad = std::unexpected(Invalid::time);
    const Case cases[] = {
        {"12", "12"},
        {" \t12 ", "12"},
        {"\u00a012\u3000", "12"},
        {"", none},
        {"   ", none},
        {"\t", none},
        {"1:5", "1:5"},
        {"1:05.5", "1:05.5"},
        {"100:00:00.25", "100:00:00.25"},
        {"0:0:0", "0:0:0"},
        {"1:59", "1:59"},
        {"1:60", bad},
        {"1:123", bad},
        {"1:5:7:9", bad},
        {"5.", bad},
        {".5", bad},
        {"-5", bad},
        {"+5", bad},
        {"1e2", bad},
        {"1.5:30", bad},
        {"1::30", bad},
        {"1:", bad},
        {"12\n", bad},
        {"1 2", bad},
        {"\u0661\u0662", bad},
        {repeat("9", 400), bad},
        {"inf", bad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ClipSelection::parseTime(c.text), c.result);
    }
}

// make checks both times, then their order, then the name. The 'bad start first' and 'range before
// name' rows each carry two faults and expect only the earlier kind, which fixes that order. A
// missing start counts as zero, so an end of 0 or 00:00.000 makes an empty range. The name is
// trimmed of surrounding whitespace and must then be valid UTF-8 of at most 80 characters, with no
// control, line-break or format character.
TEST(ClipSelectionMake, RangesAndNames)
{
    struct Case {
        const char* what;
        std::string start;
        std::string end;
        std::string name;
        std::expected<std::tuple<std::optional<std::string>, std::optional<std::string>, std::string>, Invalid> result;
    };
    const std::string combining = repeat("e\u0301", 80);     // 80 characters of two code points
    // The keycap, flag and skin-tone strings also pack several code points into each character, so
    // a limit counted in code points or bytes would refuse their 80-character rows.
    const std::string keycaps = repeat("1\uFE0F\u20E3", 80);
    const std::string flags = repeat("\U0001F1EB\U0001F1F7", 80);
    const std::string skinTone = repeat("\U0001F44B\U0001F3FD", 80);
    const Case cases[] = {
        {"equal bounds", "10", "10", "", std::unexpected(Invalid::range)},
        {"end before start", "1:00", "59.9", "", std::unexpected(Invalid::range)},
        {"no start, end 0", "", "0", "", std::unexpected(Invalid::range)},
        {"no start, end 0.0", "", "00:00.000", "", std::unexpected(Invalid::range)},
        {"no end", "5", "", "x", std::tuple{"5", std::nullopt, "x"}},
        {"no bounds", " ", "", "", std::tuple{std::nullopt, std::nullopt, ""}},
        {"texts kept as typed", " 1:05.5", "2:00 ", "  Intro\t", std::tuple{"1:05.5", "2:00", "Intro"}},
        {"bad start first", "abc", "5", "\n", std::unexpected(Invalid::time)},
        {"bad end", "1", "1:75", "", std::unexpected(Invalid::time)},
        {"range before name", "5", "1", "\n", std::unexpected(Invalid::range)},
        {"80 characters", "", "", repeat("a", 80), std::tuple{std::nullopt, std::nullopt, repeat("a", 80)}},
        {"81 characters", "", "", repeat("a", 81), std::unexpected(Invalid::name)},
        {"80 with combining marks", "", "", combining, std::tuple{std::nullopt, std::nullopt, combining}},
        {"81 with combining marks", "", "", combining + "e\u0301", std::unexpected(Invalid::name)},
        {"80 keycaps", "", "", keycaps, std::tuple{std::nullopt, std::nullopt, keycaps}},
        {"81 keycaps", "", "", keycaps + "#\uFE0F\u20E3", std::unexpected(Invalid::name)},
        // The joiner of family emoji is a format character, refused like any other.
        {"joined emoji", "", "", "\U0001F468\u200D\U0001F469", std::unexpected(Invalid::name)},
        {"80 flags", "", "", flags, std::tuple{std::nullopt, std::nullopt, flags}},
        {"80 waves with skin tones", "", "", skinTone, std::tuple{std::nullopt, std::nullopt, skinTone}},
        {"81 with skin tones", "", "", skinTone + "\U0001F44B", std::unexpected(Invalid::name)},
        {"trailing line break", "", "", "Intro\n", std::unexpected(Invalid::name)},
        {"line break inside", "", "", "In\ntro", std::unexpected(Invalid::name)},
        {"zero-width space (format)", "", "", "In\u200Btro", std::unexpected(Invalid::name)},
        {"control character", "", "", "In\x07tro", std::unexpected(Invalid::name)},
        {"not UTF-8", "", "", "In\xfftro", std::unexpected(Invalid::name)},
        {"spaces around 80 characters", "", "", "  " + repeat("b", 80) + "\u2003",
         std::tuple{std::nullopt, std::nullopt, repeat("b", 80)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto clip = ClipSelection::make("ID", c.start, c.end, c.name);
        // ASSERT rather than EXPECT, so a row that expects an error never reads the value of a
        // success, nor the reverse.
        ASSERT_EQ(clip.has_value(), c.result.has_value());
        if (!clip) {
            EXPECT_EQ(clip.error(), c.result.error());
            continue;
        }
        // A successful clip keeps the given id, and its trim holds the texts as typed minus
        // surrounding spaces, not re-formatted to six decimals as split and keptRanges do.
        EXPECT_EQ(clip->id, "ID");
        EXPECT_EQ(clip->trim.start, std::get<0>(*c.result));
        EXPECT_EQ(clip->trim.end, std::get<1>(*c.result));
        EXPECT_EQ(clip->name, std::get<2>(*c.result));
    }
}

// parseSegment reads 'start,end[,name]'. Everything after the second comma is the name, commas and
// inner spaces included, and either time may be left empty. One field or empty text is
// Invalid::syntax, while range and time errors come from the same checks as make. Each parsed clip
// gets a 36-character id, and the two identical calls at the end must not share one.
TEST(ClipSelectionSegment, Form)
{
    struct Case {
        const char* text;
        std::expected<Trim, Invalid> trim;
        std::string name;
    };
    const Case cases[] = {
        {"1,2", Trim{"1", "2"}, ""},
        {"1,2,A, B,C", Trim{"1", "2"}, "A, B,C"},
        {",5,x", Trim{std::nullopt, "5"}, "x"},
        {"1,,x", Trim{"1", std::nullopt}, "x"},
        {"1", std::unexpected(Invalid::syntax), ""},
        {"", std::unexpected(Invalid::syntax), ""},
        {"5,1", std::unexpected(Invalid::range), ""},
        {"a,1", std::unexpected(Invalid::time), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto clip = ClipSelection::parseSegment(c.text);
        ASSERT_EQ(clip.has_value(), c.trim.has_value());
        if (!clip) {
            EXPECT_EQ(clip.error(), c.trim.error());
            continue;
        }
        EXPECT_EQ(clip->trim, *c.trim);
        EXPECT_EQ(clip->name, c.name);
        EXPECT_EQ(clip->id.size(), 36u);
    }
    EXPECT_NE(ClipSelection::parseSegment("1,2")->id, ClipSelection::parseSegment("1,2")->id);
}

// bounds lists each clip's start and then the final end; the loop checks that every start equals
// the previous end. Work is in whole microseconds: 10 s in 3 is 10,000,000 / 3 = 3,333,333 µs per
// clip, so the third start is 6.666666, truncated, and only the last clip reaches 10.000000. A
// 0.3333334 s length becomes 333,333 µs, which fits three times with 1 µs over, so a fourth clip
// runs from 0.999999 to 1.000000.
TEST(ClipSelectionSplit, Boundaries)
{
    struct Case {
        const char* what;
        std::optional<double> duration;
        std::optional<double> length;
        std::optional<std::int64_t> count;
        std::expected<Texts, Invalid> bounds; // start of every clip, then the last end
    };
    // Invalid::duration covers a duration that drops to 0 µs once its fraction is dropped, a
    // missing or infinite one, and 1e13 s, which is 1e19 µs, beyond 2^63. Both count and length,
    // or a length under 1 µs or not finite, give Invalid::interval. Neither, a count outside 1 to
    // 500, 4 clips of a 3 µs duration, or a length needing more than 500 clips give
    // Invalid::count.
    const Case cases[] = {
        {"10 s in 3", 10, std::nullopt, 3, Texts{"0.000000", "3.333333", "6.666666", "10.000000"}},
        {"10 s in clips of 4 s", 10, 4, std::nullopt, Texts{"0.000000", "4.000000", "8.000000", "10.000000"}},
        {"10 s in clips of 10 s", 10, 10, std::nullopt, Texts{"0.000000", "10.000000"}},
        {"length rounded to microseconds", 1, 0.3333334, std::nullopt,
         Texts{"0.000000", "0.333333", "0.666666", "0.999999", "1.000000"}},
        {"fraction of a microsecond dropped", 3.0000009, std::nullopt, 2,
         Texts{"0.000000", "1.500000", "3.000000"}},
        {"too short", 0.0000005, std::nullopt, 1, std::unexpected(Invalid::duration)},
        {"no duration", std::nullopt, std::nullopt, 1, std::unexpected(Invalid::duration)},
        {"infinite", INFINITY, std::nullopt, 1, std::unexpected(Invalid::duration)},
        {"beyond 2^63 microseconds", 1e13, std::nullopt, 1, std::unexpected(Invalid::duration)},
        {"count and length", 10, 2, 5, std::unexpected(Invalid::interval)},
        {"neither", 10, std::nullopt, std::nullopt, std::unexpected(Invalid::count)},
        {"501 clips", 10, std::nullopt, 501, std::unexpected(Invalid::count)},
        {"no clips", 10, std::nullopt, 0, std::unexpected(Invalid::count)},
        {"more clips than microseconds", 0.000003, std::nullopt, 4, std::unexpected(Invalid::count)},
        {"length below a microsecond", 10, 0.0000009, std::nullopt, std::unexpected(Invalid::interval)},
        {"length not finite", 10, NAN, std::nullopt, std::unexpected(Invalid::interval)},
        {"length giving 501 clips", 10, 0.01996, std::nullopt, std::unexpected(Invalid::count)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto clips = ClipSelection::split(c.duration, c.length, c.count);
        ASSERT_EQ(clips.has_value(), c.bounds.has_value());
        if (!clips) {
            EXPECT_EQ(clips.error(), c.bounds.error());
            continue;
        }
        Texts bounds;
        for (std::size_t i = 0; i < clips->size(); ++i) {
            const auto& clip = (*clips)[i];
            // Names number the parts from one in order.
            EXPECT_EQ(clip.name, "Part " + std::to_string(i + 1));
            ASSERT_TRUE(clip.trim.start && clip.trim.end);
            if (i > 0) {
                EXPECT_EQ(*clip.trim.start, *(*clips)[i - 1].trim.end);
            }
            bounds.push_back(*clip.trim.start);
        }
        bounds.push_back(*clips->back().trim.end);
        EXPECT_EQ(bounds, *c.bounds);
    }
}

// Pins the ceiling exactly: a count of 500 passes, and so does a 0.02 s length, since 20,000 µs
// goes into 10,000,000 µs exactly 500 times.
TEST(ClipSelectionSplit, FiveHundredClipsAtMost)
{
    auto byCount = ClipSelection::split(10, std::nullopt, 500);
    ASSERT_TRUE(byCount.has_value());
    EXPECT_EQ(byCount->size(), 500u);
    EXPECT_EQ(byCount->back().trim.end, "10.000000");
    auto byLength = ClipSelection::split(10, 0.02, std::nullopt);
    ASSERT_TRUE(byLength.has_value());
    EXPECT_EQ(byLength->size(), 500u);
    EXPECT_EQ(byLength->back().name, "Part 500");
}

MediaChapter chapter(std::optional<std::string> start, std::optional<std::string> end,
                     std::optional<std::string> title = std::nullopt)
{
    return {std::move(start), std::move(end), std::move(title)};
}

// fromChapters makes one clip per chapter, whose trim is the chapter's own start and end texts
// unchanged, as the loop checks. Chapters need both bounds, a positive length, a start at or above
// 0, no overlap (touching is fine) and an end within the duration; without a duration that last
// check is skipped. A bound like 1e1 gives Invalid::time; the other refusals, no chapters and a
// non-finite duration included, give Invalid::chapters.
TEST(ClipSelectionChapters, Import)
{
    struct Case {
        const char* what;
        std::vector<MediaChapter> chapters;
        std::optional<double> duration;
        std::expected<Texts, Invalid> names;
    };
    // Titles become names after each line break turns into a space, so \r\n yields two spaces,
    // other control characters go, the ends are trimmed and the text is cut to 80 characters. A
    // title with nothing left, or no title, falls back to 'Chapter N', with N counted from one.
    const Case cases[] = {
        {"touching chapters", {chapter("0.000000", "5.000000", "Intro"), chapter("5.000000", "10.000000", "Main")},
         10, Texts{"Intro", "Main"}},
        {"overlap", {chapter("0", "5"), chapter("4", "10")}, 10, std::unexpected(Invalid::chapters)},
        {"start below 0", {chapter("-1", "5")}, 10, std::unexpected(Invalid::chapters)},
        {"beyond the duration", {chapter("0", "5"), chapter("5", "10.1")}, 10, std::unexpected(Invalid::chapters)},
        {"no duration given", {chapter("0", "5"), chapter("5", "10.1")}, std::nullopt, Texts{"Chapter 1", "Chapter 2"}},
        {"untitled third", {chapter("0", "1", "A"), chapter("1", "2", "B"), chapter("2", "3")}, std::nullopt,
         Texts{"A", "B", "Chapter 3"}},
        {"control characters only", {chapter("0", "1", "\x01\x02\t")}, std::nullopt, Texts{"Chapter 1"}},
        {"line breaks become spaces and ends are trimmed", {chapter("0", "1", "\n Intro\r\nPart 1\u2028")},
         std::nullopt, Texts{"Intro  Part 1"}},
        {"long titles cut to 80 characters", {chapter("0", "1", repeat("e\u0301", 90))}, std::nullopt,
         Texts{repeat("e\u0301", 80)}},
        {"missing end", {chapter("0", std::nullopt)}, std::nullopt, std::unexpected(Invalid::chapters)},
        {"empty start", {chapter("", "1")}, std::nullopt, std::unexpected(Invalid::chapters)},
        {"empty chapter", {chapter("1", "1")}, std::nullopt, std::unexpected(Invalid::chapters)},
        {"exponent form", {chapter("0", "1e1")}, std::nullopt, std::unexpected(Invalid::time)},
        {"no chapters", {}, 10, std::unexpected(Invalid::chapters)},
        {"not finite", {chapter("0", "inf")}, std::nullopt, std::unexpected(Invalid::chapters)},
        {"duration not finite", {chapter("0", "1")}, NAN, std::unexpected(Invalid::chapters)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto clips = ClipSelection::fromChapters(c.chapters, c.duration);
        ASSERT_EQ(clips.has_value(), c.names.has_value());
        if (!clips) {
            EXPECT_EQ(clips.error(), c.names.error());
            continue;
        }
        Texts names;
        for (std::size_t i = 0; i < clips->size(); ++i) {
            names.push_back((*clips)[i].name);
            EXPECT_EQ((*clips)[i].trim, (Trim{c.chapters[i].start, c.chapters[i].end}));
        }
        EXPECT_EQ(names, *c.names);
    }
}

// 501 one-second chapters within 1000 s are refused as a whole; dropping the last leaves exactly
// 500, which pass.
TEST(ClipSelectionChapters, FiveHundredAtMost)
{
    std::vector<MediaChapter> chapters;
    for (int i = 0; i < 501; ++i)
        chapters.push_back(chapter(std::to_string(i), std::to_string(i + 1)));
    EXPECT_EQ(ClipSelection::fromChapters(chapters, 1000).error(), Invalid::chapters);
    chapters.pop_back();
    auto clips = ClipSelection::fromChapters(chapters, 1000);
    ASSERT_TRUE(clips.has_value());
    EXPECT_EQ(clips->back().name, "Chapter 500");
}

// A null pointer on either side becomes an open bound.
std::vector<Trim> ranges(std::initializer_list<std::pair<const char*, const char*>> pairs)
{
    std::vector<Trim> list;
    for (auto [start, end] : pairs) {
        list.push_back(Trim{start ? std::optional<std::string>(start) : std::nullopt,
                            end ? std::optional<std::string>(end) : std::nullopt});
    }
    return list;
}

// keptRanges parses each range, rounds bounds to the nearest microsecond, sorts by start, merges
// ranges that overlap, touch or contain one another and returns six-decimal texts. With removing
// set it returns instead the gaps left between 0 and the duration, an open start meaning 0 and an
// open end the duration. Parse errors such as Invalid::time and Invalid::range pass through; every
// other refusal, including no duration, no ranges, nothing kept or a range outside the media, is
// Invalid::join.
TEST(ClipSelectionKeptRanges, MergeAndComplement)
{
    struct Case {
        const char* what;
        std::vector<Trim> input;
        std::optional<double> duration;
        bool removing;
        std::expected<std::vector<Trim>, Invalid> kept;
    };
    // An end may pass the duration by at most 1 µs and then reads as the duration: 10.000001 on 10
    // s keeps 10.000000, 10.000002 is refused. A range that rounds to nothing, 1.0000001 to
    // 1.0000004, is refused too.
    const Case cases[] = {
        {"overlapping", ranges({{"2", "4"}, {"1", "3"}}), 10, false, ranges({{"1.000000", "4.000000"}})},
        {"touching", ranges({{"1", "2"}, {"2", "3"}}), 10, false, ranges({{"1.000000", "3.000000"}})},
        {"contained", ranges({{"1", "9"}, {"2", "3"}}), 10, false, ranges({{"1.000000", "9.000000"}})},
        {"sorted by start", ranges({{"5", "6"}, {"1", "2"}}), 10, false,
         ranges({{"1.000000", "2.000000"}, {"5.000000", "6.000000"}})},
        {"removing one range", ranges({{"1", "2"}}), 10, true,
         ranges({{"0.000000", "1.000000"}, {"2.000000", "10.000000"}})},
        {"removing from the start and to the end", ranges({{nullptr, "0:01"}, {"0:00:09.5", nullptr}}), 10, true,
         ranges({{"1.000000", "9.500000"}})},
        {"removing the head", ranges({{nullptr, "1"}}), 10, true, ranges({{"1.000000", "10.000000"}})},
        {"removing everything", ranges({{"0", "10"}}), 10, true, std::unexpected(Invalid::join)},
        {"open end reaches the end", ranges({{"4", nullptr}}), 10.0000004, false, ranges({{"4.000000", "10.000000"}})},
        {"rounded to microseconds", ranges({{"0.0000016", "0.0000026"}}), 1, false, ranges({{"0.000002", "0.000003"}})},
        // 1:50.609833 adds up to a hair above the duration the same time reads as on its own.
        {"end at the duration in minutes", ranges({{"1:00", "1:50.609833"}}), 110.609833, false,
         ranges({{"60.000000", "110.609833"}})},
        {"removing up to the duration in minutes", ranges({{"1:50", "1:50.609833"}}), 110.609833, true,
         ranges({{"0.000000", "110.000000"}})},
        {"end within a microsecond after the duration", ranges({{"1", "10.000001"}}), 10, false,
         ranges({{"1.000000", "10.000000"}})},
        {"end two microseconds after the duration", ranges({{"1", "10.000002"}}), 10, false,
         std::unexpected(Invalid::join)},
        {"end after the duration", ranges({{"1", "10.5"}}), 10, false, std::unexpected(Invalid::join)},
        {"start after the duration", ranges({{"11", nullptr}}), 10, false, std::unexpected(Invalid::join)},
        {"bad time passes through", ranges({{"1", "2"}, {"x", "3"}}), 10, false, std::unexpected(Invalid::time)},
        {"empty range passes through", ranges({{"3", "3"}}), 10, false, std::unexpected(Invalid::range)},
        {"under a microsecond after rounding", ranges({{"1.0000001", "1.0000004"}}), 10, false,
         std::unexpected(Invalid::join)},
        {"no duration", ranges({{"1", "2"}}), std::nullopt, false, std::unexpected(Invalid::join)},
        {"no ranges", ranges({}), 10, false, std::unexpected(Invalid::join)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto kept = ClipSelection::keptRanges(c.input, c.duration, c.removing);
        EXPECT_EQ(kept, c.kept);
    }
}

// disjoint(k) gives k separate ranges from 2i+1 to 2i+1.5 seconds, so with 500 the last is 999 to
// 999.5, and with 499 removed the final gap runs from 997.5 to the 1000 s end.
TEST(ClipSelectionKeptRanges, FiveHundredRangesAtMost)
{
    auto disjoint = [](int count) {
        std::vector<Trim> list;
        for (int k = 0; k < count; ++k)
            list.push_back(Trim{std::to_string(2 * k + 1), std::to_string(2 * k + 1) + ".5"});
        return list;
    };
    auto kept = ClipSelection::keptRanges(disjoint(500), 1000, false);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->size(), 500u);
    EXPECT_EQ(kept->back(), (Trim{"999.000000", "999.500000"}));

    auto bad = disjoint(501);
    bad[0].start = "not a time"; // refused for the count before any range is read
    EXPECT_EQ(ClipSelection::keptRanges(bad, 2000, false), std::unexpected(Invalid::join));

    // Removing 499 ranges leaves 500 parts; 500 ranges leave 501, one too many.
    auto gaps = ClipSelection::keptRanges(disjoint(499), 1000, true);
    ASSERT_TRUE(gaps.has_value());
    EXPECT_EQ(gaps->size(), 500u);
    EXPECT_EQ(gaps->front(), (Trim{"0.000000", "1.000000"}));
    EXPECT_EQ(gaps->back(), (Trim{"997.500000", "1000.000000"}));
    EXPECT_EQ(ClipSelection::keptRanges(disjoint(500), 1000, true), std::unexpected(Invalid::join));
}

// The suffix is '-clip-', the index plus one padded to at least three digits, then '-' and a slug
// when any survives. The slug lower-cases, keeps characters that are plain ASCII letters or
// digits, turns each run of others into one hyphen, drops hyphens at the ends and then cuts to 48
// characters, so 47 a's and ' bbb' keep the hyphen at position 48. '!!!' adds nothing after the
// number, and index 999 widens to 1000.
TEST(ClipSelectionSuffix, Slugs)
{
    struct Case {
        std::string name;
        std::int64_t index;
        std::string suffix;
    };
    const Case cases[] = {
        {"Été à Paris!", 0, "-clip-001-t-paris"},
        {"", 0, "-clip-001"},
        {"!!!", 4, "-clip-005"},
        {"Intro", 499, "-clip-500-intro"},
        {"Intro", 999, "-clip-1000-intro"},
        // Lower-cased, İ is i with a combining dot: one character, and not a plain letter.
        {"İstanbul Trip", 1, "-clip-002-stanbul-trip"},
        // Decomposed accents give the slug their composed forms give.
        {"E\u0301te\u0301 a\u0300 Paris!", 0, "-clip-001-t-paris"},
        {"Cafe\u0301 Noir", 0, "-clip-001-caf-noir"},
        {"n\u0303o 2", 0, "-clip-001-o-2"},
        {"\u212Aelvin", 0, "-clip-001-kelvin"},
        {"Ünïcödé--Test__2", 0, "-clip-001-n-c-d-test-2"},
        {"Straße", 0, "-clip-001-stra-e"},
        {"Café \U0001F600 Tour", 0, "-clip-001-caf-tour"},
        {repeat("a", 47) + " bbb", 0, "-clip-001-" + repeat("a", 47) + "-"},
        {repeat("x", 60), 0, "-clip-001-" + repeat("x", 48)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built directly with an empty trim; only the name affects the suffix.
        ClipSelection clip{"ID", {}, c.name};
        EXPECT_EQ(clip.clipFileSuffix(c.index), c.suffix);
    }
}

// clipPreset takes the clip's trim texts as typed and appends the clip suffix to the base one;
// index 1 gives -clip-002. The last check rebuilds the expected preset from the base's id, name,
// options and extension, so any other field clipPreset changed would fail it.
TEST(ClipSelectionPreset, CarriesTrimAndSuffix)
{
    auto clip = ClipSelection::make("ID", "1:00", "1:30.5", "Été à Paris!");
    ASSERT_TRUE(clip.has_value());
    Preset base = Preset::mp4H264();
    Preset derived = clipPreset(*clip, base, 1);
    EXPECT_EQ(derived.options().trim, (Trim{"1:00", "1:30.5"}));
    EXPECT_EQ(derived.filenameSuffix(), "-h264_crf33-clip-002-t-paris");
    ConversionOptions expectedOptions = base.options();
    expectedOptions.trim = derived.options().trim;
    EXPECT_EQ(derived, Preset(base.id(), base.displayName(), expectedOptions, "-h264_crf33-clip-002-t-paris",
                              base.fileExtension()));
}

// 3,661,000,001 µs splits into 3661 s and a fraction of 000001. Every Invalid kind must survive
// message then invalidFromMessage, and only whole messages match, so dropping the final full stop
// yields no value.
TEST(ClipSelectionTexts, MicrosecondsAndMessages)
{
    EXPECT_EQ(ClipSelection::microsecondText(0), "0.000000");
    EXPECT_EQ(ClipSelection::microsecondText(1'500'000), "1.500000");
    EXPECT_EQ(ClipSelection::microsecondText(3'661'000'001), "3661.000001");
    for (auto invalid : {Invalid::time, Invalid::range, Invalid::name, Invalid::join, Invalid::chapters,
                         Invalid::duration, Invalid::interval, Invalid::syntax, Invalid::count})
        EXPECT_EQ(invalidFromMessage(message(invalid)), invalid);
    EXPECT_EQ(message(Invalid::count), "Choose between 1 and 500 clips.");
    EXPECT_FALSE(invalidFromMessage("Choose between 1 and 500 clips"));
}

} // namespace
} // namespace kestrova::engine
