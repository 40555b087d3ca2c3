/*
 * Supplies what the queue's jobs are built from. It looks up routes in the catalog snapshot stored
 * in the preferences and completes requests from stored settings. It also checks upload consent,
 * sets the retry policy, builds the standard environment and assembles each job.
 * makeTranscriptionJob gives every job its own client, catalog, backend and pipeline; the
 * catalog's deleter and the consent gate both hold the preferences. The factory owns the thread
 * pool the jobs open and bind on, and joins it when it is destroyed.
 */
#include "Kestrova/transcription/pipeline/transcription_job_factory.h"

#include "Kestrova/transcription_core/openrouter/keyring/keychain_openrouter_key_store.h"
#include "Kestrova/transcription_core/openrouter/url_session_openrouter_transport.h"
#include "Kestrova/transcription/pipeline/queue_transcription_values.h"
#include "Kestrova/transcription/pipeline/queued_transcription_job.h"
#include "Kestrova/transcription/settings/transcription_settings_store.h"
#include "Kestrova/transcription/settings/upload_consent.h"
#include "kestrova_base/text/ascii_text.h"
#include "kestrova_base/log/logger.h"
#include "converter_engine/work_folders.h"

namespace kestrova::transcription {

std::optional<openrouter::CatalogSnapshot> loadCachedCatalogSnapshot(const presets::PreferenceSource& defaults)
{
    return openrouter::storedCatalogSnapshot(defaults);
}

std::optional<TranscriptionRoute> cachedTranscriptionRoute(std::string_view modelID,
                                                           const std::optional<openrouter::CatalogSnapshot>& snapshot)
{
    if (!snapshot)
        return std::nullopt;
    auto entry = snapshot->entry(modelID);
    if (!entry)
        return std::nullopt;
    // The route comes from the entry's input and output modalities.
    return classify(entry->inputModalities, entry->outputModalities);
}

std::optional<TranscriptionRoute> storedTranscriptionRoute(std::string_view modelID,
                                                           const presets::PreferenceSource& defaults)
{
    return cachedTranscriptionRoute(modelID, loadCachedCatalogSnapshot(defaults));
}

TranscriptionRequest requestDefaults(TranscriptionRequest request, const presets::PreferenceSource& defaults)
{
    const auto route = storedTranscriptionRoute(request.modelID, defaults);
    // A model missing from the stored snapshot keeps its request unchanged.
    if (!route)
        return request;
    // The language hint is set for speech-to-text and cleared for every other route.
    request.language = *route == TranscriptionRoute::stt ? loadTranscriptionLanguage(defaults) : std::nullopt;
    request.instruction = transcriptionInstruction(*route, defaults);
    // Only the timed-transcript model takes the stored options; other models keep the options they
    // arrived with.
    if (isTimedTranscriptModel(request.modelID))
        request.options = loadTranscriptionOptions(defaults);
    return request;
}

TranscriptionConsent transcriptionConsent(std::optional<TranscriptionRoute> route, std::string_view modelID,
                                          const presets::PreferenceSource& defaults)
{
    // A route given by the caller wins; only a missing route is looked up in the stored catalog.
    if (!route)
        route = storedTranscriptionRoute(modelID, defaults);
    const int level = transcriptionConsentLevel(route, defaults);
    if (level >= 2)
        return TranscriptionConsent::granted();
    // Level 0 asks for audio-upload consent, and any other level below 2 asks for video upload;
    // for example, level 1 is denied as videoUpload.
    const auto kind = level == 0 ? TranscriptionConsentKind::audioUpload : TranscriptionConsentKind::videoUpload;
    base::categoryLogger(base::LogCategory::transcription)
        .log("dispatch refused \u2014 upload consent required kind=%{public}s", rawValue(kind));
    return TranscriptionConsent::denied(kind);
}

openrouter::OpenRouterConfig::RetryPolicy transcriptionRetryPolicy()
{
    return {.maxAttempts = 3, .baseDelay = 1.0, .maxDelay = 20.0, .maxHonouredRetryAfter = 60.0};
}

TranscriptionJobEnvironment TranscriptionJobEnvironment::standard(std::shared_ptr<presets::Preferences> preferences)
{
    TranscriptionJobEnvironment environment;
    // This may be none when the helpers are missing, and makeTranscriptionJob then returns null.
    environment.tools = engine::Tools::bundledInMainBundle();
    environment.preferences = std::move(preferences);
    environment.transport = std::make_shared<openrouter::URLSessionOpenRouterTransport>();
    environment.keyStore = std::make_shared<openrouter::KeychainOpenRouterKeyStore>();
    environment.scratchRoot = engine::resolveWorkRoot();
    return environment;
}

std::shared_ptr<app::TranscriptionJob> makeTranscriptionJob(const std::filesystem::path& source,
                                                            const TranscriptionRequest& request,
                                                            const TranscriptDestination::Resolution& destination,
                                                            const TranscriptionJobEnvironment& environment,
                                                            const std::shared_ptr<base::OwnedThreads>& threads)
{
    // Without tools or preferences the queue gets a null job.
    if (!environment.tools || !environment.preferences)
        return nullptr;
    const std::shared_ptr<presets::Preferences> defaults = environment.preferences;
    openrouter::OpenRouterClient client{.transport = environment.transport,
                                        .retry = transcriptionRetryPolicy(),
                                        .sleeper = environment.sleeper,
                                        .jitter = openrouter::OpenRouterClient::defaultJitter};
    // The catalog keeps a reference to the preferences; the deleter keeps them alive with it.
    auto catalog = std::shared_ptr<openrouter::OpenRouterCatalog>(
        new openrouter::OpenRouterCatalog(client, *defaults),
        [defaults](openrouter::OpenRouterCatalog* held) { delete held; });
    auto pipeline = std::make_shared<TranscriptionPipeline>(TranscriptionPipeline::Parts{
        .client = client,
        .catalog = std::move(catalog),
        .keyStore = environment.keyStore,
        .backend = std::make_shared<const EngineTranscriptionBackend>(*environment.tools),
        .consentGate = [modelID = request.modelID, defaults](std::optional<TranscriptionRoute> route) {
            return transcriptionConsent(route, modelID, *defaults);
        },
        .scratchRoot = environment.scratchRoot});
    return std::make_shared<TranscriptionJob>(
        TranscriptionJob::Parts{source, requestDefaults(request, *defaults), destination, std::move(pipeline)}, threads);
}

TranscriptionJobFactory::TranscriptionJobFactory(TranscriptionJobEnvironment environment)
    : m_environment(std::move(environment))
{
}

TranscriptionJobFactory::~TranscriptionJobFactory()
{
    // Blocks until every thread the jobs started has ended. Jobs that outlive the factory find
    // their weak pointer empty and do that work inline.
    m_threads->joinAll();
}

std::shared_ptr<app::TranscriptionJob> TranscriptionJobFactory::makeJob(const std::filesystem::path& source,
                                                                        const app::TranscriptionRequest& request,
                                                                        const app::TranscriptDestinationResolution& destination)
{
    // The queue's request and destination are translated into pipeline types before the job is
    // built.
    return makeTranscriptionJob(source, pipelineRequest(request), pipelineDestination(destination), m_environment,
                                m_threads);
}

} // namespace kestrova::transcription
