/*
 * Exercises length-prefixed framing over connected Unix stream socket pairs: a four-byte
 * big-endian length, then JSON. readRequest reads the frame, and writeFrame writes one under a
 * payload limit the caller gives. The tests cover the exact size limits, byte-at-a-time arrival, a
 * peer that closes early, receive time-outs and the floor on socket time-outs. They also cover
 * strict request decoding, tolerant response decoding and encoding with sorted keys and omitted
 * optionals.
 */
#include "intake_handoff/intake_handoff_wire.h"

#include "kestrova_base/files/unique_fd.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cmath>
#include <thread>

namespace kestrova::handoff {
namespace {

using base::UniqueFd;

// Each end owns its descriptor, so a pair closes when it leaves scope, and resetting one end makes
// the peer see it go away.
struct SocketPair {
    UniqueFd reader;
    UniqueFd writer;
};

SocketPair makeSocketPair()
{
    int fds[2];
    // SOCK_CLOEXEC keeps the descriptors out of child processes. EXPECT is used here because
    // gtest's ASSERT macros only work in functions returning void.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::string header(std::uint32_t length)
{
    // Most significant byte first; each char cast keeps only the low eight bits of its shift. For
    // example, 4096 becomes 0x00 0x00 0x10 0x00.
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
            static_cast<char>(length)};
}

// A request whose JSON is exactly `size` bytes, padded in its preset identifier.
constexpr std::string_view kSmallRequest = R"({"presetID":"","fileCount":1,"files":["/a.mov"],"actionKind":"convert"})";

std::string requestOfSize(std::size_t size)
{
    std::string json(kSmallRequest);
    // find locates the empty presetID value followed by its comma, and +1 steps past the opening
    // quote, so the padding lands inside the string and the JSON stays valid. size must be at
    // least kSmallRequest's length.
    json.insert(json.find(R"("",)") + 1, std::string(size - json.size(), 'p'));
    return json;
}

// Whatever is waiting on the socket right now, without blocking.
std::string pending(int fd)
{
    std::string out;
    char buffer[8192];
    for (;;) {
        // MSG_DONTWAIT makes recv return -1 as soon as nothing is queued, and it returns 0 once
        // the peer has closed; either ends the loop with what was gathered.
        ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0)
            return out;
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

TEST(IntakeHandoffWire, ReadsTheLargestRequestAndRefusesLargerOrEmptyUnread)
{
    auto pair = makeSocketPair();
    // 524288 bytes is the largest request accepted. The writer runs on its own thread because a
    // frame this large can exceed the socket buffer, so writing blocks until the reader drains it.
    std::string json = requestOfSize(524288);
    ASSERT_EQ(json.size(), 524288u);
    std::thread writer([&] { EXPECT_TRUE(IntakeHandoffWire::writeFrame(json, 524288, pair.writer.get())); });
    auto request = IntakeHandoffWire::readRequest(pair.reader.get());
    writer.join();
    ASSERT_TRUE(request);
    // The preset identifier holds exactly the padding, which shows the whole payload was read and
    // decoded.
    EXPECT_EQ(request->presetID, std::string(524288 - kSmallRequest.size(), 'p'));
    EXPECT_EQ(request->files, std::vector<std::string>{"/a.mov"});

    // Headers declaring one byte over the limit, or zero bytes, are refused from the header alone;
    // the JSON after them stays queued on the socket.
    for (std::uint32_t length : {524289u, 0u}) {
        SCOPED_TRACE(length);
        auto refused = makeSocketPair();
        std::string bytes = header(length) + "{\"untouched\":1}";
        ASSERT_TRUE(IntakeHandoffWire::sendData(bytes, refused.writer.get()));
        EXPECT_FALSE(IntakeHandoffWire::readRequest(refused.reader.get()));
        EXPECT_EQ(pending(refused.reader.get()), "{\"untouched\":1}"); // the payload was never read
    }
}

TEST(IntakeHandoffWire, WritesAResponseOfTheLimitAndNothingOfMore)
{
    auto pair = makeSocketPair();
    std::string atLimit(4096, 'x');
    // A payload exactly at the limit goes out as its header followed by the body, with nothing
    // else.
    EXPECT_TRUE(IntakeHandoffWire::writeFrame(atLimit, 4096, pair.writer.get()));
    EXPECT_EQ(pending(pair.reader.get()), header(4096) + atLimit);

    // Payloads over the limit and empty payloads are refused before anything is sent, so the
    // reader finds the socket empty.
    EXPECT_FALSE(IntakeHandoffWire::writeFrame(std::string(4097, 'x'), 4096, pair.writer.get()));
    EXPECT_FALSE(IntakeHandoffWire::writeFrame("", 4096, pair.writer.get()));
    EXPECT_EQ(pending(pair.reader.get()), "");
}

TEST(IntakeHandoffWire, ReadsAFrameArrivingOneByteAtATime)
{
    auto pair = makeSocketPair();
    IntakeHandoffRequest sent{"mp4-h264", 2, {"/v/a.mov", "/v/b.mp4"}, "transcribe", "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9"};
    // The frame is built by hand from the encoded request so the writer thread can send it out one
    // byte at a time.
    std::string frame = header(static_cast<std::uint32_t>(encodeRequest(sent)->size())) + *encodeRequest(sent);
    std::thread writer([&] {
        for (char c : frame) {
            // One byte per call, with a yield between sends, makes readRequest assemble both the
            // header and the body from many short reads.
            ASSERT_TRUE(IntakeHandoffWire::sendAll(&c, 1, pair.writer.get()));
            std::this_thread::yield();
        }
    });
    auto received = IntakeHandoffWire::readRequest(pair.reader.get());
    writer.join();
    EXPECT_EQ(received, sent);
}

TEST(IntakeHandoffWire, APeerThatStopsEarlyOrStallsYieldsNothing)
{
    {
        auto pair = makeSocketPair();
        // The header promises ten bytes but only five follow before the writer closes, so the
        // reader hits end of stream in the middle of the body.
        IntakeHandoffWire::sendData(header(10) + "{\"pre", pair.writer.get());
        pair.writer.reset();
        EXPECT_FALSE(IntakeHandoffWire::readRequest(pair.reader.get()));
    }
    {
        auto pair = makeSocketPair();
        // With a 0.05 s receive time-out, a header with no body makes readRequest give up instead
        // of blocking indefinitely.
        IntakeHandoffWire::configureSocket(pair.reader.get(), 0.05);
        IntakeHandoffWire::sendData(header(10), pair.writer.get());
        EXPECT_FALSE(IntakeHandoffWire::readRequest(pair.reader.get())); // receive time-out
    }
    {
        auto pair = makeSocketPair();
        pair.reader.reset();
        // The test process survives this write, which means writeFrame keeps SIGPIPE from ending
        // the process when the peer is gone.
        EXPECT_FALSE(IntakeHandoffWire::writeFrame("{}", 4096, pair.writer.get())); // EPIPE, no signal
    }
}

TEST(IntakeHandoffWire, SocketTimeoutHasAFloor)
{
    struct Case {
        double seconds;
        long sec;
        long usec;
    };
    // Seconds split into tv_sec and tv_usec, for example 1.5 becomes 1 s and 500000 µs. Zero,
    // negative and NaN inputs all fall to the 10000 µs floor.
    const Case cases[] = {{12.0, 12, 0}, {0.35, 0, 350000}, {0, 0, 10000}, {-3, 0, 10000}, {NAN, 0, 10000}, {1.5, 1, 500000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        timeval interval = IntakeHandoffWire::socketTimeout(c.seconds);
        EXPECT_EQ(interval.tv_sec, c.sec);
        EXPECT_EQ(interval.tv_usec, c.usec);
    }
    auto pair = makeSocketPair();
    // Even a requested zero reaches the socket as the floor, read back here from the send
    // time-out.
    IntakeHandoffWire::configureSocket(pair.reader.get(), 0);
    timeval set{};
    socklen_t length = sizeof set;
    ASSERT_EQ(::getsockopt(pair.reader.get(), SOL_SOCKET, SO_SNDTIMEO, &set, &length), 0);
    // The kernel keeps the interval in scheduler ticks, so it may read back a little longer.
    EXPECT_EQ(set.tv_sec, 0);
    EXPECT_GE(set.tv_usec, 10000);
    EXPECT_LT(set.tv_usec, 20000);
}

TEST(HandoffMessages, DecodesRequestsStrictly)
{
    struct Case {
        const char* json;
        bool decodes;
        std::optional<std::string> requestID;
    };
    // Key order, unknown extra keys, a null requestID and an empty files array are all accepted.
    // So are a fileCount that differs from the files given and an actionKind outside the known
    // spellings. Missing or null required fields, wrong types and a fractional fileCount are
    // refused, as is one beyond the signed 64-bit range. Non-objects, truncated text and invalid
    // UTF-8 are refused too.
    const Case cases[] = {
        {R"({"presetID":"p","fileCount":1,"files":["/a"],"actionKind":"convert"})", true, std::nullopt},
        {R"({"presetID":"p","fileCount":1,"files":["/a"],"actionKind":"convert","requestID":null})", true, std::nullopt},
        {R"({"presetID":"p","fileCount":1,"files":[],"actionKind":"Convert","requestID":"x","extra":[1]})", true, "x"},
        {R"({"actionKind":"convert","files":["/a"],"fileCount":1,"presetID":"p"})", true, std::nullopt},
        {R"({"presetID":"p","fileCount":1,"actionKind":"convert"})", false, std::nullopt},
        {R"({"presetID":"p","fileCount":1,"files":null,"actionKind":"convert"})", false, std::nullopt},
        {R"({"presetID":null,"fileCount":1,"files":[],"actionKind":"convert"})", false, std::nullopt},
        {R"({"presetID":"p","fileCount":"1","files":[],"actionKind":"convert"})", false, std::nullopt},
        {R"({"presetID":"p","fileCount":1.5,"files":[],"actionKind":"convert"})", false, std::nullopt},
        {R"({"presetID":"p","fileCount":1,"files":"/a","actionKind":"convert"})", false, std::nullopt},
        {R"({"presetID":"p","fileCount":1,"files":[1],"actionKind":"convert"})", false, std::nullopt},
        {R"({"presetID":"p","fileCount":1,"files":[],"actionKind":true})", false, std::nullopt},
        {R"({"presetID":"p","fileCount":1,"files":[],"actionKind":"convert","requestID":7})", false, std::nullopt},
        {R"({"presetID":"p","fileCount":18446744073709551615,"files":[],"actionKind":"convert"})", false, std::nullopt},
        {R"([1,2])", false, std::nullopt},
        {R"({"presetID":"p")", false, std::nullopt},
        {"{\"presetID\":\"\xff\",\"fileCount\":1,\"files\":[],\"actionKind\":\"convert\"}", false, std::nullopt},
        // Eight levels are read; a ninth refuses the frame as malformed.
        {R"({"presetID":"p","fileCount":1,"files":[],"actionKind":"convert","x":[[[[[[[1]]]]]]]})", true, std::nullopt},
        {R"({"presetID":"p","fileCount":1,"files":[],"actionKind":"convert","x":[[[[[[[[1]]]]]]]]})", false,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto request = decodeRequest(c.json);
        ASSERT_EQ(request.has_value(), c.decodes);
        if (request) {
            EXPECT_EQ(request->requestID, c.requestID);
        }
    }
}

TEST(HandoffMessages, DecodesResponsesTolerantlyOfAbsence)
{
    struct Case {
        const char* json;
        std::optional<IntakeHandoffResponse> response;
    };
    // Every response field is optional: absent and null both leave it unset, and unknown keys are
    // ignored. A present field of the wrong type, or a top level that is not an object, refuses
    // the whole response.
    const Case cases[] = {
        {R"({})", IntakeHandoffResponse{}},
        {R"({"nonce":null,"delivered":null})", IntakeHandoffResponse{}},
        {R"({"nonce":"N","delivered":true,"other":0})", IntakeHandoffResponse{"N", true}},
        {R"({"delivered":false})", IntakeHandoffResponse{std::nullopt, false}},
        {R"({"delivered":"yes"})", std::nullopt},
        {R"({"nonce":5})", std::nullopt},
        {R"("text")", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(decodeResponse(c.json), c.response);
    }
}

TEST(HandoffMessages, EncodesOnlyPresentOptionalsAndRoundTrips)
{
    IntakeHandoffRequest request{"gif", 2, {"/b", "/a"}, "convert", std::nullopt};
    // Keys come out sorted and the absent requestID is left out, while files keep their given
    // order.
    EXPECT_EQ(*encodeRequest(request), R"({"actionKind":"convert","fileCount":2,"files":["/b","/a"],"presetID":"gif"})");
    EXPECT_EQ(decodeRequest(*encodeRequest(request)), request);
    IntakeHandoffRequest reordered = request;
    std::swap(reordered.files[0], reordered.files[1]);
    // Request equality depends on file order, so the round trip above also checks that decoding
    // keeps the order.
    EXPECT_NE(reordered, request);

    EXPECT_EQ(*encodeResponse({}), "{}");
    EXPECT_EQ(*encodeResponse({"N", true}), R"({"delivered":true,"nonce":"N"})");
    // Encoding returns an empty optional for a preset that is not valid UTF-8, rather than
    // emitting bad JSON.
    EXPECT_FALSE(encodeRequest({"\xc3", 1, {}, "convert", std::nullopt})); // not UTF-8
}

} // namespace
} // namespace kestrova::handoff
