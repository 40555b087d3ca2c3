/*
 * A Qt model that holds the transcription settings the window shows and changes. In reload it
 * reads the roster, catalog snapshot, active-model resolution, prompt, language, options and
 * consent from preferences, and it runs keyring reads and service requests on background threads.
 * Each background job goes through inBackground, which posts the result to the services' executor,
 * applies it there and emits changed. Generation counters let later calls discard the answers of
 * earlier key checks and parameter lookups. A weak alive flag, a shared cancel token and a joined
 * thread set let the destructor end work that is still running.
 */
#include "Kestrova/transcription/settings/transcription_settings_model.h"

#include "Kestrova/transcription_core/openrouter/catalog_entry.h"
#include "Kestrova/transcription_core/openrouter/request_bodies.h"
#include "Kestrova/transcription_core/openrouter/url_session_openrouter_transport.h"
#include "Kestrova/transcription/settings/transcript_destination.h"
#include "Kestrova/transcription/settings/transcription_settings_texts.h"
#include "Kestrova/transcription/settings/upload_consent.h"
#include "presets_model/preferences.h"

#include <utility>

namespace kestrova::transcription {

namespace {

// Unlike the view-returning trim elsewhere, this returns an owned copy; text that holds only
// blanks gives an empty string.
std::string trimmedText(std::string_view text)
{
    constexpr std::string_view blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

std::string failureText(const TranscriptionError& error)
{
    const auto message = error.message();
    // An error without a message falls back to the unreachable-service text.
    return message.empty() ? std::string(texts::kServiceUnreachable) : std::string(message);
}

std::optional<std::string> rejectionText(TranscriptionRosterAddResult result)
{
    switch (result) {
    case TranscriptionRosterAddResult::added: return std::nullopt;
    case TranscriptionRosterAddResult::alreadyListed: return std::string(texts::kAlreadyListed);
    case TranscriptionRosterAddResult::notListed:
        // The not-listed text ends with the service's web address and a full stop.
        return std::string(texts::kNotListedPrefix) + " " + std::string(texts::kServiceWebAddress) + ".";
    case TranscriptionRosterAddResult::noAudioOrVideo: return std::string(texts::kNoAudioOrVideo);
    case TranscriptionRosterAddResult::unverified: return std::string(texts::kUnverified);
    }
    // Reached only for a value outside the enumerators.
    return std::nullopt;
}

std::optional<TranscriptionRoute> routeIn(const std::optional<openrouter::CatalogSnapshot>& catalog,
                                          std::string_view identifier)
{
    // No catalog or no entry gives no route, which usableModelIDs treats as not usable.
    if (!catalog)
        return std::nullopt;
    const auto entry = catalog->entry(identifier);
    if (!entry)
        return std::nullopt;
    return classify(entry->inputModalities, entry->outputModalities);
}

} // namespace

openrouter::OpenRouterClient TranscriptionSettingsModel::standardClient()
{
    openrouter::OpenRouterClient client{std::make_shared<openrouter::URLSessionOpenRouterTransport>(), {}};
    // Retry settings of the default client: at most 3 attempts, base delay 1, maximum delay 20,
    // and a retry-after honoured up to 60.
    client.retry = {.maxAttempts = 3, .baseDelay = 1.0, .maxDelay = 20.0, .maxHonouredRetryAfter = 60.0};
    return client;
}

// A supplied client or catalog replaces the standard one; the fallback catalog is built from
// m_client and the defaults, and the defaults are dereferenced, so they must be set.
TranscriptionSettingsModel::TranscriptionSettingsModel(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_client(m_services.client ? *m_services.client : standardClient())
    , m_catalogSource(m_services.catalog ? m_services.catalog
                                         : std::make_shared<openrouter::OpenRouterCatalog>(m_client, *m_services.defaults))
{
    // Loading in the constructor gives the model full state before any background call has run.
    reload();
}

TranscriptionSettingsModel::~TranscriptionSettingsModel()
{
    // Requests still running end at once; their answers find the model gone.
    m_alive.reset();
    m_cancel.cancel(0);
    // Joining waits for the workers, which still read m_services to post their results, so none of
    // them outlives the model.
    m_threads.joinAll();
}

template <typename Work, typename Apply>
void TranscriptionSettingsModel::inBackground(Work work, Apply apply)
{
    // The in-flight count rises here on the calling thread and falls on the executor, and only
    // while the model is alive.
    ++m_inFlight;
    m_threads.start([this, alive = std::weak_ptr<bool>(m_alive), work = std::move(work),
                     apply = std::move(apply)]() mutable {
        // The work runs on a pool thread and must not touch model state; only its result crosses
        // over to the executor.
        auto result = work();
        m_services.executor->post([this, alive, apply = std::move(apply), result = std::move(result)]() mutable {
            // A result that arrives after destruction is dropped before any member is touched.
            if (!alive.lock())
                return;
            --m_inFlight;
            apply(std::move(result));
            // changed is emitted after every applied result, so apply callbacks need not emit it
            // themselves.
            emit changed();
        });
    });
}

TranscriptionKeyPresence TranscriptionSettingsModel::readKeyPresence(const openrouter::OpenRouterKeyStoring& store)
{
    return presenceOf(store.read());
}

TranscriptionKeyPresence TranscriptionSettingsModel::presenceOf(const openrouter::OpenRouterKeyRead& read)
{
    switch (read.kind()) {
    case openrouter::OpenRouterKeyRead::Kind::present: return TranscriptionKeyPresence::present;
    case openrouter::OpenRouterKeyRead::Kind::absent: return TranscriptionKeyPresence::absent;
    case openrouter::OpenRouterKeyRead::Kind::unreadable: return TranscriptionKeyPresence::unreadable;
    }
    // Reached only for a kind outside the enumerators.
    return TranscriptionKeyPresence::unreadable;
}

void TranscriptionSettingsModel::reload()
{
    const presets::Preferences& defaults = *m_services.defaults;
    // The previous resolved id is kept to tell whether the active model changed.
    const auto previous = m_activeResolution.resolvedModelID();
    m_roster = loadTranscriptionRoster(defaults);
    m_catalog = openrouter::storedCatalogSnapshot(defaults);
    const auto& catalog = m_catalog;
    // The route callback looks up the snapshot that was just read, not an earlier one.
    m_activeResolution = ActiveModelResolution::resolve(
        loadTranscriptionRoster(defaults), loadActiveModelID(defaults),
        [&catalog](std::string_view id) { return routeIn(catalog, id); });
    // When the resolved model changes, the cached language support and parameter lookups belong to
    // the old model; bumping the generation makes a lookup that is still running discard its
    // answer.
    if (m_activeResolution.resolvedModelID() != previous) {
        m_activeModelAcceptsLanguage.reset();
        m_resolvedParametersFor.reset();
        m_parametersLookupFor.reset();
        ++m_parametersLookupGeneration;
    }
    // Any stored value other than "custom", including no value, means the built-in prompt.
    m_promptMode = defaults.stringValue(kTranscriptionPromptModeKey) == "custom" ? TranscriptionPromptMode::custom
                                                                                : TranscriptionPromptMode::builtIn;
    m_customPromptText = loadTranscriptionCustomPrompt(defaults);
    m_language = loadTranscriptionLanguage(defaults);
    m_options = loadTranscriptionOptions(defaults);
    // Consent counts only with a stored version above 1; a missing value reads as 0.
    m_audioConsentGranted = defaults.intValue(kAudioUploadConsentVersionKey).value_or(0) > 1;
    m_videoConsentGranted = defaults.intValue(kVideoUploadConsentVersionKey).value_or(0) > 1;
    emit changed();
}

void TranscriptionSettingsModel::publishKeyPresence(TranscriptionKeyPresence presence)
{
    m_keyPresence = presence;
    emit changed();
}

void TranscriptionSettingsModel::refreshKeyPresence(std::function<void(TranscriptionKeyPresence)> done)
{
    // The keyring is read off the GUI thread; done runs on the executor after the presence has
    // been stored.
    inBackground([store = m_services.keyStore] { return readKeyPresence(*store); },
                 [this, done = std::move(done)](TranscriptionKeyPresence presence) {
                     m_keyPresence = presence;
                     if (done)
                         done(presence);
                 });
}

bool TranscriptionSettingsModel::saveKey(const std::string& text, std::function<void(bool)> done)
{
    std::string key = trimmedText(text);
    // Blank text starts nothing and returns false; true means a save was started, not that it
    // worked.
    if (key.empty())
        return false;
    // Bumping the generation makes a key check that is still running discard its result, because
    // the key it checked is being replaced.
    ++m_keyVerificationGeneration;
    m_verifyingKey = false;
    emit changed();
    struct Outcome {
        bool saved = false;
        TranscriptionKeyPresence presence = TranscriptionKeyPresence::unknown;
    };
    inBackground(
        [store = m_services.keyStore, key = std::move(key)] {
            Outcome outcome;
            outcome.saved = store->save(key);
            // A save that worked has read the key back already.
            outcome.presence = outcome.saved ? TranscriptionKeyPresence::present : readKeyPresence(*store);
            return outcome;
        },
        [this, done = std::move(done)](Outcome outcome) {
            // A failed save shows the save-failed text; a successful one clears any earlier check
            // result.
            m_verifyResult = outcome.saved ? std::nullopt : std::optional(std::string(texts::kKeySaveFailed));
            m_keyPresence = outcome.presence;
            if (done)
                done(outcome.saved);
        });
    return true;
}

void TranscriptionSettingsModel::removeKey(std::function<void(bool)> done)
{
    ++m_keyVerificationGeneration;
    m_verifyingKey = false;
    m_verifyResult.reset();
    emit changed();
    struct Outcome {
        bool deleted = false;
        TranscriptionKeyPresence presence = TranscriptionKeyPresence::unknown;
    };
    inBackground(
        [store = m_services.keyStore] {
            Outcome outcome;
            outcome.deleted = store->deleteKey();
            // The presence is read again whether or not the deletion worked, so the window shows
            // the keyring as it really is.
            outcome.presence = readKeyPresence(*store);
            return outcome;
        },
        [this, done = std::move(done)](Outcome outcome) {
            m_keyPresence = outcome.presence;
            if (done)
                done(outcome.deleted);
        });
}

void TranscriptionSettingsModel::verifyKey()
{
    // The generation taken here is compared when the answer arrives.
    const std::int64_t generation = ++m_keyVerificationGeneration;
    // The check starts with the keyring read; a missing key ends it below without a request.
    m_verifyingKey = true;
    emit changed();
    struct Outcome {
        TranscriptionKeyPresence presence = TranscriptionKeyPresence::unknown;
        std::optional<std::string> result;
    };
    inBackground(
        [store = m_services.keyStore, client = m_client, cancel = m_cancel] {
            Outcome outcome;
            // One read answers both: a second one would wait out a silent keyring twice.
            const auto read = store->read();
            const auto key = read.key();
            outcome.presence = presenceOf(read);
            if (!key) {
                outcome.result = std::string(texts::kNoKeySaved);
                return outcome;
            }
            // The request carries the shared cancel token, so destruction ends it.
            auto answer = client.keyInfo(*key, cancel);
            outcome.result = answer ? std::string(texts::kKeyWorks) : failureText(answer.error());
            return outcome;
        },
        [this, generation](Outcome outcome) {
            if (m_keyVerificationGeneration != generation)
                return; // a later save, check or removal owns the result
            m_keyPresence = outcome.presence;
            m_verifyResult = outcome.result;
            m_verifyingKey = false;
        });
}

void TranscriptionSettingsModel::refreshCatalog(bool force)
{
    // Counts the metadata work that is running; each path below lowers the count once.
    ++m_metadataOperations;
    emit changed();
    inBackground(
        [catalog = m_catalogSource, force, cancel = m_cancel] {
            // With force the catalog is always fetched again; otherwise the source fetches it only
            // when its snapshot is stale.
            return force ? catalog->refresh(cancel)
                         : catalog->snapshot(openrouter::OpenRouterCatalog::Refresh::ifStale, cancel);
        },
        [this](std::expected<openrouter::CatalogSnapshot, TranscriptionError> answer) {
            if (!answer) {
                m_catalogResult = failureText(answer.error());
                --m_metadataOperations;
                return;
            }
            m_catalogResult.reset();
            // reload rereads the stored snapshot and the resolution, and then parameters are
            // looked up for the model that now resolves.
            reload();
            lookUpModelParameters([this] {
                --m_metadataOperations;
                emit changed();
            });
        });
}

void TranscriptionSettingsModel::lookUpModelParameters(std::function<void()> done)
{
    const auto id = m_activeResolution.resolvedModelID();
    // Only speech-to-text models have their language parameter looked up; for any other model the
    // cached answer is cleared.
    if (!id || route(*id) != TranscriptionRoute::stt) {
        m_activeModelAcceptsLanguage.reset();
        m_resolvedParametersFor.reset();
        emit changed();
        if (done)
            done();
        return;
    }
    // A model that has already been answered, or is being looked up now, is not asked about again;
    // done still runs.
    if (m_resolvedParametersFor == id || m_parametersLookupFor == id) {
        if (done)
            done();
        return;
    }
    const std::int64_t generation = ++m_parametersLookupGeneration;
    m_parametersLookupFor = id;
    inBackground(
        [client = m_catalogSource->client(), modelID = *id, cancel = m_cancel] {
            return client.modelEndpoints(modelID, cancel);
        },
        [this, generation, modelID = *id,
         done = std::move(done)](std::expected<openrouter::ORModelEndpointsResponse, TranscriptionError> answer) {
            // Only the newest lookup applies its answer. A failure for the model that is still
            // active clears language support, and an answer for a model that is no longer active
            // changes nothing but the pending marker.
            if (m_parametersLookupGeneration == generation) {
                const bool stillActive = m_activeResolution.resolvedModelID() == modelID;
                if (answer && stillActive) {
                    const auto entry = openrouter::CatalogEntry::fromEndpoints(answer->data);
                    m_resolvedParametersFor = modelID;
                    m_activeModelAcceptsLanguage =
                        openrouter::supportedParametersContain("language", entry.supportedParameters);
                } else if (!answer && stillActive) {
                    m_activeModelAcceptsLanguage.reset();
                }
                m_parametersLookupFor.reset();
            }
            // done runs even for a discarded answer, so the refreshCatalog counter still falls.
            if (done)
                done();
        });
}

void TranscriptionSettingsModel::addModel(const std::string& text)
{
    std::string identifier = trimmedText(text);
    if (identifier.empty())
        return;
    ++m_metadataOperations;
    emit changed();
    inBackground(
        [catalog = m_catalogSource, identifier, cancel = m_cancel] {
            // The catalog lookup may refresh a stale catalog first.
            auto entry = catalog->entry(identifier, openrouter::OpenRouterCatalog::Refresh::ifStale, cancel);
            if (entry)
                return TranscriptionModelCheck::route(classify(entry->inputModalities, entry->outputModalities));
            // Only a model-unavailable error means the service does not list the model; any other
            // error leaves it unverified.
            if (entry.error().code() == TranscriptionError::Code::modelUnavailable)
                return TranscriptionModelCheck::notListed();
            return TranscriptionModelCheck::checkFailed();
        },
        [this, identifier](TranscriptionModelCheck check) {
            // The roster change is applied on the executor, not on the worker thread.
            const auto result = addTranscriptionRosterEntry(identifier, check, *m_services.defaults);
            m_addRejection = rejectionText(result);
            // reload shows the new entry and any change in the resolution.
            reload();
            --m_metadataOperations;
        });
}

void TranscriptionSettingsModel::selectModel(const std::string& identifier)
{
    // The stored id is trimmed, and reload then resolves it, which can give a fallback instead of
    // this model.
    m_services.defaults->set(std::string(kTranscriptionActiveModelIDKey), presets::PreferenceValue(trimmedText(identifier)));
    reload();
}

void TranscriptionSettingsModel::restoreDefaultRoster()
{
    // Both the roster and the active model return to their defaults before the reload.
    saveTranscriptionRoster(defaultTranscriptionRoster(), *m_services.defaults);
    m_services.defaults->set(std::string(kTranscriptionActiveModelIDKey),
                             presets::PreferenceValue(std::string(defaultTranscriptionModelID)));
    m_addRejection.reset();
    reload();
}

std::optional<TranscriptionRoute> TranscriptionSettingsModel::route(std::string_view identifier) const
{
    return routeIn(m_catalog, identifier);
}

std::vector<std::string> TranscriptionSettingsModel::usableModelIDs() const
{
    std::vector<std::string> ids;
    for (const auto& entry : m_roster) {
        const auto r = route(entry.id);
        // A model that is missing from the catalog has no route and is left out even when it is
        // enabled.
        if (entry.enabled && r && *r != TranscriptionRoute::unsupported)
            ids.push_back(entry.id);
    }
    return ids;
}

std::int64_t TranscriptionSettingsModel::enabledModelCount() const
{
    std::int64_t count = 0;
    for (const auto& entry : m_roster)
        count += entry.enabled ? 1 : 0;
    return count;
}

TranscriptionOptions TranscriptionSettingsModel::effectiveOptions() const
{
    const auto* active = std::get_if<ActiveModelResolution::Active>(&m_activeResolution.value);
    // Only timed-transcript models use the stored options; every other model gets default options.
    if (active && isTimedTranscriptModel(active->id))
        return m_options;
    return {};
}

std::optional<openrouter::CatalogEntry> TranscriptionSettingsModel::activeCatalogEntry() const
{
    const auto id = m_activeResolution.resolvedModelID();
    if (!id || !m_catalog)
        return std::nullopt;
    return m_catalog->entry(*id);
}

std::string TranscriptionSettingsModel::priceDetails() const
{
    // Without a resolved model there is no price to show.
    if (!m_activeResolution.resolvedModelID())
        return std::string(texts::kNoModel);
    return pricingLabel(activeCatalogEntry(),
                        m_catalog ? std::optional(m_catalog->fetchedAt) : std::nullopt);
}

std::string TranscriptionSettingsModel::modelLine() const
{
    const auto id = m_activeResolution.resolvedModelID();
    if (!id)
        return std::string(texts::kNoModel);
    return *id + std::string(texts::kSeparator) + priceDetails();
}

std::string TranscriptionSettingsModel::runSummaryText() const
{
    return modelLine() + std::string(texts::kRunSummaryJoin) + transcriptionRunSummary(m_activeResolution, m_options);
}

TranscriptionDiagnostics TranscriptionSettingsModel::diagnostics(TranscriptionKeyPresence freshKey) const
{
    const presets::Preferences& defaults = *m_services.defaults;
    TranscriptionDiagnostics d;
    // Presence comes from the caller's fresh read, not from the cached m_keyPresence; unknown
    // leaves both flags false.
    d.keyPresent = freshKey == TranscriptionKeyPresence::present;
    d.keyUnreadable = freshKey == TranscriptionKeyPresence::unreadable;
    d.audioConsentVersion = defaults.intValue(kAudioUploadConsentVersionKey).value_or(0);
    // A grant time is reported only with a granted version and a positive stored time; a time of 0
    // or a missing time is left out.
    if (d.audioConsentVersion >= 2) {
        const double at = defaults.doubleValue(kAudioUploadConsentGrantedAtKey).value_or(0);
        if (at > 0)
            d.audioConsentGrantedAt = at;
    }
    d.videoConsentVersion = defaults.intValue(kVideoUploadConsentVersionKey).value_or(0);
    if (d.videoConsentVersion > 1) {
        const double at = defaults.doubleValue(kVideoUploadConsentGrantedAtKey).value_or(0);
        if (at > 0)
            d.videoConsentGrantedAt = at;
    }
    d.activeModelID = m_activeResolution.resolvedModelID();
    if (d.activeModelID) {
        // The raw route is reported only when the catalog knows the active model.
        if (const auto r = route(*d.activeModelID))
            d.activeRoute = std::string(rawValue(*r));
    }
    if (const auto* fellBack = std::get_if<ActiveModelResolution::FellBack>(&m_activeResolution.value))
        d.fellBackFrom = fellBack->from;
    d.rosterCount = static_cast<std::int64_t>(m_roster.size());
    d.enabledCount = enabledModelCount();
    // Any stored mode other than "customFolder" is reported as sameFolder, so the field always
    // holds one of the two values.
    d.destinationMode = defaults.stringValue(kTranscriptOutputModeKey) == "customFolder" ? "customFolder" : "sameFolder";
    d.promptModeName = std::string(rawValue(m_promptMode));
    d.languageCode = m_language;
    if (m_catalog)
        d.catalogFetchedAt = m_catalog->fetchedAt;
    return d;
}

} // namespace kestrova::transcription
