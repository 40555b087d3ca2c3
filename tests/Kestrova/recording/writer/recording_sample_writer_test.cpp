/*
 * Drives RecordingSampleWriter through a FakeSink and a ManualQueue. The FakeSink records appends,
 * session start and end, finish calls and cancellation, and a Script makes inputs refuse, go not
 * ready, or fail to complete. ManualQueue runs queued and timed work only when advance() is
 * called. Each test builds the writer with make(), feeds screen frames and audio buffers through
 * streamDidOutputSampleBuffer, then checks the sink record and the started, failures and finished
 * callbacks. Together they fix how time zero is picked from audio pre-roll and frames, which
 * frames are dropped, how timing faults fail a segment once, and how requestStop and finish close
 * the file.
 */
#include "Kestrova/recording/writer/recording_sample_writer.h"

#include "Kestrova/recording/writer/sample_writer_texts.h"
#include "tests/Kestrova/recording/writer/writer_test_support.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace kestrova::app {
namespace {

using test::at;
using test::audio;
using test::frame;

// One tick of the 600 timescale. The terminal frame and the last frame's closing duration are one
// tick long.
const MediaTime kTick = MediaTime::make(1, 600);

class SampleWriterTest : public ::testing::Test {
protected:
    // Each call builds a fresh writer and a fresh sink record but keeps the script, so refusals or
    // readiness set earlier still apply. The callback vectors are not cleared here; tests that
    // call make more than once clear them themselves.
    void make(bool system, bool microphone)
    {
        record = std::make_shared<test::FakeSink::Record>();
        RecordingSampleWriter::Configuration configuration;
        configuration.file = dir / "segment-00001.mp4";
        configuration.recordsSystemAudio = system;
        configuration.recordsMicrophone = microphone;
        configuration.queue = queue;
        configuration.onStarted = [this](const MediaTime& epoch) { started.push_back(epoch); };
        configuration.onFailure = [this](const RecordingFailure& failure) { failures.push_back(test::describe(failure)); };
        configuration.onFinished = [this](const RecordingSampleWriter::FinishResult& result) { finished.push_back(result); };
        // Non-integral on purpose: the sink gets the width truncated to 1280.
        configuration.width = 1280.9;
        configuration.height = 720;
        // The factory keeps the SinkConfiguration the writer asked for so tests can inspect it.
        auto made = RecordingSampleWriter::make(configuration, [this](const SinkConfiguration& sink) {
            sinkConfiguration = sink;
            return std::expected<std::unique_ptr<AssetWriterSink>, RecordingFailure>(
                std::make_unique<test::FakeSink>(script, record));
        });
        ASSERT_TRUE(made) << test::describe(made.error());
        writer = *made;
    }
    // Frames default to complete. Any other status, such as 1, is treated as an idle frame that
    // does not start a session.
    void video(const MediaTime& time, int status = kFrameStatusComplete)
    {
        writer->streamDidOutputSampleBuffer(frame(time, status), StreamOutputType::screen);
    }
    void sound(StreamOutputType type, const SampleBuffer& buffer) { writer->streamDidOutputSampleBuffer(buffer, type); }
    // Times of what reached one input.
    std::vector<MediaTime> written(WriterInput input) const
    {
        std::vector<MediaTime> times;
        for (const auto& a : record->appended)
            if (a.input == input)
                times.push_back(a.time);
        return times;
    }
    // Gives the description only when exactly one finish result arrived and it is an error.
    // Otherwise it returns a placeholder that matches no expected message.
    std::string finishedFailure() const
    {
        if (finished.size() != 1 || finished[0])
            return "<no single failure>";
        return test::describe(finished[0].error());
    }

    kestrova::test::TempDir dir;
    // Shared with the writer through the configuration; nothing queued runs until advance().
    std::shared_ptr<test::ManualQueue> queue = std::make_shared<test::ManualQueue>();
    std::shared_ptr<test::FakeSink::Script> script = std::make_shared<test::FakeSink::Script>();
    std::shared_ptr<test::FakeSink::Record> record = std::make_shared<test::FakeSink::Record>();
    std::shared_ptr<RecordingSampleWriter> writer;
    SinkConfiguration sinkConfiguration;
    std::vector<MediaTime> started;
    std::vector<std::string> failures;
    std::vector<RecordingSampleWriter::FinishResult> finished;
};

TEST_F(SampleWriterTest, ConstructionChecksThePlaceAndTheInputs)
{
    // The output already exists, so make must fail before calling the factory and leave the old
    // contents alone.
    kestrova::test::writeFile(dir / "segment-00001.mp4", "keep");
    RecordingSampleWriter::Configuration configuration;
    configuration.file = dir / "segment-00001.mp4";
    configuration.queue = queue;
    bool sinkMade = false;
    auto factory = [&](const SinkConfiguration&) {
        sinkMade = true;
        return std::expected<std::unique_ptr<AssetWriterSink>, RecordingFailure>(
            std::make_unique<test::FakeSink>(script, record));
    };
    auto exists = RecordingSampleWriter::make(configuration, factory);
    ASSERT_FALSE(exists);
    EXPECT_EQ(exists.error(), RecordingFailure(RecordingError::outputExists("segment-00001.mp4")));
    EXPECT_FALSE(sinkMade);
    EXPECT_EQ(kestrova::test::readFile(dir / "segment-00001.mp4"), "keep");

    struct Case {
        std::vector<WriterInput> refused;
        const char* message;
    };
    const Case cases[] = {
        {{WriterInput::video}, "The recording encoder cannot configure these tracks."},
        {{WriterInput::systemAudio}, "The recording encoder cannot add system audio."},
        {{WriterInput::microphone}, "The recording encoder cannot add microphone audio."},
    };
    // A new name avoids the existing-file refusal so each refused input gives its own message.
    configuration.file = dir / "segment-00002.mp4";
    configuration.recordsSystemAudio = true;
    configuration.recordsMicrophone = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The refusals apply to the FakeSink built inside make.
        script->refusedInputs = c.refused;
        auto made = RecordingSampleWriter::make(configuration, factory);
        ASSERT_FALSE(made);
        EXPECT_EQ(test::describe(made.error()), c.message);
    }
    script->refusedInputs.clear();
    // An error from the factory reaches the caller unchanged.
    auto factoryError = RecordingSampleWriter::make(configuration, [](const SinkConfiguration&) {
        return std::expected<std::unique_ptr<AssetWriterSink>, RecordingFailure>(
            std::unexpected(base::SysError{"open", EACCES}));
    });
    ASSERT_FALSE(factoryError);
    EXPECT_EQ(factoryError.error(), RecordingFailure(base::SysError{"open", EACCES}));
}

TEST_F(SampleWriterTest, WithoutAudioTheFirstCompleteFrameIsTimeZero)
{
    make(false, false);
    EXPECT_EQ(sinkConfiguration.width, 1280); // truncated
    // An idle frame moves only the latest video time and does not start the session.
    video(at(5.0), 1);                        // idle frame: only the latest video time moves
    EXPECT_FALSE(record->sessionStart);
    video(at(5.1));
    EXPECT_EQ(record->sessionStart, at(5.1));
    EXPECT_EQ(started, std::vector<MediaTime>{at(5.1)});
    EXPECT_EQ(written(WriterInput::video), std::vector<MediaTime>{at(5.1)});
    EXPECT_TRUE(writer->receivedStreamOutput());
}

// System audio first at t, the first frame at t + 0.1: time zero is t + 0.2 and its picture is
// the newest frame at or before it.
TEST_F(SampleWriterTest, AudioWarmsUpBeforeTimeZero)
{
    make(true, false);
    const double t = 1.0;
    sound(StreamOutputType::audio, audio(at(t)));
    video(at(t + 0.1));
    video(at(t + 0.15));
    EXPECT_FALSE(record->sessionStart);
    // Nineteen more 10 ms buffers bring the audio to t + 0.2. That starts the session, and the
    // frame at t + 0.15 is written as the picture at time zero. The frame at t + 0.1 is never
    // written, while all 20 audio buffers are, including those before time zero.
    for (int i = 1; i < 20; ++i) // 10 ms buffers up to t + 0.2
        sound(StreamOutputType::audio, audio(at(t + 0.01 * i)));
    EXPECT_EQ(record->sessionStart, at(t + 0.2));
    EXPECT_EQ(written(WriterInput::video), std::vector<MediaTime>{at(t + 0.2)});
    EXPECT_EQ(written(WriterInput::systemAudio).size(), 20u); // the pre-roll, from the first buffer on
    EXPECT_EQ(started, std::vector<MediaTime>{at(t + 0.2)});
    video(at(t + 0.25));
    EXPECT_EQ(written(WriterInput::video), (std::vector<MediaTime>{at(t + 0.2), at(t + 0.25)}));
    EXPECT_TRUE(failures.empty());
}

TEST_F(SampleWriterTest, AFrameAtTheChosenStartStartsTheSessionBeforeTheAudioReachesIt)
{
    make(true, false);
    sound(StreamOutputType::audio, audio(at(1.0)));
    video(at(1.05));
    // A frame at exactly 1.2 starts the sink session at once, but onStarted waits until the audio
    // reaches 1.2.
    video(at(1.2));
    EXPECT_EQ(record->sessionStart, at(1.2));
    // The frame at 1.2 is itself the first picture; it is not written twice.
    EXPECT_EQ(written(WriterInput::video), std::vector<MediaTime>{at(1.2)});
    EXPECT_TRUE(started.empty()); // the audio has not reached time zero yet
    for (int i = 1; i <= 20; ++i)
        sound(StreamOutputType::audio, audio(at(1.0 + 0.01 * i)));
    EXPECT_EQ(started, std::vector<MediaTime>{at(1.2)});
}

TEST_F(SampleWriterTest, ASilentSourceFillsTheOthersPrerollAtThe257thBuffer)
{
    make(true, true);
    video(at(1.0));
    // With the microphone silent, time zero cannot be picked. The system pre-roll holds 256
    // buffers, and the 257th is a failure.
    for (int i = 0; i < 256; ++i)
        sound(StreamOutputType::audio, audio(at(1.0 + 0.01 * i)));
    EXPECT_TRUE(failures.empty());
    EXPECT_FALSE(record->sessionStart);
    sound(StreamOutputType::audio, audio(at(3.57)));
    EXPECT_EQ(failures, std::vector<std::string>{"Recording audio pre-roll filled before capture could start."});
}

TEST_F(SampleWriterTest, FramesSharingATickOrGoingBackAreDropped)
{
    make(false, false);
    video(at(2.0));
    // 0.0005 s is 0.3 of a tick, so this frame rounds onto the tick already written and is
    // dropped.
    video(at(2.0 + 0.0005));      // the same tick
    video(at(2.0 + 1.0 / 600));   // the next tick
    // This one lands at or before the last written tick and is dropped too, leaving two frames
    // written.
    video(at(2.0 + 0.5 / 600));   // back in time
    EXPECT_EQ(written(WriterInput::video).size(), 2u);
}

TEST_F(SampleWriterTest, CadenceWritesA120HzStreamExactly60PerSecond)
{
    make(false, false);
    writer->setSelectsVideoCadence(true);
    const double start = 3.0;
    for (int i = 0; i <= 24; ++i) // 120 Hz with a little jitter
        video(at(start + i / 120.0 + (i % 3 == 0 ? 0.0004 : -0.0003)));
    auto times = record->appended;
    ASSERT_GE(times.size(), 12u);
    for (std::size_t i = 2; i < times.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(times[i].time - times[i - 1].time, MediaTime::make(1, 60));
    }
    EXPECT_EQ(times.size(), 13u); // time zero, then every second frame
}

TEST_F(SampleWriterTest, AudioTimingFailures)
{
    struct Case {
        const char* name;
        std::vector<SampleBuffer> buffers;
        const char* message;
    };
    SampleBuffer noTime = audio(at(1.0));
    noTime.presentationTime = MediaTime::invalid();
    SampleBuffer empty = audio(at(1.0));
    empty.sampleCount = 0;
    // Marked as having no duration, and with a sample rate of 0 none can be derived from the
    // sample count.
    SampleBuffer noDuration = audio(at(1.0), 480, false);
    noDuration.audioFormat->sampleRate = 0;
    const Case cases[] = {
        {"no time", {noTime}, "The sample writer received invalid audio timing."},
        {"no sample", {empty}, "The sample writer received invalid audio timing."},
        {"no duration", {noDuration}, "The sample writer could not determine the captured audio duration."},
        {"same time", {audio(at(1.0)), audio(at(1.0))},
         "Recording stopped because captured audio timestamps did not increase."},
    };
    // Each case gets a fresh writer. After the first failure, valid audio and video add no failure
    // and write nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        failures.clear();
        make(true, false);
        for (const auto& buffer : c.buffers)
            sound(StreamOutputType::audio, buffer);
        EXPECT_EQ(failures, std::vector<std::string>{c.message});
        sound(StreamOutputType::audio, audio(at(2.0), 480, true));
        video(at(2.5));
        EXPECT_EQ(failures.size(), 1u); // a later failure is neither recorded nor reported
        EXPECT_TRUE(record->appended.empty());
    }
}

// A buffer without a duration lasts its samples at 48 kHz, in whole nanoseconds: 1024 samples
// end 21,333,333 ns on, which a stop just after that shows.
TEST_F(SampleWriterTest, AudioDurationFromTheSampleCount)
{
    // 1024 / 48000 s is 21,333,333.33 ns, kept as 21,333,333. A stop exactly there is reached; one
    // nanosecond later the microphone falls short and finishing fails.
    for (std::int64_t beyond : {0, 1}) {
        SCOPED_TRACE(beyond);
        finished.clear();
        make(false, true);
        video(at(1.0));
        for (int i = 0; i <= 20; ++i)
            sound(StreamOutputType::microphone, audio(at(1.0 + 0.01 * i), 480, true, 1));
        ASSERT_EQ(started.size(), 1u);
        sound(StreamOutputType::microphone, audio(at(1.21), 1024, false, 1));
        video(at(1.22));
        const MediaTime end = at(1.21) + MediaTime::make(21'333'333 + beyond, 1'000'000'000);
        writer->requestStop(end);
        // finish(false, nullopt) closes at the requested stop. The result arrives only once the
        // queue runs.
        writer->finish(false, std::nullopt);
        queue->advance();
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].has_value(), beyond == 0);
        started.clear();
    }
}

TEST_F(SampleWriterTest, TheFirstStopTimeStaysAndAnInvalidOneFails)
{
    make(false, false);
    video(at(1.0));
    writer->requestStop(at(2.0));
    // A second stop request does not move the first stop time.
    writer->requestStop(at(1.5));
    video(at(1.9));
    // The stop is exclusive: a frame at the stop time is not written.
    video(at(2.0)); // at the stop: ignored
    EXPECT_EQ(written(WriterInput::video), (std::vector<MediaTime>{at(1.0), at(1.9)}));
    make(false, false);
    // An invalid stop time fails at once.
    writer->requestStop(MediaTime::invalid());
    EXPECT_EQ(failures, std::vector<std::string>{"The capture synchronization clock was unavailable."});
}

TEST_F(SampleWriterTest, AnInputThatIsNotReadyFailsAtOnce)
{
    make(false, false);
    video(at(1.0));
    // Readiness is checked on each append, and a not-ready input fails the segment without
    // waiting.
    script->ready[WriterInput::video] = false;
    video(at(1.1));
    EXPECT_EQ(failures, std::vector<std::string>{
                            "Recording stopped because the encoder could not keep up. Captured parts have been kept."});
}

// Epoch 10 s: where the last frame lies decides whether a copy of it is written one tick before
// the end.
TEST_F(SampleWriterTest, FinishingExtendsTheVideoToTheStopTime)
{
    struct Case {
        double lastFrame;
        std::optional<double> terminal;
    };
    // From epoch 10 s to a stop at 12.5 s: a last frame at 11.0 is followed by a copy at 12.5 −
    // 1/600 lasting one tick. A last frame at 12.499 is within one tick (about 0.00167 s) of the
    // stop, so no copy is written. Both report 2.5 s.
    const Case cases[] = {{11.0, 12.5 - 1.0 / 600}, {12.499, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lastFrame);
        finished.clear();
        make(false, false);
        video(at(10.0));
        video(at(c.lastFrame));
        writer->requestStop(at(12.5));
        writer->finish(false, std::nullopt);
        queue->advance();
        const auto times = written(WriterInput::video);
        if (c.terminal) {
            ASSERT_EQ(times.size(), 3u);
            EXPECT_EQ(record->appended.back().time, at(12.5) - kTick);
            EXPECT_EQ(record->appended.back().duration, kTick);
        } else {
            EXPECT_EQ(times.size(), 2u);
        }
        EXPECT_EQ(record->sessionEnd, at(12.5));
        ASSERT_EQ(finished.size(), 1u);
        ASSERT_TRUE(finished[0]);
        EXPECT_DOUBLE_EQ(*finished[0], 2.5);
        // The video input is the last one finished.
        EXPECT_EQ(record->finishedInputs.back(), WriterInput::video);
    }
}

TEST_F(SampleWriterTest, FinishTwiceReportsOnce)
{
    make(false, false);
    video(at(1.0));
    writer->requestStop(at(2.0));
    writer->finish(false, std::nullopt);
    writer->finish(false, std::nullopt);
    // Advancing 1 s of queued time after two finish calls gives one result and one sink finish.
    queue->advance(1);
    EXPECT_EQ(finished.size(), 1u);
    EXPECT_EQ(record->finishCalls, 1);
}

TEST_F(SampleWriterTest, StopBeforeAnyFrameReportsNoVideoWithoutAFailureCall)
{
    make(true, false);
    sound(StreamOutputType::audio, audio(at(1.0)));
    writer->requestStop(at(1.5));
    writer->finish(false, std::nullopt);
    // With no frame, no session exists. The error comes only through the finish result, delivered
    // without running the queue, and the sink is cancelled rather than finished.
    EXPECT_EQ(finishedFailure(), RecordingError::of(RecordingError::Code::noVideo).errorDescription());
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(record->cancelled);
}

TEST_F(SampleWriterTest, ARequestedStopChecksEverySourceReachesIt)
{
    make(true, true);
    for (int i = 0; i <= 40; ++i) {
        sound(StreamOutputType::audio, audio(at(1.0 + 0.01 * i)));
        // The microphone's last buffer starts at 1.3 and ends at 1.31, short of the 1.4 stop.
        if (i <= 30) // the microphone ends 0.1 s early
            sound(StreamOutputType::microphone, audio(at(1.0 + 0.01 * i), 480, true, 1));
        if (i < 40)
            video(at(1.0 + 0.01 * i + 0.001));
    }
    ASSERT_EQ(started.size(), 1u);
    // Without a stop time, audioReachesStop is true.
    EXPECT_TRUE(writer->audioReachesStop()) << "no stop time yet";
    writer->requestStop(at(1.4));
    EXPECT_FALSE(writer->audioReachesStop());
    writer->finish(false, std::nullopt);
    queue->advance();
    const std::string message =
        "Microphone audio ended before the recording finished. Captured parts have been kept. Choose Retry saving to "
        "recover them.";
    // The same message goes to onFailure and to the finish result, yet the file is still closed at
    // the stop.
    EXPECT_EQ(failures, std::vector<std::string>{message});
    EXPECT_EQ(finishedFailure(), message);
    EXPECT_EQ(record->finishCalls, 1); // the file is still closed
    EXPECT_EQ(record->sessionEnd, at(1.4));
}

// The capture waits a little for sound that runs late: what arrives before finish still counts.
TEST_F(SampleWriterTest, SoundArrivingAfterTheStopRequestButBeforeFinishReachesIt)
{
    make(false, true);
    for (int i = 0; i <= 30; ++i) {
        sound(StreamOutputType::microphone, audio(at(1.0 + 0.01 * i), 480, true, 1));
        video(at(1.0 + 0.01 * i + 0.001));
    }
    ASSERT_EQ(started.size(), 1u);
    writer->requestStop(at(1.4));
    EXPECT_FALSE(writer->audioReachesStop());
    // Buffers arriving after requestStop but before finish extend the microphone up to 1.4.
    for (int i = 31; i <= 40; ++i)
        sound(StreamOutputType::microphone, audio(at(1.0 + 0.01 * i), 480, true, 1));
    EXPECT_TRUE(writer->audioReachesStop());
    writer->finish(false, std::nullopt);
    queue->advance();
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(record->finishCalls, 1);
    EXPECT_EQ(record->sessionEnd, at(1.4));
}

TEST_F(SampleWriterTest, AStreamThatEndsByItselfEndsWhereTheEarliestTrackEnds)
{
    make(true, false);
    for (int i = 0; i <= 40; ++i) {
        sound(StreamOutputType::audio, audio(at(1.0 + 0.01 * i)));
        video(at(1.0 + 0.02 * i));
    }
    // finish(true, 3.0) marks a stream that ended by itself. The audio ends at 1.41 and the video
    // at 1.8, so the earlier end wins. With time zero at 1.2, the duration is 0.21 s.
    writer->finish(true, at(3.0));
    queue->advance();
    EXPECT_TRUE(failures.empty());
    ASSERT_EQ(finished.size(), 1u);
    ASSERT_TRUE(finished[0]);
    EXPECT_NEAR(*finished[0], 1.41 - 1.2, 1e-9); // the audio's end, before the video's
}

TEST_F(SampleWriterTest, AStreamEndWithoutAUsableTimeFallsBackToTheVideo)
{
    make(false, false);
    video(at(1.0));
    video(at(1.5));
    // With an invalid end time, the session ends one tick after the last frame, and the same
    // failure goes to both callbacks.
    writer->finish(true, MediaTime::invalid());
    queue->advance();
    EXPECT_EQ(failures, std::vector<std::string>{"The recording ended without a valid capture synchronization time. "
                                                 "Captured parts have been kept."});
    EXPECT_EQ(record->sessionEnd, at(1.5) + kTick); // the last frame still gets its tick
    EXPECT_EQ(finishedFailure(), failures[0]);
}

TEST_F(SampleWriterTest, AStreamEndWithoutAudioMayExtendTheVideo)
{
    make(false, false);
    video(at(1.0));
    video(at(1.5));
    // With no audio, the given end of 2.0 is used: a terminal copy at 2.0 − 1/600, for 1.0 s from
    // time zero at 1.0.
    writer->finish(true, at(2.0));
    queue->advance();
    ASSERT_EQ(finished.size(), 1u);
    ASSERT_TRUE(finished[0]);
    EXPECT_DOUBLE_EQ(*finished[0], 1.0);
    EXPECT_EQ(record->appended.back().time, at(2.0) - kTick);
}

// The video input is busy when the last frame is due: it waits up to 0.2 s for it.
TEST_F(SampleWriterTest, TheTerminalFrameWaitsForTheVideoInput)
{
    for (bool becomesReady : {true, false}) {
        SCOPED_TRACE(becomesReady);
        finished.clear();
        failures.clear();
        // The previous iteration left the video input marked not ready, so the record and the
        // readiness map are reset.
        record = std::make_shared<test::FakeSink::Record>();
        script->ready.clear();
        make(false, false);
        video(at(10.0));
        video(at(11.0));
        writer->requestStop(at(12.5));
        script->ready[WriterInput::video] = false;
        // A not-ready video input makes finish register one ready block instead of writing the
        // terminal frame.
        writer->finish(false, std::nullopt);
        ASSERT_EQ(record->readyBlocks.size(), 1u);
        queue->advance(0.05);
        if (becomesReady) {
            script->ready[WriterInput::video] = true;
            // Calling the block acts as the sink signalling readiness, and the terminal frame is
            // then written.
            record->readyBlocks[0]();
            queue->advance(0.01);
            EXPECT_EQ(record->appended.back().time, at(12.5) - kTick);
        }
        // Advancing past the 0.2 s limit finishes the file once either way. If the input never
        // became ready, no terminal frame is written and the segment fails.
        queue->advance(0.3); // the timer comes due
        EXPECT_EQ(record->finishCalls, 1);
        ASSERT_EQ(finished.size(), 1u);
        if (becomesReady) {
            EXPECT_TRUE(finished[0]);
            EXPECT_TRUE(failures.empty());
        } else {
            EXPECT_EQ(record->appended.size(), 2u);
            EXPECT_EQ(finishedFailure(),
                      "Recording stopped because the encoder could not keep up. Captured parts have been kept.");
        }
    }
}

TEST_F(SampleWriterTest, AStartNeverAcknowledgedFailsTheSegmentButClosesTheFile)
{
    make(true, false);
    sound(StreamOutputType::audio, audio(at(1.0)));
    video(at(1.0));
    // Time zero is 1.2 and the frame at 1.25 starts the sink session, but the audio ends at 1.01
    // and never reaches time zero.
    video(at(1.25)); // starts at 1.2 while the audio ends at 1.01
    ASSERT_TRUE(record->sessionStart);
    writer->requestStop(at(1.3));
    // Finishing fails because onStarted never came, yet the sink is still finished once.
    writer->finish(false, std::nullopt);
    queue->advance();
    EXPECT_EQ(failures.front(), "Recording stopped before audio was ready.");
    EXPECT_EQ(record->finishCalls, 1);
}

TEST_F(SampleWriterTest, AFinalizationTheSinkCannotCompleteIsAFailure)
{
    // A sink that cannot complete gives the generic finalization message.
    script->completes = false;
    make(false, false);
    video(at(1.0));
    writer->requestStop(at(2.0));
    writer->finish(false, std::nullopt);
    queue->advance();
    EXPECT_EQ(finishedFailure(), "Sample writer finalization failed.");
    // The script keeps completes false, and an error set on it replaces the generic message with
    // its own text.
    script->error = RecordingServiceError{RecordingServiceError::Kind::other, "ffmpeg: broken pipe"};
    finished.clear();
    make(false, false);
    video(at(1.0));
    writer->requestStop(at(2.0));
    writer->finish(false, std::nullopt);
    queue->advance();
    EXPECT_EQ(finishedFailure(), "ffmpeg: broken pipe");
}

} // namespace
} // namespace kestrova::app
