// Everything the queue reaches outside itself, each replaceable after creation: presets,
// destinations, transcription settings and the job makers. Subsystems not built yet have
// no default, so nothing that needs them can start.
#pragma once

#include "Kestrova/queue/conversion_job_factory.h"
#include "Kestrova/queue/folder_walker.h"
#include "Kestrova/queue/frames_job.h"
#include "Kestrova/kit/main_executor.h"
#include "Kestrova/queue/output_destination.h"
#include "Kestrova/queue/recent_engine_errors.h"
#include "Kestrova/queue/transcription_job.h"
#include "Kestrova/queue/trim_review.h"
#include "converter_engine/encoder_capability_policy.h"
#include "converter_engine/preset.h"
#include "converter_engine/tools.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kestrova::presets {
class PresetStore;
class Preferences;
}
namespace kestrova::base {
class LogRouter;
}

namespace kestrova::app {

// Never renumber.
enum class FolderResultDeliveryEvent { beforeMainActor, afterMainActor };

struct QueueCollaborators {
    // Called from the scan's own thread; must not touch the model.
    using FolderWalker = std::function<std::expected<std::vector<std::filesystem::path>, FolderIntakeFailure>(
        const std::vector<std::filesystem::path>& folders, std::optional<std::int64_t> entryCount,
        std::int64_t videoCount, std::stop_token stop)>;
    // Called from the scan's own thread; must not touch the model.
    using FolderResultDeliveryObserver = std::function<void(std::int64_t generation, FolderResultDeliveryEvent event)>;

    // The GUI-thread members read the preset store each time they are called.
    std::function<engine::EncoderCapabilityPolicy()> encoderCapabilityPolicy;
    std::function<std::optional<engine::Preset>(const std::string& presetID)> presetLookup;
    // The preset with that id when it is one the encoder policy refuses, to explain a refusal.
    std::function<std::optional<engine::Preset>(const std::string& presetID)> blockedHEVCPreset;
    std::function<std::optional<engine::Tools>(const engine::Tools& tools)> externalSoftwareHEVCTools;
    // The folder is the one the user chose for this batch, when the output mode asks.
    std::function<OutputDestination::Resolution(const std::optional<std::filesystem::path>& chosenFolder)>
        destinationResolver;
    std::function<std::optional<std::string>()> transcriptionModelID;
    std::function<TranscriptionOptions(const std::string& modelID)> transcriptionOptions;
    // Whether a model accepts these options (formats, speaker labels, vocabulary).
    std::function<bool(const std::string& modelID, const TranscriptionOptions& options)> transcriptionOptionsSupported;
    std::function<TranscriptDestinationResolution()> transcriptDestinationResolver;
    std::shared_ptr<ConversionJobFactory> conversionJobFactory;
    std::shared_ptr<TranscriptionJobFactory> transcriptionJobFactory;
    std::shared_ptr<FramesJobFactory> framesJobFactory;
    FolderWalker folderWalker;
    FolderResultDeliveryObserver folderResultDeliveryObserver;
    // How the scan threads reach the GUI thread.
    std::shared_ptr<MainExecutor> mainExecutor;
    // Posts a desktop notification (title, body); empty: none is posted.
    std::function<void(const std::string& title, const std::string& body)> notify;
    // Where engine failures are kept for the support report; null: nowhere.
    std::shared_ptr<RecentEngineErrors> recentEngineErrors;
    // The trim-diagnostics log of the trim tools; null until they are connected.
    std::shared_ptr<TrimDiagnosticsRecorder> trimDiagnostics;
    // Where engine jobs put their private work folders; absent: the engine's own choice.
    std::optional<std::filesystem::path> workRootOverride;
    // Renders a finished transcript in a format; empty until the pipeline is connected, so
    // exporting another format fails with its message.
    std::function<std::optional<std::string>(const TranscriptExport& exported, TranscriptFormat format)>
        renderTranscript;
    // Where the queue's log lines go; null: the process-wide router.
    base::LogRouter* logRouter = nullptr;

    // The defaults: the engine's conversion and frame-export jobs and folder walk; the most
    // restrictive encoder policy and no presets until a store is connected; a folder chosen for
    // the batch, else beside the sources, until the output preferences are connected; no
    // transcription model and no transcription factory, so that action stays unavailable.
    static QueueCollaborators standard();

    // Reads policy, presets and the external toolchain from `store`, which must outlive the
    // model (both live on the GUI thread).
    void usePresetStore(const presets::PresetStore& store);
    // Resolves destinations from the output preferences of `preferences`, which must outlive
    // the model.
    void useOutputPreferences(presets::Preferences& preferences);
};

} // namespace kestrova::app
