// One segment recorded for real: a writer over the ffmpeg sink on its own queue, fed from the
// test thread, with the callbacks' results kept for the test to read. The sink measures a stall
// of its encoder on a clock that stands still until the test moves it, so a slow test machine
// never looks like a stalled encoder.
#pragma once

#include "Kestrova/recording/writer/ffmpeg_segment_sink.h"
#include "Kestrova/recording/writer/recording_sample_writer.h"
#include "Kestrova/recording/writer/thread_serial_queue.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/wait_until.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace kestrova::app::test {

class SegmentRecording {
public:
    struct Outcome {
        std::vector<MediaTime> started;
        std::vector<std::string> failures;
        std::vector<RecordingSampleWriter::FinishResult> finished;
    };

    // `encoder` stands in for the helpers folder's ffmpeg when given.
    SegmentRecording(const std::filesystem::path& file, int width, int height, bool system, bool microphone,
                     bool convertsChangedRowsOnly = true, const std::filesystem::path& encoder = {})
    {
        RecordingSampleWriter::Configuration configuration;
        configuration.file = file;
        configuration.recordsSystemAudio = system;
        configuration.recordsMicrophone = microphone;
        configuration.queue = m_queue;
        configuration.onStarted = [this](const MediaTime& epoch) { change([&](Outcome& o) { o.started.push_back(epoch); }); };
        configuration.onFailure = [this](const RecordingFailure& failure) {
            change([&](Outcome& o) { o.failures.push_back(describeRecordingFailure(failure)); });
        };
        configuration.onFinished = [this](const RecordingSampleWriter::FinishResult& result) {
            change([&](Outcome& o) { o.finished.push_back(result); });
        };
        configuration.width = width;
        configuration.height = height;
        auto sinks = FfmpegSegmentSink::factory(
            {encoder.empty() ? kestrova::test::helpersDir() / "ffmpeg" : encoder, convertsChangedRowsOnly,
             [this] { return m_clockStart + std::chrono::steady_clock::duration(m_clockTicks.load()); }});
        auto made = RecordingSampleWriter::make(configuration, [&](const SinkConfiguration& sink) {
            auto result = sinks(sink);
            if (result)
                m_sink = static_cast<FfmpegSegmentSink*>(result->get());
            return result;
        });
        if (made)
            m_writer = *made;
        else
            m_makeFailure = describeRecordingFailure(made.error());
    }

    ~SegmentRecording() { close(); }

    bool made() const { return m_writer != nullptr; }
    const std::string& makeFailure() const { return m_makeFailure; }
    FfmpegSegmentSink& sink() { return *m_sink; }

    // Waits while more than half a second of video waits for the pipe, as a capture running in
    // real time would find it drained; `paced` false hands the buffer over at once.
    void deliver(const SampleBuffer& buffer, StreamOutputType type, bool paced = true)
    {
        if (paced)
            kestrova::test::waitUntil([&] {
                m_queue->sync([] {}); // what is still on its way counts too
                return m_sink->backlog().queuedVideo <= MediaTime::make(1, 2);
            });
        auto writer = m_writer;
        m_queue->post([writer, buffer, type] { writer->streamDidOutputSampleBuffer(buffer, type); });
    }
    void requestStop(const MediaTime& time)
    {
        auto writer = m_writer;
        m_queue->post([writer, time] { writer->requestStop(time); });
    }
    void finish()
    {
        auto writer = m_writer;
        m_queue->post([writer] { writer->finish(false, std::nullopt); });
    }
    void settle() { m_queue->sync([] {}); }
    // Moves the sink's stall clock on.
    void advanceClock(std::chrono::steady_clock::duration by) { m_clockTicks += by.count(); }
    bool waitForFinished()
    {
        return kestrova::test::waitUntil([&] { return !outcome().finished.empty(); }, std::chrono::seconds(60));
    }
    Outcome outcome() const
    {
        std::lock_guard guard(m_lock);
        return m_outcome;
    }
    // Lets go of the writer and its sink: the input ends and the child is waited for.
    void close()
    {
        if (!m_writer)
            return;
        auto writer = std::move(m_writer);
        m_queue->sync([&] { writer.reset(); });
        m_sink = nullptr;
    }

private:
    template <typename F>
    void change(F&& f)
    {
        std::lock_guard guard(m_lock);
        f(m_outcome);
    }

    const std::chrono::steady_clock::time_point m_clockStart = std::chrono::steady_clock::now();
    std::atomic<std::chrono::steady_clock::rep> m_clockTicks{0};
    std::shared_ptr<ThreadSerialQueue> m_queue = std::make_shared<ThreadSerialQueue>();
    std::shared_ptr<RecordingSampleWriter> m_writer;
    FfmpegSegmentSink* m_sink = nullptr;
    std::string m_makeFailure;
    mutable std::mutex m_lock;
    Outcome m_outcome;
};

} // namespace kestrova::app::test
