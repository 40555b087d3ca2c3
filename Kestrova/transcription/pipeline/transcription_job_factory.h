// The queue's transcription jobs made real: each job gets its own client, catalog, key store,
// media backend and pipeline, completes its request from the stored settings when it is made,
// and starts opening its source at once.
#pragma once

#include "Kestrova/transcription_core/openrouter/catalog_snapshot.h"
#include "Kestrova/transcription_core/openrouter/openrouter_client.h"
#include "Kestrova/transcription_core/openrouter/openrouter_key_storing.h"
#include "Kestrova/transcription_core/openrouter/openrouter_transport.h"
#include "Kestrova/queue/transcription_job.h"
#include "Kestrova/transcription/pipeline/transcription_pipeline.h"
#include "converter_engine/tools.h"
#include "kestrova_base/threads/owned_thread.h"
#include "presets_model/preferences.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace kestrova::transcription {

// The catalog snapshot kept in the preferences; none when absent or undecodable.
std::optional<openrouter::CatalogSnapshot> loadCachedCatalogSnapshot(const presets::PreferenceSource& defaults);
// A model's route by the given snapshot; none without a snapshot or an entry.
std::optional<TranscriptionRoute> cachedTranscriptionRoute(std::string_view modelID,
                                                           const std::optional<openrouter::CatalogSnapshot>& snapshot);
// The route of the first stored entry whose identifier matches, letter case ignored.
std::optional<TranscriptionRoute> storedTranscriptionRoute(std::string_view modelID,
                                                           const presets::PreferenceSource& defaults);

// The request with what the stored settings add for its model's route: the language hint for
// speech-to-text only, the chat routes' instruction, and the stored options for the timed
// model. A model the stored catalog does not list keeps its request as it is.
TranscriptionRequest requestDefaults(TranscriptionRequest request, const presets::PreferenceSource& defaults);

// The upload consent for a route (none: the stored route of `modelID`, if any), logged when
// refused. Any thread.
TranscriptionConsent transcriptionConsent(std::optional<TranscriptionRoute> route, std::string_view modelID,
                                          const presets::PreferenceSource& defaults);

// What every job of a factory is built from.
struct TranscriptionJobEnvironment {
    // None: the helpers are missing and no job is made.
    std::optional<engine::Tools> tools;
    // The application's preferences; read by the consent gate, the request defaults and the catalog.
    std::shared_ptr<presets::Preferences> preferences;
    std::shared_ptr<const openrouter::OpenRouterTransport> transport;
    std::shared_ptr<const openrouter::OpenRouterKeyStoring> keyStore;
    std::filesystem::path scratchRoot;
    openrouter::OpenRouterClient::Sleeper sleeper = openrouter::OpenRouterClient::defaultSleeper;

    // The service over HTTPS, the desktop keyring, the engine's work root and the bundled tools.
    static TranscriptionJobEnvironment standard(std::shared_ptr<presets::Preferences> preferences);
};

// Three attempts, 1 s base delay, 20 s at most between attempts, Retry-After up to 60 s.
openrouter::OpenRouterConfig::RetryPolicy transcriptionRetryPolicy();

// Makes the queue's jobs. GUI thread (the queue's side); the threads the jobs start are owned
// here and joined when the factory goes, so it must outlive the jobs' work.
class TranscriptionJobFactory final : public app::TranscriptionJobFactory {
public:
    explicit TranscriptionJobFactory(TranscriptionJobEnvironment environment);
    ~TranscriptionJobFactory() override;

    std::shared_ptr<app::TranscriptionJob> makeJob(const std::filesystem::path& source,
                                                   const app::TranscriptionRequest& request,
                                                   const app::TranscriptDestinationResolution& destination) override;

    const TranscriptionJobEnvironment& environment() const { return m_environment; }

private:
    const TranscriptionJobEnvironment m_environment;
    std::shared_ptr<base::OwnedThreads> m_threads = std::make_shared<base::OwnedThreads>();
};

// One job as the factory makes it; none when the environment has no tools. `threads` runs the
// job's input opening and binding.
std::shared_ptr<app::TranscriptionJob> makeTranscriptionJob(const std::filesystem::path& source,
                                                            const TranscriptionRequest& request,
                                                            const TranscriptDestination::Resolution& destination,
                                                            const TranscriptionJobEnvironment& environment,
                                                            const std::shared_ptr<base::OwnedThreads>& threads);

} // namespace kestrova::transcription
