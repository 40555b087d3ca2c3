// Frame export as the queue reaches it: the options an item carries and the job object built
// per item. The job is built in the engine; the queue only holds, runs and cancels it.
#pragma once

#include "converter_engine/frame_export/frame_analysis_settings.h"
#include "converter_engine/frame_export/frame_extraction_options.h"
#include "converter_engine/frame_export/frame_manifest.h"
#include "converter_engine/job_failure.h"
#include "converter_engine/tools.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace kestrova::app {

using engine::FrameExtractionOptions;
using engine::FrameImageFormat;
using engine::FrameSelectionMode;
using engine::FrameWarning;

// Never renumber.
enum class FrameExtractionPhase { analyzing, extracting, publishing };

struct FrameExtractionResult {
    std::filesystem::path directory; // the published frames folder
    engine::FrameManifest manifest;
    bool operator==(const FrameExtractionResult&) const = default;
};

struct FrameExtractionCallbacks {
    std::function<void(FrameWarning)> onWarning;
    std::function<void(FrameExtractionPhase)> onPhase;
    std::function<void(std::optional<double> fraction)> onProgress;
};

// `run` blocks its thread; `cancel` never blocks and may come from any thread at any time.
class FrameExtractionJob {
public:
    virtual ~FrameExtractionJob() = default;
    [[nodiscard]] virtual std::expected<FrameExtractionResult, engine::JobFailure> run(const FrameExtractionCallbacks& callbacks) = 0;
    virtual void cancel(double graceSeconds) = 0;
};

struct FramesJobRequest {
    std::filesystem::path source;
    FrameExtractionOptions options;
    engine::Tools tools;
    std::optional<std::filesystem::path> outputFolder; // absent: the source's folder
    // Where the run's private work folders go; absent: the engine's own choice. Tests set it
    // so that no test touches the user's folders.
    std::optional<std::filesystem::path> workRootOverride;
};

class FramesJobFactory {
public:
    virtual ~FramesJobFactory() = default;
    // Building does no work.
    virtual std::shared_ptr<FrameExtractionJob> makeJob(FramesJobRequest request) = 0;
};

class StagingFolderRecord;

// The engine's job; the only maker that knows its constructor. With a record, each run notes its
// destination first, so a staging folder a killed export leaves there is swept at the next launch.
class EngineFramesJobFactory final : public FramesJobFactory {
public:
    explicit EngineFramesJobFactory(std::shared_ptr<StagingFolderRecord> stagingRecord = nullptr)
        : m_stagingRecord(std::move(stagingRecord))
    {
    }
    std::shared_ptr<FrameExtractionJob> makeJob(FramesJobRequest request) override;

private:
    std::shared_ptr<StagingFolderRecord> m_stagingRecord;
};

} // namespace kestrova::app
