// Where a segment writer's samples go: the encoder that makes the segment file. The writer
// decides timing; the sink encodes what it is given between the session's start and end.
#pragma once

#include "Kestrova/recording/recording_error.h"
#include "Kestrova/recording/writer/sample_buffer.h"
#include "Kestrova/recording/writer/serial_queue.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace kestrova::app {

// The inputs of a segment file, in the order they are added.
enum class WriterInput { video, systemAudio, microphone };

// Called on the writer's queue only, except `finishWriting`'s completion, which may arrive on
// any thread.
class AssetWriterSink {
public:
    enum class Status { unknown, writing, completed, failed, cancelled };

    virtual ~AssetWriterSink() = default;

    // Before `startWriting`; false when the input cannot be had.
    virtual bool addInput(WriterInput input) = 0;

    virtual Status status() const = 0;
    // Why the sink failed, when it knows.
    virtual std::optional<RecordingFailure> error() const = 0;

    // Status unknown → writing; false (and failed) when the encoder cannot start.
    virtual bool startWriting() = 0;
    // Times in the file are counted from here; earlier media is cut off.
    virtual void startSession(const MediaTime& at) = 0;
    // Media beyond this time is cut off.
    virtual void endSession(const MediaTime& at) = 0;
    // Only before writing began: nothing is written.
    virtual void cancelWriting() = 0;

    // Never waits: false when the input's backlog is full or the sink failed.
    virtual bool isReadyForMoreMediaData(WriterInput input) const = 0;
    // False when refused; `error` may then say why.
    virtual bool append(WriterInput input, const SampleBuffer& buffer) = 0;
    virtual void markAsFinished(WriterInput input) = 0;
    // `onReady` is posted to `queue` each time the input may have become ready, until the
    // input is marked finished.
    virtual void requestMediaDataWhenReady(WriterInput input, SerialQueue& queue, std::function<void()> onReady) = 0;
    // Closes the file; `completion` follows once the status is completed or failed.
    virtual void finishWriting(std::function<void()> completion) = 0;
    // The longest the segment shows one picture: through frames given it again because the
    // encoder was behind, and through gaps in capture. Any thread.
    virtual MediaTime longestHeldPicture() const { return MediaTime::make(0, 1); }
};

// What a segment's sink is made for: the file and the picture size (whole pixels).
struct SinkConfiguration {
    std::filesystem::path file;
    int width = 0;
    int height = 0;
};

// Makes a sink; its errors are passed on unchanged by the writer.
using AssetWriterSinkFactory =
    std::function<std::expected<std::unique_ptr<AssetWriterSink>, RecordingFailure>(const SinkConfiguration&)>;

} // namespace kestrova::app
