// How the queue makes and drives engine jobs: one request value in, a job that runs once and
// can be cancelled. The only file that knows the engine job's constructor.
#pragma once

#include "converter_engine/encoder_capability_policy.h"
#include "converter_engine/fast_cut.h"
#include "converter_engine/job_callbacks.h"
#include "converter_engine/job_failure.h"
#include "converter_engine/media_task.h"
#include "converter_engine/tools.h"

#include "Kestrova/queue/staging_folder_record.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

namespace kestrova::app {

struct ConversionJobRequest {
    std::filesystem::path source;
    engine::MediaTask task;
    engine::Tools tools;
    std::optional<std::filesystem::path> outputDirectory; // absent: the source's folder
    engine::EncoderCapabilityPolicy capabilityPolicy;
    std::optional<engine::FastCut::Plan> expectedFastCutPlan;
    // Where the run's private work folders go; absent: the engine's own choice. Tests set it
    // so that no test touches the user's folders.
    std::optional<std::filesystem::path> workRootOverride;
};

// `run` blocks the thread it runs on and returns the published file; `cancel` never blocks,
// may come from any thread at any time and is ignored by a finished job.
class ConversionJobHandle {
public:
    virtual ~ConversionJobHandle() = default;
    [[nodiscard]] virtual std::expected<std::filesystem::path, engine::JobFailure> run(const engine::JobCallbacks& callbacks) = 0;
    virtual void cancel(double graceSeconds) = 0;
};

class ConversionJobFactory {
public:
    virtual ~ConversionJobFactory() = default;
    // Building does no work.
    virtual std::shared_ptr<ConversionJobHandle> makeJob(ConversionJobRequest request) = 0;
};

// The engine's job. With a record, each job notes its destination folder before it runs, so
// a staging folder that a killed run leaves there is swept at the next launch.
class EngineConversionJobFactory final : public ConversionJobFactory {
public:
    explicit EngineConversionJobFactory(std::shared_ptr<StagingFolderRecord> stagingRecord = nullptr)
        : m_stagingRecord(std::move(stagingRecord))
    {
    }
    std::shared_ptr<ConversionJobHandle> makeJob(ConversionJobRequest request) override;

private:
    std::shared_ptr<StagingFolderRecord> m_stagingRecord;
};

} // namespace kestrova::app
