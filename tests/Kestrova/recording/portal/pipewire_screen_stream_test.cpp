// The screen stream's PipeWire half against a real PipeWire and WirePlumber: a video source of
// known colours stands where the portal's screen stream would be. Runs inside
// tests/support/wayland_host/with_wayland_host.sh; elsewhere it skips.
#include "Kestrova/recording/portal/pipewire_screen_stream.h"
#include "Kestrova/recording/portal/portal_texts.h"
#include "tests/support/background_child.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <mutex>

namespace kestrova::app {
namespace {

// The two RRGGBB colours the source child is started with; the checks below expect kLeft on the
// left half of every picture and kRight on the right half.
constexpr const char* kLeft = "2a7fd4";
constexpr const char* kRight = "e0a030";

// A connection of our own to the session's PipeWire, as OpenPipeWireRemote hands one over.
base::UniqueFd connectToPipeWire()
{
    // Without XDG_RUNTIME_DIR no socket path can be built, so an empty fd is returned and the
    // first test's ASSERT_TRUE(c.remote) stops there.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime) return {};
    base::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path is XDG_RUNTIME_DIR/pipewire-0; snprintf truncates a runtime path too long for
    // sun_path instead of writing past it.
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s/pipewire-0", runtime);
    // Any connect failure, including one after a failed socket(), yields an empty fd; on success
    // the caller owns the connected socket.
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return {};
    return fd;
}

// The delegate's callbacks and the test thread's polling both touch these vectors, so every access
// goes through mutex.
struct Frames {
    std::mutex mutex;
    std::vector<SampleBuffer> buffers;
    std::vector<std::string> errors;
    std::vector<PipeWireScreenStream::StopReason> reasons;

    // Both lambdas capture this, so Frames must outlive the stream; each test declares Frames
    // before the stream, so the stream is destroyed first.
    PipeWireScreenStream::Delegate delegate()
    {
        return {[this](const SampleBuffer& b) {
                    std::lock_guard lock(mutex);
                    buffers.push_back(b);
                },
                [this](PipeWireScreenStream::StopReason reason, const std::string& e) {
                    std::lock_guard lock(mutex);
                    reasons.push_back(reason);
                    errors.push_back(e);
                }};
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return buffers.size();
    }
    // Needs at least one buffer, since back() on an empty vector is undefined; the tests call it
    // only after waiting for a count of one or more.
    SampleBuffer last()
    {
        std::lock_guard lock(mutex);
        return buffers.back();
    }
};

// The BGRA pixel at (x, y) as RRGGBB.
std::string colourAt(const VideoImage& image, int x, int y)
{
    // Row y starts y × stride bytes in and each BGRA pixel takes 4 bytes; with a stride of 1280,
    // (40, 90) is at 90 × 1280 + 160 = 115360.
    const std::uint8_t* p = image.bgra.data() + static_cast<std::size_t>(y) * image.stride + static_cast<std::size_t>(x) * 4;
    char text[7];
    // BGRA keeps blue first, so bytes 2, 1, 0 give red, green, blue; seven chars hold six hex
    // digits and the terminator.
    std::snprintf(text, sizeof(text), "%02x%02x%02x", p[2], p[1], p[0]);
    return text;
}

class PipeWireHost : public testing::Test {
protected:
    void SetUp() override
    {
        const char* host = std::getenv("KESTROVA_WAYLAND_HOST");
        // Skips unless the host script has set KESTROVA_WAYLAND_HOST to 1, since the source needs
        // its PipeWire and WirePlumber.
        if (!host || std::string(host) != "1") GTEST_SKIP() << "runs inside tests/support/wayland_host/with_wayland_host.sh";
        m_source = std::make_unique<test::BackgroundChild>(KESTROVA_TEST_PIPEWIRE_SOURCE, std::vector<std::string>{kLeft, kRight});
        const auto node = m_source->waitForLine("node ");
        ASSERT_TRUE(node) << m_source->output();
        // The source prints its node id after "node "; stoul throws on text that is not a number,
        // which fails SetUp.
        m_node = static_cast<std::uint32_t>(std::stoul(*node));
    }

    PipeWireScreenStream::Configuration configuration()
    {
        PipeWireScreenStream::Configuration c;
        // Each call opens a fresh connection, so each stream gets a remote of its own.
        c.remote = connectToPipeWire();
        c.nodeID = m_node;
        c.logicalWidth = 640;
        c.logicalHeight = 360;
        // At 10 frames per second each buffer lasts 1/10 s, which the first test checks as the
        // duration.
        c.framesPerSecond = 10;
        return c;
    }

    std::unique_ptr<test::BackgroundChild> m_source;
    std::uint32_t m_node = 0;
};

TEST_F(PipeWireHost, TheWholePictureIsScaledToTheOutputSize)
{
    auto c = configuration();
    ASSERT_TRUE(c.remote);
    // Half the 640 × 360 logical size in each direction, so the whole picture is scaled down, not
    // cropped, and both halves stay visible.
    c.outputWidth = 320;
    c.outputHeight = 180;
    Frames frames;
    auto stream = PipeWireScreenStream::make(std::move(c), frames.delegate());
    ASSERT_TRUE(stream) << stream.error();
    (*stream)->start();
    // Three frames give at least two neighbouring pairs for the presentation-time check below.
    ASSERT_TRUE(test::waitUntil([&] { return frames.count() >= 3; }));
    (*stream)->stop();
    const SampleBuffer last = frames.last();
    ASSERT_TRUE(last.image);
    EXPECT_EQ(last.frameStatus, kFrameStatusComplete);
    EXPECT_EQ(last.duration, MediaTime::make(1, 10));
    ASSERT_EQ(last.image->width, 320);
    ASSERT_EQ(last.image->height, 180);
    // x 40 and x 280 lie well inside the two halves of the 320-wide frame, away from the blended
    // edge at 160.
    EXPECT_EQ(colourAt(*last.image, 40, 90), kLeft);
    EXPECT_EQ(colourAt(*last.image, 280, 90), kRight);
    std::lock_guard lock(frames.mutex);
    EXPECT_TRUE(frames.errors.empty());
    // Presentation times must rise strictly from each buffer to the next.
    for (std::size_t i = 1; i < frames.buffers.size(); ++i)
        EXPECT_LT(frames.buffers[i - 1].presentationTime.seconds(), frames.buffers[i].presentationTime.seconds());
}

TEST_F(PipeWireHost, AnAreaIsCutOutOfThePicture)
{
    auto c = configuration();
    c.area = RecordingRect{300, 40, 200, 120};
    Frames frames;
    auto stream = PipeWireScreenStream::make(std::move(c), frames.delegate());
    ASSERT_TRUE(stream) << stream.error();
    (*stream)->start();
    ASSERT_TRUE(test::waitUntil([&] { return frames.count() >= 2; }));
    (*stream)->stop();
    const SampleBuffer last = frames.last();
    ASSERT_TRUE(last.image);
    // With no output size set, the picture comes out at the area's own 200 × 120.
    ASSERT_EQ(last.image->width, 200);
    ASSERT_EQ(last.image->height, 120);
    // The area starts 20 points left of the middle.
    EXPECT_EQ(colourAt(*last.image, 0, 0), kLeft);
    // Columns 19 and 20 are the last left and first right pixels; rows 0 and 119 cover the top and
    // bottom.
    EXPECT_EQ(colourAt(*last.image, 19, 119), kLeft);
    EXPECT_EQ(colourAt(*last.image, 20, 0), kRight);
    EXPECT_EQ(colourAt(*last.image, 199, 119), kRight);
}

TEST_F(PipeWireHost, TheSourceGoingAwayIsReportedOnce)
{
    Frames frames;
    auto stream = PipeWireScreenStream::make(configuration(), frames.delegate());
    ASSERT_TRUE(stream) << stream.error();
    (*stream)->start();
    ASSERT_TRUE(test::waitUntil([&] { return frames.count() >= 1; }));
    // Destroying the child removes the source node mid-stream.
    m_source.reset();
    ASSERT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(frames.mutex);
        return !frames.errors.empty();
    }));
    (*stream)->stop();
    std::lock_guard lock(frames.mutex);
    // One entry in each vector shows the end was reported exactly once, as sharingEnded with the
    // portal's text.
    EXPECT_EQ(frames.errors, std::vector<std::string>{std::string(portal_texts::kSharingEnded)});
    EXPECT_EQ(frames.reasons, std::vector{PipeWireScreenStream::StopReason::sharingEnded});
}

} // namespace
} // namespace kestrova::app
