/*
 * Tests HardwareEncoderProbe, which takes an ffmpeg path, a folder of device nodes and a time
 * bound in seconds, tries the folder's renderD nodes in order and reports whether one encodes, and
 * which one. It runs at most once: later start or wait calls reuse the known result, which
 * runCount checks. The fake ffmpeg scripts append the node they were given to a calls file, so
 * tests can see which nodes were tried and in what order. Cases cover a missing folder, a node
 * ffmpeg cannot open, a hang cut at the bound, and destruction during a run.
 */
#include "converter_engine/hardware_encoder_probe.h"

#include "tests/support/child_process_test.h"
#include "tests/support/fake_tool.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <future>

namespace kestrova::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class HardwareEncoderProbeTest : public test::ChildProcessTest {
protected:
    // A stand-in ffmpeg that logs its device and behaves as `script` says.
    fs::path fakeFfmpeg(const std::string& script)
    {
        auto path = dir / "ffmpeg";
        // The script logs its fifth argument, which is the node: probeArguments puts -hide_banner,
        // -v, error and -vaapi_device before it.
        test::writeFile(path, "#!/bin/sh\necho \"$5\" >> '" + (dir / "calls").string() + "'\n" + script);
        // Replacing the permissions with owner_all makes the script executable for the test user.
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    // Creates the dri folder if needed and returns it, so it can be called again for each path
    // built under it.
    fs::path devices()
    {
        fs::create_directories(dir / "dri");
        return dir / "dri";
    }
    // An empty string means ffmpeg was never run; this avoids reading a file that does not exist.
    std::string calls() { return fs::exists(dir / "calls") ? test::readFile(dir / "calls") : ""; }

    test::TempDir dir;
};

// With no device folder the probe answers false without running ffmpeg, well within its 10 s
// bound.
TEST_F(HardwareEncoderProbeTest, NoRenderNodeMeansUnavailableAndRunsOnce)
{
    // Debian's ffmpeg on a machine without /dev/dri (a missing folder here, whatever the host has).
    HardwareEncoderProbe probe({test::helpersDir() / "ffmpeg", dir / "no-dri", 10});
    std::promise<bool> done;
    auto start = Clock::now();
    probe.start([&](bool available) { done.set_value(available); });
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(future.get());
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_EQ(probe.result(), false);
    EXPECT_EQ(probe.renderNode(), std::nullopt);

    bool again = true;
    probe.start([&](bool available) { again = available; }); // known: called right away
    EXPECT_FALSE(again);
    EXPECT_FALSE(probe.wait());
    // Neither the second start nor wait ran the probe again.
    EXPECT_EQ(probe.runCount(), 1);
}

TEST_F(HardwareEncoderProbeTest, RealFfmpegOnAFakeNodeFails)
{
    // Not a DRM device, so Debian's ffmpeg cannot open it.
    test::writeFile(devices() / "renderD128", "");
    HardwareEncoderProbe probe({test::helpersDir() / "ffmpeg", devices(), 10});
    // wait alone runs the probe and returns its result; start is not needed first.
    EXPECT_FALSE(probe.wait());
    EXPECT_EQ(probe.renderNode(), std::nullopt);
}

TEST_F(HardwareEncoderProbeTest, TriesNodesInOrderUntilOneWorks)
{
    for (const char* node : {"renderD128", "renderD130", "renderD131", "card0"})
        test::writeFile(devices() / node, "");
    // Exits 0 only for a path ending in renderD130: renderD128 fails, renderD130 succeeds, and
    // renderD131 is never tried.
    auto ffmpeg = fakeFfmpeg("case \"$5\" in *renderD130) exit 0;; *) exit 1;; esac\n");
    HardwareEncoderProbe probe({ffmpeg, devices(), 10});
    EXPECT_EQ(probe.renderNode(), std::nullopt) << "not known before the probe has run";
    EXPECT_TRUE(probe.wait());
    EXPECT_EQ(probe.renderNode(), devices() / "renderD130") << "the node that worked, for the encode";
    // Exactly two calls: card0 is not a render node and is skipped, and nothing is tried after the
    // first success.
    EXPECT_EQ(calls(), (devices() / "renderD128").string() + "\n" + (devices() / "renderD130").string() + "\n");
    EXPECT_TRUE(probe.wait());
    EXPECT_EQ(probe.runCount(), 1);
}

TEST_F(HardwareEncoderProbeTest, HangingProbeIsCutAtItsBound)
{
    test::writeFile(devices() / "renderD128", "");
    test::writeFile(devices() / "renderD129", "");
    auto ffmpeg = fakeFfmpeg(test::fakeToolCommand(test::FakeToolMode::hang));
    // A 0.4 s bound covers the whole probe, not each node: once the first node hangs past it, the
    // probe gives up.
    HardwareEncoderProbe probe({ffmpeg, devices(), 0.4});
    auto start = Clock::now();
    EXPECT_FALSE(probe.wait());
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_EQ(calls(), (devices() / "renderD128").string() + "\n") << "no time left for the second node";
}

TEST_F(HardwareEncoderProbeTest, DestroyingStopsAProbeInFlight)
{
    test::writeFile(devices() / "renderD128", "");
    auto ffmpeg = fakeFfmpeg(test::fakeToolCommand(test::FakeToolMode::hang));
    auto start = Clock::now();
    {
        HardwareEncoderProbe probe({ffmpeg, devices(), 10});
        probe.start();
        // Waits until the script has logged its node, so ffmpeg is running when the probe goes out
        // of scope.
        test::waitUntil([&] { return !calls().empty(); }, 5s);
    }
    // Well below the 10 s bound, so the destructor stopped the running ffmpeg instead of waiting
    // for it.
    EXPECT_LT(Clock::now() - start, 5s);
}

TEST(HardwareEncoderProbeArguments, EncodeThreeFramesOnTheNode)
{
    auto args = HardwareEncoderProbe::probeArguments("/dev/dri/renderD128");
    std::string joined;
    for (const auto& a : args)
        joined += a + " ";
    // The trailing space comes from the join loop, not from the arguments.
    EXPECT_EQ(joined, "-hide_banner -v error -vaapi_device /dev/dri/renderD128 -f lavfi -i "
                      "testsrc2=s=256x144:r=30:d=0.2 -vf format=nv12,hwupload -c:v h264_vaapi -rc_mode CQP "
                      "-qp 26 -frames:v 3 -f null - ");
}

} // namespace
} // namespace kestrova::engine
