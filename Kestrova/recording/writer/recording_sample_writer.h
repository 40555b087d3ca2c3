// Turns one capture stream's frames and audio into one segment file: chooses the segment's
// time zero, holds early audio until then, writes in real time, thins fast screen frames to a
// 60 fps grid and, when finished, extends the video to the stop time and closes the file.
#pragma once

#include "Kestrova/recording/recording_error.h"
#include "Kestrova/recording/writer/asset_writer_sink.h"
#include "Kestrova/recording/writer/recording_audio_meter.h"
#include "Kestrova/recording/writer/sample_buffer.h"
#include "Kestrova/recording/writer/serial_queue.h"

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::app {

// One writer per segment, used once. Every call except `make` runs on the queue it was made
// with, and so do the callbacks; the writer has no thread or lock of its own.
class RecordingSampleWriter : public std::enable_shared_from_this<RecordingSampleWriter> {
public:
    enum class AudioSource { system, microphone };
    static constexpr std::array<AudioSource, 2> kAudioSources{AudioSource::system, AudioSource::microphone};
    static std::string_view rawValue(AudioSource source);

    using FinishResult = std::expected<double, RecordingFailure>; // seconds from time zero to the stop

    struct Configuration {
        std::filesystem::path file;
        std::shared_ptr<RecordingAudioMeter> audioMeter; // optional
        bool recordsSystemAudio = false;
        bool recordsMicrophone = false;
        std::shared_ptr<SerialQueue> queue;
        std::function<void(const MediaTime& epoch)> onStarted;     // at most once
        std::function<void(const RecordingFailure&)> onFailure;    // at most once, the first failure
        std::function<void(const FinishResult&)> onFinished;       // once per finish
        double width = 0;
        double height = 0;
    };

    // Fails with outputExists (the file's name) when anything is at the file's place, with the
    // factory's error unchanged, or when an input cannot be added. Starts nothing.
    [[nodiscard]] static std::expected<std::shared_ptr<RecordingSampleWriter>, RecordingFailure>
    make(Configuration configuration, const AssetWriterSinkFactory& makeSink);

    // The stream's output: every buffer of every type goes here.
    void streamDidOutputSampleBuffer(const SampleBuffer& buffer, StreamOutputType type);

    void setSelectsVideoCadence(bool selects) { m_selectsVideoCadence = selects; }
    bool receivedStreamOutput() const { return m_receivedStreamOutput; }

    // The capture time at which the segment ends; the first one stays.
    void requestStop(const MediaTime& time);

    // True unless a stop time is set and some recorded source's written sound does not reach it
    // yet (the check finish makes after a requested stop). Writer's queue only.
    bool audioReachesStop() const;

    // Ends the segment and closes the file; the outcome comes through onFinished. A stream end
    // time is passed exactly when the stream ended by itself (invalid when unknown).
    void finish(bool endedWithStream, std::optional<MediaTime> streamEndTime);

    // Writes or drops the frame the cadence holds back.
    void flushHeldCadenceFrame();

    static RecordingFailure writerError(std::string_view message);

    // The longest the segment shows one picture (see AssetWriterSink). Any thread.
    MediaTime longestHeldPicture() const { return m_writer->longestHeldPicture(); }

    static constexpr std::size_t kPrerollLimit = 256;

private:
    struct AudioTrack {
        WriterInput input = WriterInput::systemAudio;
        std::optional<MediaTime> firstPTS;
        std::optional<MediaTime> lastPTS;
        std::optional<MediaTime> lastEnd;
        std::optional<MediaTime> lastAcceptedEnd;
        std::vector<std::pair<SampleBuffer, MediaTime>> preroll;
    };

    explicit RecordingSampleWriter(Configuration configuration);

    std::optional<AudioTrack>& track(AudioSource source) { return m_audio[static_cast<std::size_t>(source)]; }
    bool hasAudio() const { return m_audio[0] || m_audio[1]; }

    void receiveVideo(const SampleBuffer& buffer);
    void receiveAudio(AudioSource source, const SampleBuffer& buffer);
    void startSessionIfReady(std::optional<MediaTime> candidate);
    void appendVideo(const SampleBuffer& buffer, std::optional<MediaTime> presentationTime, const MediaTime& duration);
    bool append(WriterInput input, const SampleBuffer& buffer);
    void acknowledgeStartIfReady();
    void selectCadenceFrame(const SampleBuffer& buffer);
    void emitCadenceFrame(const SampleBuffer& buffer);
    void fail(const RecordingFailure& failure);
    // The sink's own error, or the given sentence.
    RecordingFailure sinkErrorOr(std::string_view message) const;

    void settleStreamEnd(std::optional<MediaTime> streamEndTime);
    void writeTerminalFrameAndFinalize(const MediaTime& terminal, const MediaTime& end);
    void waitForVideoInput(const MediaTime& terminal, const MediaTime& end);
    void finalizeFile(std::optional<MediaTime> endTime);
    void completeFinish();
    void report(const FinishResult& result);

    std::unique_ptr<AssetWriterSink> m_writer;
    std::array<std::optional<AudioTrack>, 2> m_audio;
    std::shared_ptr<SerialQueue> m_queue;
    std::function<void(const MediaTime&)> m_onStarted;
    std::function<void(const RecordingFailure&)> m_onFailure;
    std::function<void(const FinishResult&)> m_onFinished;
    std::shared_ptr<RecordingAudioMeter> m_audioMeter;
    bool m_selectsVideoCadence = false;
    std::optional<MediaTime> m_cadenceLastPTS;
    std::optional<MediaTime> m_cadenceLastOutputPTS;
    std::optional<SampleBuffer> m_cadenceHeld;
    std::optional<SampleBuffer> m_latestVideo;
    std::optional<MediaTime> m_pendingEpoch;
    std::optional<MediaTime> m_epoch;
    bool m_startAcknowledged = false;
    std::optional<MediaTime> m_stopTime;
    std::optional<MediaTime> m_lastVideoPTS;
    std::optional<MediaTime> m_lastVideoEnd;
    bool m_endedWithStream = false;
    std::optional<RecordingFailure> m_failure;
    bool m_finishing = false;
    bool m_writerFinalizationStarted = false;
    long long m_videoSamples = 0;
    bool m_receivedStreamOutput = false;
    std::filesystem::path m_url;
};

} // namespace kestrova::app
