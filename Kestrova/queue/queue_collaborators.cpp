/*
 * Builds the default collaborators the queue calls through, and lets a preset store and output
 * preferences replace some of them later. standard() fills most slots with self-contained
 * defaults: no presets, a default-constructed encoder policy, no transcription model, the engine
 * job factories, the engine folder walk and a Qt main executor. usePresetStore and
 * useOutputPreferences swap in lambdas that keep only the address of the given object and read it
 * on every call.
 */
#include "Kestrova/queue/queue_collaborators.h"

#include "presets_model/preset_store.h"

namespace kestrova::app {

QueueCollaborators QueueCollaborators::standard()
{
    QueueCollaborators c;
    c.encoderCapabilityPolicy = [] { return engine::EncoderCapabilityPolicy{}; };
    c.presetLookup = [](const std::string&) { return std::optional<engine::Preset>(); };
    c.blockedHEVCPreset = [](const std::string&) { return std::optional<engine::Preset>(); };
    c.externalSoftwareHEVCTools = [](const engine::Tools&) { return std::optional<engine::Tools>(); };
    // With no preferences connected, a chosen folder wins; with none chosen, output goes to
    // SameFolder.
    c.destinationResolver = [](const std::optional<std::filesystem::path>& chosen) {
        if (chosen)
            return OutputDestination::Resolution{OutputDestination::Folder{*chosen}};
        return OutputDestination::Resolution{OutputDestination::SameFolder{}};
    };
    c.transcriptionModelID = [] { return std::optional<std::string>(); };
    c.transcriptionOptions = [](const std::string&) { return TranscriptionOptions{}; };
    // Accepting every model and option set means the vocabulary review in the Convert and enqueue
    // paths never stops a batch until this slot is replaced.
    c.transcriptionOptionsSupported = [](const std::string&, const TranscriptionOptions&) { return true; };
    c.transcriptDestinationResolver = [] { return TranscriptDestinationResolution{}; };
    c.conversionJobFactory = std::make_shared<EngineConversionJobFactory>();
    c.framesJobFactory = std::make_shared<EngineFramesJobFactory>();
    c.folderWalker = [](const std::vector<std::filesystem::path>& folders, std::optional<std::int64_t> entryCount,
                        std::int64_t videoCount, std::stop_token stop) {
        return walkFolders(folders, entryCount, videoCount, std::move(stop));
    };
    // The default observer ignores both delivery events.
    c.folderResultDeliveryObserver = [](std::int64_t, FolderResultDeliveryEvent) {};
    c.mainExecutor = std::make_shared<QtMainExecutor>();
    return c;
}

void QueueCollaborators::useOutputPreferences(presets::Preferences& preferences)
{
    // Only the address is captured, so later preference changes are seen on each call, and the
    // object must outlive every copy of this lambda.
    presets::Preferences* p = &preferences;
    destinationResolver = [p](const std::optional<std::filesystem::path>& chosen) {
        return OutputDestination::resolve(chosen, *p);
    };
}

void QueueCollaborators::usePresetStore(const presets::PresetStore& store)
{
    // The same address capture applies here: each of the four lambdas reads the store as it is at
    // call time.
    const presets::PresetStore* s = &store;
    encoderCapabilityPolicy = [s] { return s->encoderPolicy(); };
    presetLookup = [s](const std::string& id) { return s->lookupPreset(id); };
    blockedHEVCPreset = [s](const std::string& id) { return s->blockedHEVCPreset(id); };
    externalSoftwareHEVCTools = [s](const engine::Tools& tools) { return s->externalSoftwareHEVCTools(tools); };
}

} // namespace kestrova::app
