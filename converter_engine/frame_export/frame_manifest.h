// frames.json: the machine-readable account of one still-frame export, its JSON form and the
// still file names.
#pragma once

#include "converter_engine/frame_export/frame_analysis_settings.h"
#include "converter_engine/frame_export/frame_extraction_options.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestrova::engine {

// Whole microseconds, halves away from zero.
double roundToMicroseconds(double seconds);

struct FrameManifest {
    // Never renumber; the raw values are the stored form.
    enum class Reason { first, change, transient, activity, unsettled, last, interval };

    static constexpr std::int64_t currentVersion = 1;
    static constexpr std::string_view fileName = "frames.json";

    struct Source {
        std::string name; // valid UTF-8: invalid bytes of the file's name became U+FFFD
        std::int64_t bytes = 0;
        double modified = 0; // seconds since 1970, microseconds
        double durationSeconds = 0;
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::optional<std::string> videoCodec;
        bool operator==(const Source&) const = default;

        // What the record is made from, as the file system and the probe gave it.
        struct Facts {
            std::filesystem::path location;
            std::int64_t bytes = 0;
            std::chrono::sys_time<std::chrono::nanoseconds> modified{};
            double durationSeconds = 0;
            std::int64_t width = 0;
            std::int64_t height = 0;
            std::optional<std::string> videoCodec;
        };
        // The name from the location's last part; modified and durationSeconds rounded to microseconds.
        static Source make(Facts facts);
    };

    struct Window {
        double start = 0;
        double end = 0;
        bool operator==(const Window&) const = default;
        static Window make(double start, double end) { return {roundToMicroseconds(start), roundToMicroseconds(end)}; }
    };

    struct Settings {
        FrameSelectionMode mode = FrameSelectionMode::changes;
        std::int64_t maxFrames = FrameExtractionOptions::automaticMinimumFrames;
        std::int64_t maxSize = 0;
        FrameImageFormat format = FrameImageFormat::jpeg;
        FrameAnalysisSettings analysis;
        bool operator==(const Settings&) const = default;
        // maxFrames from the options, or 24 when they hold none.
        static Settings make(const FrameExtractionOptions& options, const FrameAnalysisSettings& analysis);
    };

    struct Summary {
        std::int64_t candidates = 0;
        std::int64_t kept = 0;
        std::int64_t prunedByBudget = 0;
        bool operator==(const Summary&) const = default;
    };

    struct Sheet {
        std::string file;
        std::int64_t firstFrame = 0;
        std::int64_t lastFrame = 0;
        bool operator==(const Sheet&) const = default;
    };

    struct Frame {
        std::int64_t index = 0; // from 1
        std::string file;
        double time = 0;
        std::int64_t pts = 0;
        std::string timeBase; // "1/30000"
        std::int64_t width = 0;
        std::int64_t height = 0;
        Reason reason = Reason::first;
        std::optional<std::int64_t> changedCells;
        double holdsUntil = 0;
        bool followingSpanPruned = false;
        bool operator==(const Frame&) const = default;
        // `frame` with time and holdsUntil rounded to microseconds.
        static Frame make(Frame frame);
    };

    enum class EncodeError { nonFiniteNumber };

    std::int64_t version = currentVersion;
    Source source;
    Window window;
    double decodedUntil = 0;
    Settings settings;
    Summary summary;
    std::vector<Frame> frames;
    std::vector<FrameWarning> warnings; // each at most once, in order of occurrence
    std::optional<std::vector<Sheet>> contactSheets;

    bool operator==(const FrameManifest&) const = default;

    struct Parts {
        Source source;
        Window window;
        double decodedUntil = 0;
        Settings settings;
        Summary summary;
        std::vector<Frame> frames;
        std::vector<FrameWarning> warnings;
    };
    // Version 1, decodedUntil rounded, no contact sheets yet.
    static FrameManifest make(Parts parts);

    // "frame-%03d-%.3fs." + the format's extension, locale-free.
    static std::string frameFileName(std::int64_t index, double time, FrameImageFormat format);

    // Pretty-printed UTF-8 JSON with sorted keys and plain slashes, no final line break.
    // Fails when a number is not finite.
    [[nodiscard]] std::expected<std::string, EncodeError> jsonData() const;

    // Strict reading: every key but contactSheets, videoCodec and changedCells is required;
    // unknown keys are ignored. The error names the offending place.
    [[nodiscard]] static std::expected<FrameManifest, std::string> decode(std::string_view bytes);
};

std::string_view rawValue(FrameManifest::Reason reason);
std::optional<FrameManifest::Reason> frameReasonFromRawValue(std::string_view text);

// JSON forms shared with the frame index. They only build values; finiteness is the caller's check.
nlohmann::json toJson(const FrameManifest::Summary& summary);
nlohmann::json toJson(const FrameManifest::Sheet& sheet);
nlohmann::json toJson(const std::vector<FrameWarning>& warnings);
// The form every frame-export JSON is written in: kept bytes of non-ASCII text, invalid UTF-8 replaced.
std::string dumpFrameJson(const nlohmann::json& json, int indent);

} // namespace kestrova::engine
