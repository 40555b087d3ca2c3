// One still-frame export: a video in, a published "-frames" folder out, holding the stills where
// the picture changes (or evenly spaced ones), frames.json and optional contact sheets.
//
// Typical use, on a thread the caller owns:
//
//     FrameExtractionJob job(source, options, std::nullopt, tools);
//     FrameExtractionCallbacks callbacks;
//     callbacks.onProgress = [&](std::optional<double> fraction) { /* reader thread: hop to the GUI */ };
//     std::expected<FrameExtractionResult, JobFailure> published = job.run(callbacks);
//
// and from any other thread, at any time: `job.cancel(5)`.
#pragma once

#include "converter_engine/frame_export/frame_extraction_options.h"
#include "converter_engine/frame_export/frame_manifest.h"
#include "converter_engine/job_failure.h"
#include "converter_engine/media_probe.h"
#include "converter_engine/tools.h"
#include "kestrova_base/files/held_folder.h"
#include "kestrova_base/log/sys_error.h"
#include "kestrova_base/threads/cancel_token.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kestrova::engine {

// Never renumber.
enum class FrameExtractionPhase { analyzing, extracting, publishing };

struct FrameExtractionResult {
    std::filesystem::path directory; // the published folder
    FrameManifest manifest;          // exactly what its frames.json holds
    bool operator==(const FrameExtractionResult&) const = default;
};

// Called on the run's thread, except onProgress, which also comes from the passes' reader threads.
struct FrameExtractionCallbacks {
    std::function<void(const MediaInfo& source)> onSourceProbed;
    std::function<void(FrameWarning warning)> onWarning; // once per warning
    std::function<void(FrameExtractionPhase phase)> onPhase;
    std::function<void(std::optional<double> fraction)> onProgress; // absent: indeterminate
};

// Test seams; the application sets none of the functions and keeps the defaults.
struct FrameExtractionHooks {
    std::function<std::optional<std::int64_t>(const std::filesystem::path& folder)> availableCapacityOverride;
    // True: the destination cannot protect unfinished media.
    std::function<bool(const std::filesystem::path& folder)> privacyUnenforceableOverride;
    std::function<void()> analysisLineHook;  // each standard-error line of the analysis
    std::function<void()> betweenPassesHook; // after the staging folder exists, before the extraction
    // Replaces the drawing of every contact sheet: its JPEG bytes, or nothing for a failure.
    std::function<std::optional<std::string>()> contactSheetOverride;
    std::function<void()> prePublishHook;   // after frames.json, before the last cancel check
    std::function<void()> publishClaimHook; // before the folder's name is chosen
    // The publish rename (as base::renameNoReplaceAt).
    base::FolderRename renameExclOverride;
    // Between the staging folder's creation and its opening, with the folder that holds it and
    // its name: a stand-in for someone else who may write there.
    std::function<void(int parentFd, const std::string& name)> stagingMadeHook;
    std::optional<std::filesystem::path> workRootOverride;
    double analysisNoProgressTimeout = 30;
    double analysisPreludeTimeout = 30;
    std::int64_t analysisMemoryLimitBytes = 201'326'592; // 192 MiB
    // How long an ffmpeg pass may deliver nothing on either pipe before it is stopped.
    double stallSeconds = 120;
    // True: the stills are taken by seeking wherever the container allows it; false: always by
    // decoding the whole window again; absent: by seeking when that decodes clearly less.
    std::optional<bool> seekingExtraction;
    // After the stills are written: true when the seeking passes wrote them.
    std::function<void(bool seeked)> extractionHook;
    // True: the analysis runs in time ranges side by side wherever the keyframes allow it; false:
    // always in one pass; absent: in ranges when the window is long enough to pay.
    std::optional<bool> rangedAnalysis;
    // After the analysis: true when its ranges gave the selection, false when one pass did.
    std::function<void(bool ranged)> analysisHook;
};

// A job runs once, blocking the thread that runs it. `cancel` and `isCancelled` may be called
// from any thread at any time, also before and after the run.
class FrameExtractionJob {
public:
    static constexpr double maximumWindowSeconds = 21'600;

    FrameExtractionJob(std::filesystem::path source, FrameExtractionOptions options,
                       std::optional<std::filesystem::path> outputDirectory, Tools tools,
                       FrameExtractionHooks hooks = {});
    FrameExtractionJob(const FrameExtractionJob&) = delete;
    FrameExtractionJob& operator=(const FrameExtractionJob&) = delete;

    // Checks, analysis, extraction, read-back and publication under a free name. Nothing it
    // made is left behind on failure. Never throws: anything unexpected becomes step "internal".
    [[nodiscard]] std::expected<FrameExtractionResult, JobFailure> run(const FrameExtractionCallbacks& callbacks = {});

    // Sets the cancelled flag (never cleared), stops the analysis and the running ffmpeg with
    // `graceSeconds` after SIGTERM. Never blocks.
    void cancel(double graceSeconds);
    bool isCancelled() const;

private:
    class Run;
    const std::filesystem::path m_source;
    const FrameExtractionOptions m_options;
    const std::optional<std::filesystem::path> m_outputDirectory;
    const Tools m_tools;
    const FrameExtractionHooks m_hooks;
    const base::CancelToken m_cancel;
};

} // namespace kestrova::engine
