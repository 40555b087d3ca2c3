// Audio capture against a private PulseAudio server: a null sink as the speakers and a
// remapped source of its monitor as the microphone; players are ffmpeg processes.
#include "Kestrova/recording/capture/pulse_audio_capture.h"
#include "Kestrova/recording/capture/x11_screen_stream.h"
#include "Kestrova/recording/writer/recording_audio_meter.h"
#include "tests/support/background_child.h"
#include "tests/support/private_sound_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>

namespace kestrova::app {
namespace {

class PulseAudioCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pulse = std::make_unique<test::PrivateSoundServer>(
            folder.path(), std::vector<std::string>{std::string(test::PrivateSoundServer::kRemappedMonitor)
                                                    + " source_name=fixture_mic "
                                                      "source_properties=device.description=Fixture_microphone"});
        server = pulse->server();
        environment = pulse->environment();
        // Ready once it answers.
        ASSERT_TRUE(test::waitUntil([&] { return listPulseMicrophones(server).has_value(); })) << pulse->output();
    }

    // An ffmpeg that plays a 0.5-amplitude sine; its process id is read from its first line.
    std::pair<std::unique_ptr<test::BackgroundChild>, std::int32_t> play(int frequency)
    {
        const std::string wave = "0.5*sin(2*PI*" + std::to_string(frequency) + "*t)";
        auto child = std::make_unique<test::BackgroundChild>(
            "/bin/sh",
            std::vector<std::string>{"-c", "echo pid $$; exec ffmpeg -hide_banner -loglevel error -nostdin -re -f lavfi "
                                           "-i 'aevalsrc=" + wave + "|" + wave + ":s=48000' -f pulse -server " + server
                                               + " -device speakers player"},
            environment);
        const auto line = child->waitForLine("pid ");
        EXPECT_TRUE(line);
        return {std::move(child), line ? std::stoi(*line) : 0};
    }

    std::unique_ptr<PulseAudioCapture> capture(PulseAudioCapture::Configuration configuration)
    {
        configuration.server = server;
        PulseAudioCapture::Delegate delegate;
        delegate.onSamples = [this](const SampleBuffer& buffer) {
            std::lock_guard lock(mutex);
            buffers.push_back(buffer);
        };
        delegate.onSourceRemoved = [this](const std::string& name) {
            std::lock_guard lock(mutex);
            removed.push_back(name);
        };
        delegate.onStoppedWithError = [this](const std::string& message) {
            std::lock_guard lock(mutex);
            errors.push_back(message);
        };
        auto made = PulseAudioCapture::make(configuration, delegate);
        EXPECT_TRUE(made) << (made ? "" : made.error());
        return made ? std::move(*made) : nullptr;
    }

    // The last `seconds` of captured samples (left channel), once there are that many after
    // the first loud one.
    std::vector<float> recent(double seconds)
    {
        const std::size_t wanted = static_cast<std::size_t>(seconds * PulseAudioCapture::kSampleRate);
        std::vector<float> samples;
        EXPECT_TRUE(test::waitUntil([&] {
            std::lock_guard lock(mutex);
            samples.clear();
            bool loud = false;
            for (const SampleBuffer& buffer : buffers) {
                loud = loud || RecordingAudioMeter::level(buffer) > 0.1;
                if (!loud) continue;
                const auto* data = reinterpret_cast<const float*>(buffer.audio->buffers.front().data());
                for (std::int64_t i = 0; i < buffer.sampleCount; ++i) samples.push_back(data[i * 2]);
            }
            return samples.size() >= wanted * 2; // skip the first half: the player's start
        }));
        if (samples.size() > wanted) samples.erase(samples.begin(), samples.end() - static_cast<std::ptrdiff_t>(wanted));
        return samples;
    }

    test::TempDir folder;
    std::string server;
    base::ProcessRunner::Environment environment;
    std::unique_ptr<test::PrivateSoundServer> pulse;
    std::mutex mutex;
    std::vector<SampleBuffer> buffers;
    std::vector<std::string> removed;
    std::vector<std::string> errors;
};

// Energy at one frequency (Goertzel).
double bandPower(const std::vector<float>& samples, double frequency)
{
    const double w = 2 * std::numbers::pi * frequency / PulseAudioCapture::kSampleRate;
    double s1 = 0, s2 = 0;
    for (float x : samples) {
        const double s = x + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
}

TEST_F(PulseAudioCaptureTest, MicrophonesAreTheSourcesThatAreNoMonitors)
{
    auto microphones = listPulseMicrophones(server);
    ASSERT_TRUE(microphones);
    ASSERT_EQ(microphones->size(), 1u);
    EXPECT_EQ(microphones->front().uniqueID, "fixture_mic");
    EXPECT_EQ(microphones->front().localizedName, "Fixture_microphone");

    EXPECT_FALSE(listPulseMicrophones("unix:" + (folder.path() / "nobody").string()));
}

TEST_F(PulseAudioCaptureTest, SystemAudioMeasuresThePlayedSine)
{
    auto player = play(440);
    PulseAudioCapture::Configuration configuration;
    configuration.source = PulseAudioCapture::Source::system;
    auto system = capture(configuration);
    ASSERT_TRUE(system);
    const std::vector<float> samples = recent(0.5);
    double sum = 0;
    for (float x : samples) sum += double(x) * x;
    EXPECT_NEAR(std::sqrt(sum / double(samples.size())), 0.354, 0.02);
    std::lock_guard lock(mutex);
    ASSERT_FALSE(buffers.empty());
    EXPECT_EQ(buffers.back().audioFormat->channelsPerFrame, 2u);
    EXPECT_EQ(buffers.back().audioFormat->sampleRate, 48000);
    EXPECT_NEAR(RecordingAudioMeter::level(buffers.back()), 0.354, 0.02);
    // Each delivery continues where the one before ended, however late it arrived: sound
    // recorded before a stop must be stamped before it.
    for (std::size_t i = 1; i < buffers.size(); ++i)
        ASSERT_EQ(buffers[i].presentationTime, buffers[i - 1].presentationTime + buffers[i - 1].duration) << i;
}

// The app's audio thread held, as a stopped or starved app is: the server keeps every sample
// and hands them over late in one burst. They keep their place on the clock the pictures use:
// no hole, none stamped ahead of when it arrived, and once caught up the sound sits as close to
// the clock as before, so it lasts as long as the clock ran.
TEST_F(PulseAudioCaptureTest, SoundKeptByTheServerWhileTheAppWasHeldKeepsItsPlaceOnTheClock)
{
    constexpr double kTwoFrames = 2.0 / 30;
    for (const double hold : {1.5, 3.0}) {
        SCOPED_TRACE(hold);
        struct Delivery {
            MediaTime start, end, arrived;
        };
        std::vector<Delivery> deliveries;
        bool holding = false;
        std::optional<MediaTime> heldUntil;
        PulseAudioCapture::Configuration configuration;
        configuration.server = server;
        PulseAudioCapture::Delegate delegate;
        // The null sink's monitor delivers silence steadily, nothing needs to play.
        delegate.onSamples = [&](const SampleBuffer& buffer) {
            const MediaTime arrived = X11ScreenStream::now();
            {
                std::lock_guard lock(mutex);
                deliveries.push_back({buffer.presentationTime, buffer.presentationTime + buffer.duration, arrived});
                if (holding || (arrived - deliveries.front().arrived).seconds() < 0.5) return;
                holding = true;
            }
            std::this_thread::sleep_for(std::chrono::duration<double>(hold));
            std::lock_guard lock(mutex);
            heldUntil = X11ScreenStream::now();
        };
        auto made = PulseAudioCapture::make(configuration, delegate);
        ASSERT_TRUE(made) << made.error();
        ASSERT_TRUE(test::waitUntil([&] {
            std::lock_guard lock(mutex);
            return heldUntil && (deliveries.back().arrived - *heldUntil).seconds() > 1.0;
        }));
        (*made)->stop();

        std::lock_guard lock(mutex);
        // How far behind the clock the sound was when the most prompt of these deliveries arrived.
        auto behind = [&](auto counts) {
            double seconds = 1e9;
            for (const Delivery& d : deliveries)
                if (counts(d)) seconds = std::min(seconds, (d.arrived - d.end).seconds());
            return seconds;
        };
        const double before = behind([&](const Delivery& d) { return d.arrived < *heldUntil; });
        const double after = behind([&](const Delivery& d) { return (d.arrived - *heldUntil).seconds() > 0.5; });
        for (std::size_t i = 1; i < deliveries.size(); ++i)
            ASSERT_EQ(deliveries[i].start, deliveries[i - 1].end) << "a hole at delivery " << i;
        for (const Delivery& d : deliveries)
            ASSERT_LE((d.end - d.arrived).seconds(), kTwoFrames) << "stamped ahead of its arrival";
        EXPECT_LE(after, kTwoFrames);
        EXPECT_NEAR(after, before, kTwoFrames);
        deliveries.clear();
    }
}

TEST_F(PulseAudioCaptureTest, AppAudioHearsOnlyThatProcesssStreams)
{
    auto [playerA, pidA] = play(440);
    auto [playerB, pidB] = play(1000);
    // Both players are playing once the sink has their two streams.
    ASSERT_TRUE(test::waitUntil([&] {
        return std::system(("test $(pactl --server=" + server + " list short sink-inputs | wc -l) -ge 2").c_str()) == 0;
    }));
    PulseAudioCapture::Configuration configuration;
    configuration.source = PulseAudioCapture::Source::application;
    configuration.processID = pidA;
    auto app = capture(configuration);
    ASSERT_TRUE(app);
    EXPECT_TRUE(app->recordsApplicationStreams());
    const std::vector<float> samples = recent(0.5);
    const double a = bandPower(samples, 440), b = bandPower(samples, 1000);
    EXPECT_GE(10 * std::log10(a / std::max(b, 1e-12)), 20.0);
}

TEST_F(PulseAudioCaptureTest, UnloadingTheMicrophoneIsReportedWithItsName)
{
    PulseAudioCapture::Configuration configuration;
    configuration.source = PulseAudioCapture::Source::microphone;
    configuration.microphoneName = "fixture_mic";
    auto microphone = capture(configuration);
    ASSERT_TRUE(microphone);
    ASSERT_EQ(std::system(("pactl --server=" + server + " unload-module module-remap-source").c_str()), 0);
    EXPECT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(mutex);
        return !removed.empty();
    }));
    microphone->stop();
    std::lock_guard lock(mutex);
    EXPECT_EQ(removed, std::vector<std::string>{"fixture_mic"});
}

TEST_F(PulseAudioCaptureTest, LosingTheServerStopsTheCaptureWithAnError)
{
    PulseAudioCapture::Configuration configuration;
    auto system = capture(configuration);
    ASSERT_TRUE(system);
    pulse.reset(); // the server is killed
    EXPECT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(mutex);
        return !errors.empty();
    }));
    system->stop();
    std::lock_guard lock(mutex);
    EXPECT_EQ(errors, std::vector<std::string>{"The connection to the sound server was lost."});
}

} // namespace
} // namespace kestrova::app
