// The model catalog: freshness, the refresh from two model lists, and the endpoints fallback.
#include "Kestrova/transcription_core/openrouter/openrouter_catalog.h"

#include "presets_model/preferences.h"

namespace kestrova::openrouter {

using Code = TranscriptionError::Code;

// The held snapshot starts empty, so the first loadCached reads the preferences; `defaults` is
// kept by reference and must outlive the catalog.
OpenRouterCatalog::OpenRouterCatalog(OpenRouterClient client, presets::Preferences& defaults, Clock now,
                                     base::Logger logger)
    : m_client(std::move(client)), m_defaults(defaults), m_now(std::move(now)), m_log(std::move(logger))
{
}

std::expected<CatalogSnapshot, TranscriptionError> OpenRouterCatalog::snapshot(Refresh refresh,
                                                                             const base::CancelToken& task)
{
    // This may read the preferences on first use; it takes the lock only briefly and never holds
    // it across the requests below.
    auto loaded = loadCached();
    // Forced requests and calls with no snapshot at all skip the freshness test and go straight to
    // the service.
    if (refresh == Refresh::ifStale && loaded) {
        // A date in the future gives a negative age: still fresh.
        const double age = m_now().secondsSinceReferenceDate - loaded->fetchedAt.secondsSinceReferenceDate;
        // Example with fetchedAt 1000: at 87399 the age is 86399, which is fresh; at 87400 the age
        // reaches kTimeToLive and the snapshot is refreshed.
        if (age < kTimeToLive)
            return *loaded;
    }
    auto fresh = this->refresh(task);
    // A successful refresh answers. A failure answers with its error only when nothing was loaded;
    // otherwise the stale or forced-past snapshot answers and the error is lost.
    if (fresh || !loaded)
        return fresh;
    return *loaded;
}

std::expected<CatalogSnapshot, TranscriptionError> OpenRouterCatalog::refresh(const base::CancelToken& task)
{
    // The second request is only sent once the first succeeds, and either failure returns before
    // anything is stored.
    auto all = m_client.models(false, task);
    if (!all)
        return std::unexpected(all.error());
    auto transcription = m_client.models(true, task);
    if (!transcription)
        return std::unexpected(transcription.error());

    // The date comes from the clock after both answers arrived, not from when the refresh began.
    CatalogSnapshot snapshot{m_now(), mergeCatalogEntries(all->data, transcription->data)};
    store(snapshot);
    m_log.log("catalog refreshed — models=%{public}ld", static_cast<long>(snapshot.entries.size()));
    return snapshot;
}

std::expected<CatalogEntry, TranscriptionError> OpenRouterCatalog::entry(std::string_view modelID, Refresh refresh,
                                                                       const base::CancelToken& task)
{
    // No snapshot is no answer yet: the model's own endpoints may still name it.
    if (auto held = snapshot(refresh, task)) {
        if (auto listed = held->entry(modelID))
            return *listed;
    }
    auto endpoints = m_client.modelEndpoints(modelID, task);
    if (!endpoints) {
        // Only `badResponse` is renamed; network, credit, authorisation and cancellation errors
        // pass through unchanged.
        if (endpoints.error() == Code::badResponse)
            return std::unexpected(Code::modelUnavailable);
        return std::unexpected(endpoints.error());
    }
    return CatalogEntry::fromEndpoints(endpoints->data);
}

std::optional<CatalogSnapshot> OpenRouterCatalog::loadCached()
{
    std::lock_guard lock(m_mutex);
    // A missing or undecodable stored snapshot leaves m_cached empty, so the preferences are read
    // again on the next call.
    if (!m_cached)
        m_cached = storedCatalogSnapshot(m_defaults);
    return m_cached;
}

void OpenRouterCatalog::store(const CatalogSnapshot& snapshot)
{
    std::lock_guard lock(m_mutex);
    // Memory is updated before the preferences write, both under this lock, which gives the
    // catalog-then-preferences lock order.
    m_cached = snapshot;
    storeCatalogSnapshot(m_defaults, snapshot);
}

} // namespace kestrova::openrouter
