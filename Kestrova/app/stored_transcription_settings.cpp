/*
 * Answers the main window's questions about transcription by reading the stored preferences
 * through the transcription library's helpers and converting each answer into the shell's own
 * types. The active model, the options, a model's route and the vocabulary check all come from the
 * preferences. The key's presence comes from reading the key store on every call. Price details,
 * run summaries and consent versions are passed to an unconfigured-settings object built from the
 * same preferences. Nothing is cached, so each call reflects what is stored at that moment.
 */
#include "Kestrova/app/stored_transcription_settings.h"

#include "Kestrova/transcription/pipeline/queue_transcription_values.h"
#include "Kestrova/transcription/pipeline/queue_transcription_wiring.h"
#include "Kestrova/transcription/settings/transcription_settings_store.h"

namespace kestrova::app {

namespace {

// The format goes through queueFormat; speakers and vocabulary are copied as they are.
TranscriptionOptions queueOptions(const transcription::TranscriptionOptions& options)
{
    return {transcription::queueFormat(options.format), options.speakers, options.vocabulary};
}

} // namespace

StoredTranscriptionSettings::StoredTranscriptionSettings(const presets::PreferenceSource& preferences,
                                                         std::shared_ptr<const openrouter::OpenRouterKeyStoring> keyStore)
    : m_preferences(preferences),
      m_keyStore(std::move(keyStore)),
      m_unconfigured(preferences)
{
}

ActiveModelResolution StoredTranscriptionSettings::activeResolution() const
{
    const auto resolved = transcription::storedActiveModel(m_preferences);
    // The library's resolution and the shell's have the same shape: Active carries an id, and
    // FellBack carries the model used (`to`) and the one asked for (`from`).
    if (const auto* active = std::get_if<transcription::ActiveModelResolution::Active>(&resolved.value))
        return {ActiveModelResolution::Active{active->id}};
    if (const auto* fellBack = std::get_if<transcription::ActiveModelResolution::FellBack>(&resolved.value))
        return {ActiveModelResolution::FellBack{fellBack->to, fellBack->from}};
    // Any other alternative of the library's variant becomes a default-constructed resolution.
    return {};
}

TranscriptionOptions StoredTranscriptionSettings::options() const
{
    return queueOptions(transcription::loadTranscriptionOptions(m_preferences));
}

TranscriptionOptions StoredTranscriptionSettings::effectiveOptions() const
{
    const auto model = activeResolution();
    const auto* active = std::get_if<ActiveModelResolution::Active>(&model.value);
    // Stored options count only when a timed-transcript model is active. A fell-back model, or no
    // model, yields default options even when options are stored.
    if (active && transcription::isTimedTranscriptModel(active->id))
        return options();
    return {};
}

std::string StoredTranscriptionSettings::priceDetails() const
{
    return m_unconfigured.priceDetails();
}

std::string StoredTranscriptionSettings::runSummary(const ActiveModelResolution& resolution,
                                                    const TranscriptionOptions& options) const
{
    return m_unconfigured.runSummary(resolution, options);
}

TranscriptionKeyPresence StoredTranscriptionSettings::refreshKeyPresence()
{
    // Each call reads the key store afresh, so this source never answers unknown.
    switch (m_keyStore->read().kind()) {
    case openrouter::OpenRouterKeyRead::Kind::present: return TranscriptionKeyPresence::present;
    case openrouter::OpenRouterKeyRead::Kind::absent: return TranscriptionKeyPresence::absent;
    // Unreadable, and any value outside the listed kinds, falls through to unreadable below.
    case openrouter::OpenRouterKeyRead::Kind::unreadable: break;
    }
    return TranscriptionKeyPresence::unreadable;
}

std::optional<TranscriptionRoute> StoredTranscriptionSettings::route(const std::string& modelID) const
{
    const auto route = transcription::storedTranscriptionRoute(modelID, m_preferences);
    if (!route)
        return std::nullopt;
    switch (*route) {
    case transcription::TranscriptionRoute::stt: return TranscriptionRoute::stt;
    case transcription::TranscriptionRoute::audioChat: return TranscriptionRoute::audioChat;
    case transcription::TranscriptionRoute::videoChat: return TranscriptionRoute::videoChat;
    // Unsupported falls through to the return below, which also catches values outside the
    // enumeration.
    case transcription::TranscriptionRoute::unsupported: break;
    }
    return TranscriptionRoute::unsupported;
}

std::int64_t StoredTranscriptionSettings::consentVersion(std::string_view key) const
{
    return m_unconfigured.consentVersion(key);
}

std::optional<std::string> StoredTranscriptionSettings::vocabularyProblem(const TranscriptionOptions& options) const
{
    // The shell's options are checked in the library's form, as pipelineRequest converts them.
    const auto problem = transcription::TranscriptionOptions::vocabularyProblem(
        transcription::pipelineRequest({.options = options}).options);
    if (!problem)
        return std::nullopt;
    // The problem is turned into the std::string the interface returns.
    return std::string(*problem);
}

} // namespace kestrova::app
