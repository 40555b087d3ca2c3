/*
 * Adapts the transcription settings model to the shell's settings source by translating the two
 * libraries' parallel types in both directions. Reads go to the model and come back through
 * toQueue. runSummary and vocabularyProblem go the other way: they pass through toSettings before
 * calling library functions. The model tracks the key's presence: refreshKeyPresence answers the
 * last known state and starts a new read, and reload refreshes the key only once a first read has
 * happened. followChanges forwards the model's changed signal to a caller's callback.
 */
#include "Kestrova/app/transcription_settings_adapter.h"

#include "presets_model/preferences.h"

namespace kestrova::app {

namespace {

// Each conversion maps enumerators one to one. A value outside the enumeration, which can only
// come from a cast, falls back to text.
TranscriptFormat toQueue(transcription::TranscriptFormat format)
{
    switch (format) {
    case transcription::TranscriptFormat::text: return TranscriptFormat::text;
    case transcription::TranscriptFormat::srt: return TranscriptFormat::srt;
    case transcription::TranscriptFormat::vtt: return TranscriptFormat::vtt;
    }
    return TranscriptFormat::text;
}

transcription::TranscriptFormat toSettings(TranscriptFormat format)
{
    switch (format) {
    case TranscriptFormat::text: return transcription::TranscriptFormat::text;
    case TranscriptFormat::srt: return transcription::TranscriptFormat::srt;
    case TranscriptFormat::vtt: return transcription::TranscriptFormat::vtt;
    }
    return transcription::TranscriptFormat::text;
}

TranscriptionOptions toQueue(const transcription::TranscriptionOptions& options)
{
    return {.format = toQueue(options.format), .speakers = options.speakers, .vocabulary = options.vocabulary};
}

transcription::TranscriptionOptions toSettings(const TranscriptionOptions& options)
{
    return {.format = toSettings(options.format), .speakers = options.speakers, .vocabulary = options.vocabulary};
}

// Active keeps its id, and FellBack keeps `to` and `from`. Any other alternative becomes a
// default-constructed resolution; the reverse conversion below does the same.
ActiveModelResolution toQueue(const transcription::ActiveModelResolution& resolution)
{
    using From = transcription::ActiveModelResolution;
    if (const auto* active = std::get_if<From::Active>(&resolution.value))
        return {ActiveModelResolution::Active{active->id}};
    if (const auto* fellBack = std::get_if<From::FellBack>(&resolution.value))
        return {ActiveModelResolution::FellBack{fellBack->to, fellBack->from}};
    return {};
}

transcription::ActiveModelResolution toSettings(const ActiveModelResolution& resolution)
{
    using To = transcription::ActiveModelResolution;
    if (const auto* active = std::get_if<ActiveModelResolution::Active>(&resolution.value))
        return {To::Active{active->id}};
    if (const auto* fellBack = std::get_if<ActiveModelResolution::FellBack>(&resolution.value))
        return {To::FellBack{fellBack->to, fellBack->from}};
    return {};
}

} // namespace

ModelTranscriptionSettings::ModelTranscriptionSettings(transcription::TranscriptionSettingsModel& model) : m_model(model)
{
}

ActiveModelResolution ModelTranscriptionSettings::activeResolution() const
{
    return toQueue(m_model.activeResolution());
}

TranscriptionOptions ModelTranscriptionSettings::options() const
{
    return toQueue(m_model.options());
}

TranscriptionOptions ModelTranscriptionSettings::effectiveOptions() const
{
    return toQueue(m_model.effectiveOptions());
}

std::string ModelTranscriptionSettings::priceDetails() const
{
    return m_model.priceDetails();
}

std::string ModelTranscriptionSettings::runSummary(const ActiveModelResolution& resolution,
                                                   const TranscriptionOptions& options) const
{
    // The summary comes from a library function rather than from the model, so the resolution and
    // options given need not match the model's current state.
    return transcription::transcriptionRunSummary(toSettings(resolution), toSettings(options));
}

TranscriptionKeyPresence ModelTranscriptionSettings::refreshKeyPresence()
{
    // The state is captured before a new read starts, so the answer is the previous read. For
    // example, the first call after launch answers unknown, and a later call reports present or
    // absent once that read has finished.
    const auto last = m_model.keyPresence();
    m_model.refreshKeyPresence();
    switch (last) {
    case transcription::TranscriptionKeyPresence::unknown: return TranscriptionKeyPresence::unknown;
    case transcription::TranscriptionKeyPresence::present: return TranscriptionKeyPresence::present;
    case transcription::TranscriptionKeyPresence::absent: return TranscriptionKeyPresence::absent;
    case transcription::TranscriptionKeyPresence::unreadable: return TranscriptionKeyPresence::unreadable;
    }
    // Reached only for values outside the enumeration.
    return TranscriptionKeyPresence::unknown;
}

std::optional<TranscriptionRoute> ModelTranscriptionSettings::route(const std::string& modelID) const
{
    const auto route = m_model.route(modelID);
    if (!route)
        return std::nullopt;
    switch (*route) {
    case transcription::TranscriptionRoute::stt: return TranscriptionRoute::stt;
    case transcription::TranscriptionRoute::audioChat: return TranscriptionRoute::audioChat;
    case transcription::TranscriptionRoute::videoChat: return TranscriptionRoute::videoChat;
    case transcription::TranscriptionRoute::unsupported: return TranscriptionRoute::unsupported;
    }
    // Only a route value outside the enumeration reaches here, and it yields nullopt.
    return std::nullopt;
}

std::int64_t ModelTranscriptionSettings::consentVersion(std::string_view key) const
{
    // A key for which the defaults hold no integer counts as version 0.
    return m_model.defaults().intValue(key).value_or(0);
}

std::optional<std::string> ModelTranscriptionSettings::vocabularyProblem(const TranscriptionOptions& options) const
{
    const auto problem = transcription::TranscriptionOptions::vocabularyProblem(toSettings(options));
    if (!problem)
        return std::nullopt;
    return std::string(*problem);
}

void ModelTranscriptionSettings::followChanges(QObject* context, std::function<void()> changed)
{
    // Because the connection has a context object, Qt drops it when `context` is destroyed and
    // runs the callback in the thread of `context`.
    QObject::connect(&m_model, &transcription::TranscriptionSettingsModel::changed, context, std::move(changed));
}

void ModelTranscriptionSettings::reload()
{
    // The model is reloaded first; the key is refreshed afterwards only when a read has already
    // happened.
    m_model.reload();
    // The first read of the keyring belongs to the launch, once the main window is up; until
    // then there is nothing read to refresh.
    if (m_model.keyPresence() != transcription::TranscriptionKeyPresence::unknown)
        m_model.refreshKeyPresence();
}

} // namespace kestrova::app
