/*
 * Tests KeyframeProbe on packet listings built here in ffprobe's JSON form, with no process run. A
 * Packet holds optional pts, duration and flags strings, and scan() turns a list of them into
 * {"packets":[...]}, leaving out every unset field. select() takes a listing, a timeline start, a
 * Direction, an optional media end and a time, and returns either a keyframe time relative to the
 * timeline start or a Failure. Later tests cover Scan::decodeStream on listings of every stream,
 * the ffprobe arguments, the hasTiming precondition and the failure messages.
 */
#include "converter_engine/keyframe_probe.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace kestrova::engine::KeyframeProbe {
namespace {

// Each field is optional so a case can leave its key out of the JSON entirely, which is not the
// same as an unreadable value.
struct Packet {
    std::optional<std::string> pts;
    std::optional<std::string> duration;
    std::optional<std::string> flags;
};

std::string scan(const std::vector<Packet>& packets)
{
    nlohmann::json list = nlohmann::json::array();
    for (const auto& p : packets) {
        nlohmann::json item = nlohmann::json::object();
        if (p.pts)
            item["pts_time"] = *p.pts;
        if (p.duration)
            item["duration_time"] = *p.duration;
        if (p.flags)
            item["flags"] = *p.flags;
        list.push_back(item);
    }
    return nlohmann::json{{"packets", list}}.dump();
}

// The classic locale keeps a decimal point whatever the host locale is. A precision of 17 prints
// enough digits for a time such as 50 + i * 0.04 to read back as the same double, not one rounded
// to the stream's default six digits.
std::string text(double value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(17);
    out << value;
    return out.str();
}

// Packets of one second from `from` to `to`, keyframes at the listed times.
std::vector<Packet> seconds(int from, int to, std::vector<int> keyframes)
{
    std::vector<Packet> packets;
    for (int t = from; t < to; ++t) {
        bool key = std::find(keyframes.begin(), keyframes.end(), t) != keyframes.end();
        packets.push_back({text(t), "1.000000", key ? "K__" : "___"});
    }
    return packets;
}

// Short names keep each table row on one line.
constexpr auto kPrevious = Direction::previous;
constexpr auto kNext = Direction::next;
constexpr auto kAtOrBefore = Direction::atOrBefore;
constexpr auto kAtOrAfter = Direction::atOrAfter;
constexpr auto kTiming = Failure::timing;
constexpr auto kMissing = Failure::missing;

struct Case {
    const char* name;
    std::vector<Packet> packets;
    double timelineStart;
    Direction direction;
    std::optional<double> mediaEnd;
    double time;
    // Either the keyframe time relative to the timeline start, or the Failure that select must
    // return.
    std::expected<double, Failure> answer;
};

// Concatenates two listings; a is taken by value so the copy itself is appended to and returned.
std::vector<Packet> operator+(std::vector<Packet> a, const std::vector<Packet>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// previous and next are strict, so a keyframe exactly at the time is skipped; atOrBefore and
// atOrAfter return it.
TEST(KeyframeSelection, Directions)
{
    const auto grid = seconds(0, 14, {0, 4, 8, 10, 12});
    // nearTen has a keyframe at 9.9999997 instead of 10, within the tolerance for "at 10".
    // atOrBefore and atOrAfter therefore return it, while previous and next look past it to 8 and
    // 12.
    const auto nearTen = seconds(0, 9, {0, 4, 8}) + std::vector<Packet>{{"9.9999997", "1", "K_"}}
        + seconds(11, 14, {12});
    const Case cases[] = {
        {"previous at a keyframe", grid, 0, kPrevious, std::nullopt, 10, 8},
        {"at or before at a keyframe", grid, 0, kAtOrBefore, std::nullopt, 10, 10},
        {"next at a keyframe", grid, 0, kNext, std::nullopt, 10, 12},
        {"at or after at a keyframe", grid, 0, kAtOrAfter, std::nullopt, 10, 10},
        {"at or before between keyframes", grid, 0, kAtOrBefore, std::nullopt, 7.5, 4},
        {"at or after between keyframes", grid, 0, kAtOrAfter, std::nullopt, 4.5, 8},
        {"within the tolerance, at or before", nearTen, 0, kAtOrBefore, std::nullopt, 10, 9.9999997},
        {"within the tolerance, at or after", nearTen, 0, kAtOrAfter, std::nullopt, 10, 9.9999997},
        {"within the tolerance is not previous", nearTen, 0, kPrevious, std::nullopt, 10, 8},
        {"within the tolerance is not next", nearTen, 0, kNext, std::nullopt, 10, 12},
        {"nothing after the last keyframe", grid, 0, kNext, std::nullopt, 12, std::unexpected(kMissing)},
        {"at or after without a media end", grid, 0, kAtOrAfter, std::nullopt, 12.5, std::unexpected(kMissing)},
        {"nothing before the first keyframe", seconds(3, 10, {5}), 0, kPrevious, std::nullopt, 5,
         std::unexpected(kMissing)},
        {"flags with D are not keyframes", seconds(0, 4, {0}) + std::vector<Packet>{{"4", "1", "KD"}}, 0, kAtOrBefore,
         std::nullopt, 4.5, 0},
        {"packets without flags are ignored", std::vector<Packet>{{"0", "1", "K"}, {"1", "1", std::nullopt}}, 0,
         kAtOrBefore, std::nullopt, 1.5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case goes through scan() as JSON text, so it also exercises parsing.
        EXPECT_EQ(select(scan(c.packets), c.timelineStart, c.direction, c.mediaEnd, c.time), c.answer);
    }
}

// The timeline start is subtracted from packet times. A keyframe a hair before it counts as 0, one
// well before it is dropped, and a keyframe at 2.4 with start 1.4 is answered as 1.0. A keyframe
// only counts if the listing's packets cover the time searched: seconds(0, 6) ends at 6, so
// nothing is proved up to 10. A packet at 9 lasting 1 ends exactly at 10 and is enough. Packets
// with N/A or infinite times do not extend coverage, so the listing reaches only 1, short of 2.
TEST(KeyframeSelection, TimelineStartAndScanCoverage)
{
    const std::vector<Packet> early{{"1.3", "0.1", "K"}, {"1.3999995", "0.5", "K"}, {"1.9", "0.5", "_"},
                                    {"2.4", "0.5", "K"}};
    const Case cases[] = {
        {"a keyframe just before the timeline start counts as 0", early, 1.4, kAtOrBefore, std::nullopt, 0.5, 0},
        {"one well before the timeline start is dropped", {{"1.3", "0.5", "K"}, {"1.9", "0.5", "_"}}, 1.4,
         kAtOrBefore, std::nullopt, 0.2, std::unexpected(kMissing)},
        {"relative to the timeline start", early, 1.4, kAtOrAfter, std::nullopt, 0.1, 2.4 - 1.4},
        {"backward scan ending before the time", seconds(0, 6, {0, 2, 4}), 0, kAtOrBefore, std::nullopt, 10,
         std::unexpected(kMissing)},
        {"a packet ending exactly at the time reaches it", seconds(0, 10, {0, 4}), 0, kPrevious, std::nullopt, 10,
         4},
        {"unreadable times are skipped for coverage",
         std::vector<Packet>{{"0", "1", "K"}, {"N/A", "1", "_"}, {"5", "inf", "_"}, {"1", "N/A", "_"}}, 0,
         kAtOrBefore, std::nullopt, 2, std::unexpected(kMissing)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(select(scan(c.packets), c.timelineStart, c.direction, c.mediaEnd, c.time), c.answer);
    }
}

// 250 packets of 0.04 s from 50 end at 59.96 + 0.04 = 60, matching the media end of 60, so
// atOrAfter may answer with the media end when no keyframe follows the time. This is refused if
// the last packet ends short of it (59.98), if any packet lacks a usable duration (0 gives
// timing), or if the listing filled the scan's packet count and may have been cut off. A discarded
// _D packet is ignored. Media end is only used by atOrAfter, and must be finite and not before the
// time.
TEST(KeyframeSelection, EndOfStream)
{
    // A 60 s stream of 0.04 s packets from 50 s on, one keyframe at 50.
    std::vector<Packet> tail;
    for (int i = 0; i < 250; ++i)
        tail.push_back({text(50 + i * 0.04), "0.040000", i == 0 ? "K_" : "__"});
    auto shortLast = tail;
    shortLast.back().duration = "0.020000";
    auto badPacket = tail;
    badPacket[100].duration = "0";
    auto discarded = tail;
    discarded.push_back({"60.5", "0", "_D"});
    // 10,000 packets whose last one ends at 60, yet a listing that long may have been cut at the
    // scan's limit, so it proves nothing about the end.
    std::vector<Packet> full(10'000, Packet{"59.0", "0.04", "__"});
    full.back() = {"59.96", "0.04", "__"};

    const Case cases[] = {
        {"the stream ends at the media end", tail, 0, kAtOrAfter, 60, 60, 60},
        {"the stream ends short of the media end", shortLast, 0, kAtOrAfter, 60, 60, std::unexpected(kMissing)},
        {"a full scan may have stopped early", full, 0, kAtOrAfter, 60, 60, std::unexpected(kMissing)},
        {"no keyframe after the time falls back to the end", tail, 0, kAtOrAfter, 60, 55, 60},
        {"a keyframe after the time wins before the end", tail, 0, kAtOrAfter, 60, 49, 50},
        {"a packet without a duration breaks the proof", badPacket, 0, kAtOrAfter, 60, 60,
         std::unexpected(kTiming)},
        {"discarded packets are left out", discarded, 0, kAtOrAfter, 60, 60, 60},
        {"media end before the time", tail, 0, kAtOrAfter, 55, 58, std::unexpected(kMissing)},
        {"media end not finite", tail, 0, kAtOrAfter, std::numeric_limits<double>::infinity(), 58,
         std::unexpected(kMissing)},
        {"next never uses the media end", tail, 0, kNext, 60, 55, std::unexpected(kMissing)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(select(scan(c.packets), c.timelineStart, c.direction, c.mediaEnd, c.time), c.answer);
    }
}

// Malformed JSON, flags that are not a string, and a keyframe with a missing or unreadable time
// are timing failures. A plain packet with no flags, as in the earlier table, is only skipped.
// 10,000 packets is still read; 10,001 is more than one scan returns, so the listing is refused.
TEST(KeyframeSelection, UnreadableScansAreTimingFailures)
{
    const auto good = seconds(0, 5, {0});
    std::vector<Packet> tooMany(10'001, Packet{"1", "1", "K"});
    std::vector<Packet> limit(10'000, Packet{"1", "1", "K"});
    struct TextCase {
        const char* name;
        std::string json;
        std::expected<double, Failure> answer;
    };
    const TextCase cases[] = {
        {"no packets key", "{}", std::unexpected(kTiming)},
        {"packets null", R"({"packets":null})", std::unexpected(kTiming)},
        {"not json", "packets", std::unexpected(kTiming)},
        {"flags of another type", R"({"packets":[{"pts_time":"0","flags":1}]})", std::unexpected(kTiming)},
        {"a keyframe without a time", R"({"packets":[{"pts_time":"0","duration_time":"1","flags":"K"},{"flags":"K"}]})",
         std::unexpected(kTiming)},
        {"a keyframe with an unreadable time", R"({"packets":[{"pts_time":"0","duration_time":"1","flags":"K"},{"pts_time":"x","flags":"K"}]})",
         std::unexpected(kTiming)},
        {"more packets than the scan reads", scan(tooMany), std::unexpected(kTiming)},
        {"exactly the scan's packets", scan(limit), 1},
        {"a good scan", scan(good), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each text case is an atOrBefore search at 1 with no media end, so a good listing returns
        // a keyframe at or before 1.
        EXPECT_EQ(select(c.json, 0, kAtOrBefore, std::nullopt, 1), c.answer);
    }
    const double nan = std::nan("");
    // A NaN timeline start or a negative time is refused as a timing failure before any keyframe
    // is looked at.
    EXPECT_EQ(select(scan(good), nan, kAtOrBefore, std::nullopt, 1), std::unexpected(kTiming));
    EXPECT_EQ(select(scan(good), 0, kAtOrBefore, std::nullopt, -1), std::unexpected(kTiming));
}

// A listing of every stream: each packet of `streams` in order, named by its stream.
nlohmann::ordered_json everyStreamListing(const std::vector<std::pair<int, Packet>>& streams)
{
    nlohmann::ordered_json listing = nlohmann::ordered_json::object();
    auto& list = listing["packets"] = nlohmann::ordered_json::array();
    list.get_ref<nlohmann::ordered_json::array_t&>().reserve(streams.size());
    for (const auto& [stream, p] : streams) {
        auto& item = list.emplace_back(nlohmann::ordered_json::value_t::object);
        item["stream_index"] = stream;
        item["pts_time"] = *p.pts;
        item["duration_time"] = *p.duration;
        item["flags"] = *p.flags;
    }
    return listing;
}

// Video packets of 0.04 s from `from` (keyframe every second), each followed by `others` packets
// of stream 1, until `videoPackets` video packets.
std::vector<std::pair<int, Packet>> videoBesideOthers(double from, std::size_t videoPackets, std::size_t others)
{
    std::vector<std::pair<int, Packet>> packets;
    for (std::size_t i = 0; i < videoPackets; ++i) {
        packets.push_back({0, {text(from + static_cast<double>(i) * 0.04), "0.040000", i % 25 == 0 ? "K_" : "__"}});
        for (std::size_t j = 0; j < others; ++j)
            packets.push_back({1, {text(from + static_cast<double>(i) * 0.04), "0.020000", "K_"}});
    }
    return packets;
}

// Keeps the first limit packets of one stream, which is what a listing of that stream alone, cut
// at the same count, would hold.
std::vector<Packet> packetsOfStream(const std::vector<std::pair<int, Packet>>& packets, int stream, std::size_t limit)
{
    std::vector<Packet> kept;
    for (const auto& [index, p] : packets) {
        if (index == stream && kept.size() < limit)
            kept.push_back(p);
    }
    return kept;
}

// The video of a listing of every stream answers every search as a listing of the video alone
// from the same start would: the same first kPacketLimit packets, and no proof of the stream's
// end when the listing of every stream stopped at its own limit.
TEST(KeyframeSelection, TheVideoOfAListingOfEveryStream)
{
    // 10 s of video and audio from 50 s; the media ends at 60 s.
    const auto whole = videoBesideOthers(50, 250, 2);
    // Video past the video listing's limit: the keyframe right after the limit is not seen.
    const auto longVideo = videoBesideOthers(0, kPacketLimit + 30, 0);
    // One packet short of the limit of a listing of every stream, the video ending at 60 s in it.
    auto belowLimit = whole;
    // Pads whole with stream-1 packets up to one entry short of the combined limit; the video
    // inside still ends at 60.
    belowLimit.resize(kCombinedPacketLimit - 1, {1, {"61", "0.02", "K_"}});
    struct Search {
        Direction direction;
        std::optional<double> mediaEnd;
        double time;
    };
    const Search searches[] = {{kAtOrBefore, 60, 55.5}, {kAtOrAfter, 60, 55.5},        {kPrevious, 60, 51},
                               {kNext, 60, 58.9},       {kAtOrAfter, 60, 59.5},        {kAtOrAfter, 60, 60},
                               {kAtOrAfter, 60, 399.99}, {kAtOrAfter, std::nullopt, 399.99}, {kAtOrBefore, 60, 400.1}};
    struct ListingCase {
        const char* name;
        const std::vector<std::pair<int, Packet>>& packets;
        std::expected<double, Failure> atMediaEnd;
    };
    const ListingCase cases[] = {
        {"video and audio", whole, 60},
        {"video past the limit", longVideo, std::unexpected(kMissing)},
        {"one packet short of the limit of every stream", belowLimit, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Picks stream 0 out of the combined listing; it must answer each search exactly as alone,
        // the same video decoded from its own listing, does.
        auto video = Scan::decodeStream(everyStreamListing(c.packets), 0);
        ASSERT_TRUE(video);
        EXPECT_EQ(video->select(0, kAtOrAfter, 60, 60), c.atMediaEnd);
        auto alone = Scan::decode(scan(packetsOfStream(c.packets, 0, kPacketLimit)));
        ASSERT_TRUE(alone);
        for (const auto& [direction, mediaEnd, time] : searches) {
            SCOPED_TRACE(time);
            EXPECT_EQ(video->select(0, direction, mediaEnd, time), alone->select(0, direction, mediaEnd, time));
        }
    }

    // At its own limit the listing of every stream may have stopped before the video did; past it,
    // it is not such a listing.
    auto listing = everyStreamListing(belowLimit);
    // One more entry brings the listing to exactly kCombinedPacketLimit, so it may have stopped
    // early, and the media-end answer is lost. A second entry goes past the limit, and
    // decodeStream refuses the listing.
    listing["packets"].push_back(listing["packets"].back());
    EXPECT_EQ(Scan::decodeStream(listing, 0)->select(0, kAtOrAfter, 60, 60), std::unexpected(kMissing));
    listing["packets"].push_back(listing["packets"].back());
    EXPECT_FALSE(Scan::decodeStream(listing, 0));

    // What is not a listing of every stream.
    auto unnamed = everyStreamListing(whole);
    // An entry with no stream_index, or one given as a string, a bare object and a bare array are
    // each refused as a listing of every stream.
    unnamed["packets"][3].erase("stream_index");
    auto namedByText = everyStreamListing(whole);
    namedByText["packets"][0]["stream_index"] = "0";
    for (const auto& bad : {unnamed, namedByText, nlohmann::ordered_json::object(), nlohmann::ordered_json::array()})
        EXPECT_FALSE(Scan::decodeStream(bad, 0)) << bad.dump().substr(0, 80);
    // A stream without packets in the listing has nothing to answer with.
    EXPECT_EQ(Scan::decodeStream(everyStreamListing(whole), 2)->select(0, kAtOrBefore, 60, 55),
              std::unexpected(kMissing));
}

// The -read_intervals value is the absolute start of the read window, followed by %+#10000 for
// 10,000 packets. For next, 2 plus a timeline start of 1.4 gives 3.400000.
TEST(KeyframeProbeArguments, WindowAndInterval)
{
    EXPECT_EQ(arguments("/m/in.mp4", 1.4, kNext, 2),
              (std::vector<std::string>{"-v", "error", "-select_streams", "V:0", "-read_intervals",
                                        "3.400000%+#10000", "-show_packets", "-show_entries",
                                        "packet=pts_time,duration_time,flags", "-of", "json", "-protocol_whitelist",
                                        "file,pipe", "/m/in.mp4"}));
    struct Case {
        Direction direction;
        double timelineStart;
        double time;
        const char* interval;
    };
    // previous and atOrBefore start 30 s before the absolute time: 100 gives 70, 0.5 + 45.25 gives
    // 15.75, and 12 would give a negative start, which is printed as 0. atOrAfter starts at the
    // time itself, printed to six decimals and left negative with a negative timeline start.
    const Case cases[] = {
        {kPrevious, 0, 12, "0.000000%+#10000"},
        {kPrevious, 0, 100, "70.000000%+#10000"},
        {kAtOrBefore, 0.5, 45.25, "15.750000%+#10000"},
        {kAtOrAfter, 0, 7.1234567, "7.123457%+#10000"},
        {kAtOrAfter, -0.021333, 0, "-0.021333%+#10000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval);
        EXPECT_EQ(arguments("/m/in.mp4", c.timelineStart, c.direction, c.time)[5], c.interval);
    }
}

TEST(KeyframeProbeArguments, TimingPrecondition)
{
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(hasTiming(0.0, 0.0));
    EXPECT_TRUE(hasTiming(1.4, -0.0));
    EXPECT_FALSE(hasTiming(std::nullopt, 1));
    EXPECT_FALSE(hasTiming(inf, 1));
    EXPECT_FALSE(hasTiming(0.0, -0.001));
    EXPECT_FALSE(hasTiming(0.0, std::nan("")));
    EXPECT_FALSE(hasTiming(1e308, 1e308));
}

// Each Failure's message maps back to the same Failure, and the match is case-sensitive.
TEST(KeyframeProbeFailure, MessagesRoundTripExactly)
{
    for (auto failure : {Failure::timing, Failure::missing, Failure::cancelled})
        EXPECT_EQ(failureFromMessage(message(failure)), failure);
    EXPECT_EQ(message(Failure::cancelled), "Keyframe search cancelled.");
    EXPECT_FALSE(failureFromMessage("keyframe search cancelled."));
}

} // namespace
} // namespace kestrova::engine::KeyframeProbe
