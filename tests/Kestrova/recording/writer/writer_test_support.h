// A sink that records what the writer asks of it, a queue on virtual time, and buffer makers.
#pragma once

#include "Kestrova/recording/writer/asset_writer_sink.h"
#include "Kestrova/recording/writer/recording_sample_writer.h"

#include <map>
#include <string>
#include <vector>

namespace kestrova::app::test {

// Builds a time on a timescale of 1'000'000'000 ticks per second, so at(0.5) is 500'000'000 ticks.
inline MediaTime at(double seconds) { return MediaTime::fromSeconds(seconds, 1'000'000'000); }

inline SampleBuffer frame(const MediaTime& time, int status = kFrameStatusComplete)
{
    // A single static image is shared by every frame made here; frames differ only in time and
    // status.
    static const auto image = std::make_shared<const VideoImage>(VideoImage{2, 2, 8, std::vector<std::uint8_t>(16)});
    SampleBuffer buffer;
    buffer.presentationTime = time;
    buffer.frameStatus = status;
    buffer.image = image;
    return buffer;
}

// Float PCM at 48 kHz, silent, with a duration of its own unless told otherwise.
inline SampleBuffer audio(const MediaTime& time, std::int64_t samples = 480, bool withDuration = true,
                          std::uint32_t channels = 2)
{
    SampleBuffer buffer;
    buffer.presentationTime = time;
    buffer.sampleCount = samples;
    if (withDuration)
        buffer.duration = MediaTime::make(samples, 48000);
    buffer.audioFormat = AudioFormat{AudioFormat::kLinearPCM, AudioFormat::kFlagFloat, 32, channels, 48000};
    auto list = std::make_shared<AudioBufferList>();
    // One zeroed interleaved buffer of samples × channels × 4 bytes: the default 480 × 2 × 4 gives
    // 3840.
    list->buffers.emplace_back(static_cast<std::size_t>(samples * channels * 4));
    buffer.audio = list;
    return buffer;
}

// Runs posted tasks when told; delayed ones once virtual time reaches them.
class ManualQueue final : public SerialQueue {
public:
    // Queued at the current virtual time, so it runs on the next advance(), even advance(0). The
    // multimap keeps equal keys in insertion order, so posts run in the order made.
    void post(Task task) override { m_delayed.emplace(m_now, std::move(task)); }
    void postAfter(double seconds, Task task) override { m_delayed.emplace(m_now + seconds, std::move(task)); }
    // Runs everything due by now + seconds, in time order.
    void advance(double seconds = 0)
    {
        const double until = m_now + seconds;
        // begin() is read again on each pass, so a task posted by a running task, if due by
        // `until`, runs in this same call.
        while (!m_delayed.empty() && m_delayed.begin()->first <= until) {
            // Taken out of the map before it runs, so the task may post more without touching the
            // node being run.
            auto node = m_delayed.extract(m_delayed.begin());
            // Virtual time moves to the running task's due time, so a postAfter made inside it
            // counts from there.
            m_now = std::max(m_now, node.key());
            node.mapped()();
        }
        // Time ends at `until` even when nothing ran, so later delays count from it.
        m_now = until;
    }

private:
    double m_now = 0;
    std::multimap<double, Task> m_delayed;
};

struct Appended {
    WriterInput input;
    MediaTime time;
    MediaTime duration;
};

class FakeSink final : public AssetWriterSink {
public:
    struct Script {
        std::vector<WriterInput> refusedInputs;
        bool refusesToStart = false;
        // An input missing from the map counts as ready.
        std::map<WriterInput, bool> ready; // absent: ready
        std::optional<RecordingFailure> error;
        bool completes = true;
    };
    struct Record {
        std::vector<WriterInput> inputs;
        Status status = Status::unknown;
        std::optional<MediaTime> sessionStart;
        std::optional<MediaTime> sessionEnd;
        std::vector<Appended> appended;
        std::vector<WriterInput> finishedInputs;
        std::vector<std::function<void()>> readyBlocks;
        SerialQueue* readyQueue = nullptr;
        bool cancelled = false;
        int finishCalls = 0;
    };

    // Script and record are shared, so the test can change the script and read the record while
    // the writer owns the sink.
    FakeSink(std::shared_ptr<Script> script, std::shared_ptr<Record> record)
        : m_script(std::move(script)), m_record(std::move(record))
    {
    }

    bool addInput(WriterInput input) override
    {
        for (auto refused : m_script->refusedInputs)
            if (refused == input)
                return false;
        m_record->inputs.push_back(input);
        return true;
    }
    Status status() const override { return m_record->status; }
    std::optional<RecordingFailure> error() const override { return m_script->error; }
    bool startWriting() override
    {
        // A refused start leaves the status failed, which the writer then reads back.
        m_record->status = m_script->refusesToStart ? Status::failed : Status::writing;
        return !m_script->refusesToStart;
    }
    void startSession(const MediaTime& time) override { m_record->sessionStart = time; }
    void endSession(const MediaTime& time) override { m_record->sessionEnd = time; }
    void cancelWriting() override
    {
        m_record->cancelled = true;
        m_record->status = Status::cancelled;
    }
    bool isReadyForMoreMediaData(WriterInput input) const override
    {
        auto found = m_script->ready.find(input);
        return found == m_script->ready.end() || found->second;
    }
    bool append(WriterInput input, const SampleBuffer& buffer) override
    {
        m_record->appended.push_back({input, buffer.presentationTime, buffer.duration});
        return true;
    }
    void markAsFinished(WriterInput input) override { m_record->finishedInputs.push_back(input); }
    // The block is only stored; the test must call it from readyBlocks itself.
    void requestMediaDataWhenReady(WriterInput, SerialQueue& queue, std::function<void()> onReady) override
    {
        m_record->readyQueue = &queue;
        m_record->readyBlocks.push_back(std::move(onReady));
    }
    void finishWriting(std::function<void()> completion) override
    {
        ++m_record->finishCalls;
        // The completion runs before finishWriting returns, with the status already set.
        m_record->status = m_script->completes ? Status::completed : Status::failed;
        completion();
    }

private:
    std::shared_ptr<Script> m_script;
    std::shared_ptr<Record> m_record;
};

inline std::string describe(const RecordingFailure& failure) { return describeRecordingFailure(failure); }

} // namespace kestrova::app::test
