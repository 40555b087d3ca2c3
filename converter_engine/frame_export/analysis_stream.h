// Pairs the two halves of an analysis pass while ffmpeg runs: the grey grids on standard output
// and the showinfo lines on standard error, read on two different threads. The k-th record
// belongs to the k-th grid; each pair goes to the change selector. Buffers are bounded by
// making the output thread wait, and any disagreement stops the stream (and ffmpeg) at once.
#pragma once

#include "converter_engine/frame_export/frame_analysis_settings.h"
#include "converter_engine/frame_export/frame_export_texts.h"
#include "converter_engine/frame_export/frame_extraction_options.h"
#include "converter_engine/frame_export/frame_selection_result.h"
#include "converter_engine/frame_export/frame_selector.h"
#include "converter_engine/frame_export/showinfo_parser.h"

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::engine {

// What a finished analysis hands on to the extraction.
struct FrameAnalysis {
    FrameSelectionResult selection;
    std::string timeBase; // "1/90000"
    std::int64_t gridWidth = 0;
    std::int64_t gridHeight = 0;
    // Where the decoder marked keyframes (the first decoded frame counts as one), ascending as
    // logged; what a seek to a still would decode from. Empty and `keyframesDense` when there
    // were more than the stream keeps, every few frames.
    std::vector<std::int64_t> keyframes;
    bool keyframesDense = false;
};

class AnalysisStream {
public:
    static constexpr std::int64_t kGridLongEdge = 320;
    static constexpr std::size_t kMaximumQueuedGrids = 256;
    static constexpr std::size_t kMaximumPreludeBytes = 16 * 1024 * 1024;
    static constexpr std::size_t kCompactAfter = 1025;
    static constexpr std::size_t kMaximumKeyframes = 262'144;

    struct Configuration {
        FrameAnalysisSettings settings = FrameAnalysisSettings::defaults();
        FrameSelectionMode mode = FrameSelectionMode::changes;
        std::int64_t maxFrames = FrameExtractionOptions::automaticMinimumFrames;
        std::int64_t memoryLimitBytes = 201'326'592;
        double window = 0; // seconds; also the interval span in interval mode
        std::function<void(std::optional<double>)> onProgress; // called under the stream's lock
        std::function<void()> lineHook;                        // before each log line is parsed
        double noProgressTimeout = 30;                          // seconds without a pair
        double preludeTimeout = 30;                             // seconds without the first record
        // Set: every pair (grid, record, whether ffmpeg marked it a keyframe, the log's time base)
        // goes here instead of to a selector of this stream's own; false stops the stream. Called
        // under the stream's lock.
        std::function<bool(FrameGrid grid, const ShowinfoParser::Frame& record, bool key, const std::string& timeBase)>
            pairSink;
    };

    explicit AnalysisStream(Configuration configuration);
    AnalysisStream(const AnalysisStream&) = delete;
    AnalysisStream& operator=(const AnalysisStream&) = delete;

    // Standard error, one line at a time without its line break, then its end.
    void receiveLine(std::string_view line);
    void finishLog();
    // Standard output; may block its caller while too much waits for its records.
    void receiveOutput(std::string_view bytes);
    void finishOutput();

    // Ends ffmpeg when the stream fails; called under the stream's lock, must not block.
    void setAbort(std::function<void()> abort);
    // A cancellation: stops without a message and releases every waiting handler.
    void stop();

    // A pair read by another stream of the same video, in frame order: its number is taken from
    // the pairs before it. False once this stream has failed or stopped.
    bool receivePair(const FrameGrid& grid, ShowinfoParser::Frame record, bool key, const std::string& timeBase);

    std::optional<std::string> failureMessage() const;
    // The stream failed because ffmpeg's log ended before it decoded a single frame and nothing
    // came on standard output either: ffmpeg's own words say why better than ours.
    bool decodedNothing() const;
    std::int64_t processed() const;

    // Closes a complete analysis; the error is the user's text. Runs the selector's ending, once.
    [[nodiscard]] std::expected<FrameAnalysis, std::string> finish(std::optional<std::int64_t> expectedFrameCount, bool trimmed);

private:
    using Lock = std::unique_lock<std::mutex>;
    void fail(std::string_view message);
    void appendGridBytes(std::string_view bytes);
    void drain();
    void checkBalance();
    void reportProgress(double time);
    void noteKeyframe(std::int64_t pts, bool key);
    // Waits while `blocked` holds; fails with the timeout's text when no pair came meanwhile.
    template <typename Blocked>
    void waitForPairs(Lock& lock, Blocked blocked);

    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    Configuration m_configuration;
    ShowinfoParser m_parser;
    std::optional<FrameSelector> m_selector;
    std::vector<ShowinfoParser::Frame> m_records;
    std::vector<char> m_recordKeys; // beside m_records: ffmpeg marked the frame a keyframe
    std::optional<std::string> m_pairedTimeBase; // of the pairs received from other streams
    std::vector<std::int64_t> m_keyframes;
    bool m_keyframesDense = false;
    std::size_t m_recordHead = 0;
    std::vector<FrameGrid> m_grids;
    std::size_t m_gridHead = 0;
    std::vector<std::uint8_t> m_partial;
    std::string m_prelude;
    std::size_t m_gridBytes = 0;
    bool m_stopped = false;
    bool m_stderrDone = false;
    bool m_stdoutDone = false;
    bool m_anyRecord = false;
    bool m_decodedNothing = false;
    std::int64_t m_processed = 0;
    double m_reported = -1.0;
    std::optional<std::string> m_failureMessage;
    std::function<void()> m_abort;
};

} // namespace kestrova::engine
