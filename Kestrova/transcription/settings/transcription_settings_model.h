// The one model behind the transcription settings and the transcription parts of the main
// window: it mirrors the stored settings, keeps the key's state, the cached model catalog and
// the resolved model, and runs the key check, catalog refresh, parameter lookup and model
// addition. It stores nothing of its own: every change goes to the preferences first and is
// read back by reload(), so the queue and the jobs see the same values.
#pragma once

#include "Kestrova/kit/main_executor.h"
#include "Kestrova/transcription_core/openrouter/openrouter_catalog.h"
#include "Kestrova/transcription_core/openrouter/openrouter_client.h"
#include "Kestrova/transcription_core/openrouter/openrouter_key_storing.h"
#include "Kestrova/transcription/settings/transcription_diagnostics.h"
#include "Kestrova/transcription/settings/transcription_display_texts.h"
#include "Kestrova/transcription/settings/transcription_roster.h"
#include "kestrova_base/threads/cancel_token.h"
#include "kestrova_base/threads/owned_thread.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::presets {
class Preferences;
}

namespace kestrova::transcription {

// GUI thread. The key store, the service and the catalog block, so every call into them runs
// on a thread the model owns and its outcome comes back through the executor; the destructor
// cancels requests still running and waits for those threads. Answers that arrive for an
// older key check or parameter lookup are dropped by generation counters.
class TranscriptionSettingsModel final : public QObject {
    Q_OBJECT
public:
    struct Services {
        std::shared_ptr<openrouter::OpenRouterKeyStoring> keyStore;
        // Used for the key check; none: the service's standard client.
        std::optional<openrouter::OpenRouterClient> client;
        // The catalog cache; none: one over a copy of the client and these preferences.
        std::shared_ptr<openrouter::OpenRouterCatalog> catalog;
        presets::Preferences* defaults = nullptr; // must outlive the model
        app::MainExecutor* executor = nullptr; // must outlive the model
    };

    explicit TranscriptionSettingsModel(Services services, QObject* parent = nullptr);
    ~TranscriptionSettingsModel() override;

    // The service's client with the product's retry policy.
    static openrouter::OpenRouterClient standardClient();

    // Published state.
    TranscriptionKeyPresence keyPresence() const { return m_keyPresence; }
    const std::vector<TranscriptionRosterEntry>& roster() const { return m_roster; }
    const std::optional<openrouter::CatalogSnapshot>& catalog() const { return m_catalog; }
    const ActiveModelResolution& activeResolution() const { return m_activeResolution; }
    TranscriptionPromptMode promptMode() const { return m_promptMode; }
    const std::optional<std::string>& customPromptText() const { return m_customPromptText; }
    const std::optional<std::string>& language() const { return m_language; }
    const TranscriptionOptions& options() const { return m_options; }
    bool audioConsentGranted() const { return m_audioConsentGranted; }
    bool videoConsentGranted() const { return m_videoConsentGranted; }
    const std::optional<bool>& activeModelAcceptsLanguage() const { return m_activeModelAcceptsLanguage; }
    const std::optional<std::string>& addRejection() const { return m_addRejection; }
    const std::optional<std::string>& verifyResult() const { return m_verifyResult; }
    const std::optional<std::string>& catalogResult() const { return m_catalogResult; }
    bool verifyingKey() const { return m_verifyingKey; }
    int metadataOperations() const { return m_metadataOperations; }
    // Threads started and not yet come back; 0 when nothing is in flight (tests wait for it).
    int workInFlight() const { return m_inFlight; }

    presets::Preferences& defaults() { return *m_services.defaults; }
    std::shared_ptr<openrouter::OpenRouterKeyStoring> keyStore() const { return m_services.keyStore; }

    // Re-reads every setting and resolves the active model again.
    void reload();
    // Reads the key store on the model's thread and publishes what it found; `done` gets it.
    void refreshKeyPresence(std::function<void(TranscriptionKeyPresence)> done = {});
    // False for a blank text (nothing happens); otherwise the save starts, a running key check
    // is dropped, and `done` learns whether the keyring took the key.
    bool saveKey(const std::string& text, std::function<void(bool)> done = {});
    // The pane's removal: drops a running check, clears the result and deletes the key.
    void removeKey(std::function<void(bool)> done = {});
    void verifyKey();
    // `force` always asks the service; otherwise a stored snapshot younger than a day answers.
    void refreshCatalog(bool force);
    // Whether the active speech-to-text model takes a language hint; `done` runs when settled.
    void lookUpModelParameters(std::function<void()> done = {});
    void addModel(const std::string& text);
    void selectModel(const std::string& identifier);
    void restoreDefaultRoster();

    std::optional<TranscriptionRoute> route(std::string_view identifier) const;
    std::vector<std::string> usableModelIDs() const;
    std::int64_t enabledModelCount() const;
    TranscriptionOptions effectiveOptions() const;
    std::optional<openrouter::CatalogEntry> activeCatalogEntry() const;
    // The model a run uses with its price line, or the no-model message.
    std::string modelLine() const;
    // The model line, ". " and the run summary.
    std::string runSummaryText() const;
    // The active model's price line, or the no-model message.
    std::string priceDetails() const;
    // The support report's snapshot, with the key state as `freshKey` says (read off this thread).
    TranscriptionDiagnostics diagnostics(TranscriptionKeyPresence freshKey) const;
    // Publishes a key state read elsewhere (the support report reads it on its own thread).
    void publishKeyPresence(TranscriptionKeyPresence presence);

    // The key state a key store read stands for; blocks as the store does.
    static TranscriptionKeyPresence readKeyPresence(const openrouter::OpenRouterKeyStoring& store);
    static TranscriptionKeyPresence presenceOf(const openrouter::OpenRouterKeyRead& read);

signals:
    // Any published value changed.
    void changed();

private:
    // Runs `work` on an owned thread and hands its result to `apply` on the GUI thread, unless
    // the model is gone by then.
    template <typename Work, typename Apply>
    void inBackground(Work work, Apply apply);

    Services m_services;
    openrouter::OpenRouterClient m_client;
    std::shared_ptr<openrouter::OpenRouterCatalog> m_catalogSource;
    base::CancelToken m_cancel;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    int m_inFlight = 0;

    TranscriptionKeyPresence m_keyPresence = TranscriptionKeyPresence::unknown;
    std::vector<TranscriptionRosterEntry> m_roster;
    std::optional<openrouter::CatalogSnapshot> m_catalog;
    ActiveModelResolution m_activeResolution;
    TranscriptionPromptMode m_promptMode = TranscriptionPromptMode::builtIn;
    std::optional<std::string> m_customPromptText;
    std::optional<std::string> m_language;
    TranscriptionOptions m_options;
    bool m_audioConsentGranted = false;
    bool m_videoConsentGranted = false;
    std::optional<bool> m_activeModelAcceptsLanguage;
    std::optional<std::string> m_addRejection;
    std::optional<std::string> m_verifyResult;
    std::optional<std::string> m_catalogResult;
    bool m_verifyingKey = false;
    int m_metadataOperations = 0;

    std::int64_t m_keyVerificationGeneration = 0;
    std::optional<std::string> m_resolvedParametersFor;
    std::optional<std::string> m_parametersLookupFor;
    std::int64_t m_parametersLookupGeneration = 0;

    base::OwnedThreads m_threads; // last: joined before anything above goes
};

} // namespace kestrova::transcription
