// Audio inputs leaving a private PulseAudio server: remapped sources of a null sink's monitor
// stand in for microphones, loaded and unloaded with pactl.
#include "Kestrova/recording/capture/pulse_audio_capture.h"
#include "tests/Kestrova/recording/monitors/monitors_test_support.h"
#include "tests/support/background_child.h"
#include "tests/support/private_sound_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace kestrova::app {
namespace {

using test::waitFor;

class AudioInputRemovalWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pulse = std::make_unique<test::PrivateSoundServer>(folder.path());
        server = pulse->server();
        environment = pulse->environment();
        // Ready once it answers.
        ASSERT_TRUE(test::waitUntil([&] { return listPulseMicrophones(server).has_value(); })) << pulse->output();
        events = makeLinuxRecordingSystemEvents({.soundServer = server, .logger = log.logger()});
    }

    // Loads a module; its index.
    std::string load(const std::vector<std::string>& module)
    {
        std::vector<std::string> arguments{"-s", server, "load-module"};
        arguments.insert(arguments.end(), module.begin(), module.end());
        const auto index = test::runTool("/usr/bin/pactl", arguments, environment);
        return index ? index->substr(0, index->find('\n')) : std::string();
    }

    std::string loadMicrophone(const std::string& name)
    {
        return load({"module-remap-source", "master=speakers.monitor", "source_name=" + name});
    }

    void unload(const std::string& index) { test::runTool("/usr/bin/pactl", {"-s", server, "unload-module", index}, environment); }

    test::TempDir folder;
    std::string server;
    base::ProcessRunner::Environment environment;
    std::unique_ptr<test::PrivateSoundServer> pulse;
    test::WatchLog log;
    std::unique_ptr<RecordingSystemEvents> events;
};

TEST_F(AudioInputRemovalWatchTest, AnInputLeavingIsReportedByItsNameAndMonitorsAreNot)
{
    const std::string microphone = loadMicrophone("fixture_mic");
    std::vector<std::string> removed;
    bool onGui = true;
    auto handle = events->watchMicrophoneRemoval([&](const std::string& uniqueID) {
        removed.push_back(uniqueID);
        onGui = onGui && test::onGuiThread();
    });
    ASSERT_TRUE(waitFor([&] { return log.contains("watching audio inputs"); })) << log.text();

    // An input that came after the watch began is known by its name too.
    const std::string late = loadMicrophone("late_mic");
    // A sink's monitor is no input: its sink going away reports nothing.
    const std::string otherSink = load({"module-null-sink", "sink_name=other"});
    unload(otherSink);
    unload(late);
    unload(microphone);
    // The server's events come in order: the last one in means the others were judged.
    ASSERT_TRUE(waitFor([&] { return removed.size() >= 2; })) << log.text();
    EXPECT_EQ(removed, (std::vector<std::string>{"late_mic", "fixture_mic"}));
    EXPECT_TRUE(onGui);
}

TEST_F(AudioInputRemovalWatchTest, AReleasedWatchHearsNothingMore)
{
    const std::string first = loadMicrophone("first_mic");
    const std::string second = loadMicrophone("second_mic");
    std::vector<std::string> selfReleasing;
    std::vector<std::string> kept;
    RecordingSystemEvents::Handle releasing;
    releasing = events->watchMicrophoneRemoval([&](const std::string& uniqueID) {
        selfReleasing.push_back(uniqueID);
        releasing.reset();
    });
    auto witness = events->watchMicrophoneRemoval([&](const std::string& uniqueID) { kept.push_back(uniqueID); });
    ASSERT_TRUE(waitFor([&] { return log.count("watching audio inputs") == 2; })) << log.text();
    unload(first);
    unload(second);
    ASSERT_TRUE(waitFor([&] { return kept.size() == 2; })) << log.text();
    EXPECT_EQ(selfReleasing, std::vector<std::string>{"first_mic"});
    EXPECT_FALSE(releasing);

    // Destroying the events object ends the watches it made; their handles stay harmless.
    events.reset();
    unload(load({"module-remap-source", "master=speakers.monitor", "source_name=after_mic"}));
    QCoreApplication::processEvents();
    EXPECT_EQ(kept.size(), 2u);
}

TEST(AudioInputRemovalWatchWithoutServer, AMissingServerLeavesTheWatchSilent)
{
    test::TempDir folder;
    test::WatchLog log;
    auto events = makeLinuxRecordingSystemEvents(
        {.soundServer = "unix:" + (folder.path() / "nobody").string(), .logger = log.logger()});
    int calls = 0;
    auto handle = events->watchMicrophoneRemoval([&](const std::string&) { ++calls; });
    EXPECT_TRUE(handle);
    ASSERT_TRUE(waitFor([&] { return log.contains("audio input removal is not watched"); })) << log.text();
    handle.reset();
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace kestrova::app
