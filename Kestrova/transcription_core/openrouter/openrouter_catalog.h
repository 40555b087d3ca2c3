// The local, at most day-old picture of the models the service offers: answered from memory,
// then from the snapshot in the preferences, and from the service only when that is missing,
// a day old or a refresh is asked for.
#pragma once

#include "Kestrova/transcription_core/openrouter/catalog_snapshot.h"
#include "Kestrova/transcription_core/openrouter/openrouter_client.h"
#include "kestrova_base/log/logger.h"

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace kestrova::presets {
class Preferences;
}

namespace kestrova::openrouter {

// Blocking calls from any thread; several at once are fine. The held snapshot is guarded by a
// lock that is never held across a request, so one caller waiting on the service does not
// hold up another. Overlapping refreshes are not merged: each stores its own, and the last to
// finish stays. Lock order: the catalog's lock, then the preferences' own.
class OpenRouterCatalog {
public:
    using Clock = std::function<CatalogDate()>;
    // A snapshot this many seconds old, or older, is refreshed.
    static constexpr double kTimeToLive = 86400;

    enum class Refresh {
        ifStale, // a snapshot younger than a day answers (one dated in the future too)
        force,   // always asks the service first
    };

    // Both requests go without a key. `defaults` must outlive the catalog.
    OpenRouterCatalog(OpenRouterClient client, presets::Preferences& defaults, Clock now = CatalogDate::now,
                      base::Logger logger = base::categoryLogger(base::LogCategory::transcription));
    OpenRouterCatalog(const OpenRouterCatalog&) = delete;
    OpenRouterCatalog& operator=(const OpenRouterCatalog&) = delete;

    const OpenRouterClient& client() const { return m_client; }

    // The held or stored snapshot while fresh, else a refreshed one. When the refresh fails, any
    // snapshot at hand answers instead (stale, or any one when forced) and the error is dropped;
    // without one the refresh's error is the answer.
    [[nodiscard]] std::expected<CatalogSnapshot, TranscriptionError> snapshot(Refresh refresh, const base::CancelToken& task = {});
    // Asks for the whole model list and, only if that came, for the transcription models; merges
    // and stores them. A failure stores nothing and leaves the held snapshot as it was.
    [[nodiscard]] std::expected<CatalogSnapshot, TranscriptionError> refresh(const base::CancelToken& task = {});
    // The snapshot's entry for `modelID` (letter case ignored). A model that is not listed, or no
    // snapshot at all, asks the service for that model's endpoints; that entry is not kept. An
    // endpoints answer the client calls a bad response is `modelUnavailable`.
    [[nodiscard]] std::expected<CatalogEntry, TranscriptionError> entry(std::string_view modelID, Refresh refresh,
                                                          const base::CancelToken& task = {});

    // The held snapshot, else the stored one (then held); the stored one is read only while
    // none is held.
    std::optional<CatalogSnapshot> loadCached();
    // Holds the snapshot and writes it to the preferences; one that cannot be encoded stays in
    // memory only.
    void store(const CatalogSnapshot& snapshot);

private:
    const OpenRouterClient m_client;
    presets::Preferences& m_defaults;
    const Clock m_now;
    const base::Logger m_log;

    std::mutex m_mutex; // guards m_cached
    std::optional<CatalogSnapshot> m_cached;
};

} // namespace kestrova::openrouter
