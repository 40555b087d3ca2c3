/*
 * Connects the queue's collaborator hooks to the transcription pipeline. Closures read the
 * application's preferences for the active model ID, that model's options, whether options are
 * supported, where transcripts go, and how a kept transcript is rendered again. The closures hold
 * a plain pointer to the preferences. The shared pointer itself moves into the environment and so
 * into the job factory that the collaborators keep.
 */
#include "Kestrova/transcription/pipeline/queue_transcription_wiring.h"

#include "Kestrova/transcription_core/core/transcript_rendering.h"
#include "Kestrova/transcription/pipeline/queue_transcription_values.h"
#include "Kestrova/transcription/settings/transcription_roster.h"
#include "Kestrova/transcription/settings/transcription_settings_store.h"

namespace kestrova::transcription {

namespace {

// The format is translated to the queue's enum; the speakers and vocabulary fields pass through
// unchanged.
app::TranscriptionOptions queueOptions(const TranscriptionOptions& options)
{
    return {queueFormat(options.format), options.speakers, options.vocabulary};
}

} // namespace

ActiveModelResolution storedActiveModel(const presets::PreferenceSource& defaults)
{
    // The snapshot is loaded once and captured by reference, so every roster entry the resolution
    // checks is classified against the same snapshot without reading the preferences again.
    const auto snapshot = loadCachedCatalogSnapshot(defaults);
    const std::string preferred = loadActiveModelID(defaults);
    // An empty stored ID counts as no preferred model rather than as a model to look for.
    return ActiveModelResolution::resolve(
        loadTranscriptionRoster(defaults), preferred.empty() ? std::nullopt : std::optional<std::string>(preferred),
        [&snapshot](std::string_view modelID) { return cachedTranscriptionRoute(modelID, snapshot); });
}

void connectTranscriptionPipeline(app::QueueCollaborators& collaborators, std::shared_ptr<presets::Preferences> preferences,
                                  TranscriptionJobEnvironment environment)
{
    presets::Preferences* defaults = preferences.get();
    collaborators.transcriptionModelID = [defaults] { return storedActiveModel(*defaults).resolvedModelID(); };
    collaborators.transcriptionOptions = [defaults](const std::string& modelID) {
        // Only the timed-transcript model gets the stored options; every other model gets
        // default-constructed queue options.
        return isTimedTranscriptModel(modelID) ? queueOptions(loadTranscriptionOptions(*defaults))
                                               : app::TranscriptionOptions{};
    };
    collaborators.transcriptionOptionsSupported = [](const std::string& modelID, const app::TranscriptionOptions& options) {
        // The queue options round-trip through pipelineRequest to become pipeline options, and the
        // hook is true exactly when checkSupported returns a value.
        return TranscriptionOptions::checkSupported(modelID, pipelineRequest({.options = options}).options).has_value();
    };
    collaborators.transcriptDestinationResolver = [defaults] {
        // A folder resolution carries its URL over, SameFolder becomes a default-constructed
        // resolution, and any other outcome becomes Unavailable with the destinationUnavailable
        // error's message.
        const auto resolution = TranscriptDestination::resolve(*defaults);
        if (const auto* folder = std::get_if<TranscriptDestination::Folder>(&resolution))
            return app::TranscriptDestinationResolution{app::TranscriptDestinationResolution::Folder{folder->url}};
        if (std::holds_alternative<TranscriptDestination::SameFolder>(resolution))
            return app::TranscriptDestinationResolution{};
        return app::TranscriptDestinationResolution{app::TranscriptDestinationResolution::Unavailable{
            std::string(TranscriptionError(TranscriptionError::Code::destinationUnavailable).message())}};
    };
    collaborators.renderTranscript = [](const app::TranscriptExport& exported,
                                        app::TranscriptFormat format) -> std::optional<std::string> {
        // The queue format is translated by building a throwaway request (no speakers, empty
        // vocabulary) and reading its format back.
        const auto target = pipelineRequest({.options = {format, false, {}}}).options.format;
        auto text = render(exported.value, target);
        if (!text)
            return std::nullopt;
        return std::move(*text);
    };
    environment.preferences = std::move(preferences);
    // The factory now owns the environment, and with it the preferences, so the plain pointers
    // captured above stay valid while the factory lives.
    collaborators.transcriptionJobFactory = std::make_shared<TranscriptionJobFactory>(std::move(environment));
}

} // namespace kestrova::transcription
