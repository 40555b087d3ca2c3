// The two audio routes up to the uploads: speech audio, the chunk plan, the model's accepted
// parameters and the cost estimate; and the catalog look-up the run starts with.
#include "Kestrova/transcription/pipeline/transcription_pipeline.h"

#include "Kestrova/transcription_core/openrouter/pricing_unit.h"
#include "Kestrova/transcription_core/input/background_work.h"
#include "Kestrova/transcription_core/input/base64_payload.h"
#include "Kestrova/transcription_core/input/prepared_file.h"

#include <numeric>

namespace kestrova::transcription {

namespace fs = std::filesystem;
using Code = TranscriptionError::Code;

// Extracts speech audio with the plan's codec, cuts a chunk plan, re-plans from the prepared file
// when needed, looks up accepted parameters, sets the cost estimate, then hands everything to
// sendChunks.
TranscriptionRunResult<std::string> TranscriptionPipeline::runRoute(const RouteRun& run)
{
    const RouteAudioPlan audio = routeAudioPlan(run.route, run.entry.id);
    auto prepared = captureInBackground(0, [&](int) {
        return m_parts.backend->extractAudio(run.copy, run.request, audio.codec, run.workFolder, run.control);
    });
    if (!prepared)
        return std::unexpected(TranscriptionRunFailure(prepared.error()));
    // Checked after extraction, so a cancelled run neither probes nor uploads.
    if (runIsCancelled(run.control, run.task))
        return std::unexpected(TranscriptionRunFailure(TranscriptionError(Code::cancelled)));

    std::vector<AudioChunk> plan =
        AudioChunk::plan(run.media.trimmedDuration(run.request.trim), audio.chunkSeconds, kChunkOverlapSeconds);
    // Short-chunk models always re-plan from the prepared file's probed length, and so does a plan
    // that came out as a single lengthless chunk.
    if (audio.shortChunkModel || isWholeFilePlan(plan)) {
        auto probed = prepareAudio(*prepared, run.control, audio.shortChunkModel, audio.chunkSeconds);
        if (!probed)
            return std::unexpected(TranscriptionRunFailure(probed.error()));
        plan = std::move(*probed);
    }
    const auto parameters = supportedParameters(run.entry, run.request, run.task);

    const openrouter::PricingUnit unit =
        openrouter::knownModelUnit(run.entry.id).value_or(openrouter::PricingUnit::unknown);
    // Chunk durations are summed, so overlaps count twice; a whole-file plan sums to 0 seconds.
    const double seconds =
        std::accumulate(plan.begin(), plan.end(), 0.0, [](double sum, const AudioChunk& c) { return sum + c.duration; });
    const auto price = run.entry.promptPrice();
    const auto estimate = openrouter::estimateCost(price ? std::optional<std::string_view>(*price) : std::nullopt,
                                                   unit, seconds);
    // Only the estimate's amount is passed on; no estimate passes on none.
    setEstimate(estimate ? std::optional<openrouter::Decimal>(estimate->amount) : std::nullopt, run.callbacks);

    return sendChunks(run, plan, *prepared, audio, parameters);
}

std::expected<std::vector<AudioChunk>, TranscriptionError>
TranscriptionPipeline::prepareAudio(const fs::path& prepared, TranscriptionControl& control, bool requireLength,
                                    double chunkLength) const
{
    auto probe = captureInBackground(0, [&](int) { return m_parts.backend->probeMedia(prepared, control); });
    // Only an unsupported input or a cancellation stops here; other probe failures fall through to
    // the size-based fallback.
    if (!probe && (probe.error().code() == Code::unsupportedInput || probe.error().code() == Code::cancelled))
        return std::unexpected(probe.error());
    if (probe && probe->durationSeconds) {
        auto plan = AudioChunk::plan(probe->durationSeconds, chunkLength, kChunkOverlapSeconds);
        // The probed plan is used unless it is itself a whole-file plan.
        if (!isWholeFilePlan(plan))
            return plan;
    }
    // Short-chunk models cannot send the whole file, so an unknown length is an error for them.
    if (requireLength)
        return std::unexpected(Code::audioDurationUnknown);
    const auto size = preparedFileSize(prepared);
    // An unreadable size counts as a failed extraction, and a size above kChunkAudioLimitBytes is
    // refused.
    if (!size)
        return std::unexpected(Code::extractionFailed);
    if (*size > kChunkAudioLimitBytes)
        return std::unexpected(Code::audioRequestTooLarge);
    return std::vector<AudioChunk>{AudioChunk{0, 0, 0}};
}

std::optional<std::vector<std::string>> TranscriptionPipeline::supportedParameters(const openrouter::CatalogEntry& entry,
                                                                                   const TranscriptionRequest& request,
                                                                                   const base::CancelToken& task) const
{
    // With no language and no temperature, the entry's own list serves. Otherwise the model's
    // endpoints are fetched, and a failed fetch gives none rather than an error.
    if (!request.language && !request.temperature)
        return entry.supportedParameters;
    auto endpoints = m_parts.catalog->client().modelEndpoints(entry.id, task);
    if (!endpoints)
        return std::nullopt;
    return openrouter::CatalogEntry::fromEndpoints(endpoints->data).supportedParameters;
}

std::expected<openrouter::CatalogEntry, TranscriptionError>
TranscriptionPipeline::catalogEntry(const std::string& modelID, const base::CancelToken& task) const
{
    // The catalog is refreshed only when stale before the entry is returned.
    return m_parts.catalog->entry(modelID, openrouter::OpenRouterCatalog::Refresh::ifStale, task);
}

} // namespace kestrova::transcription
