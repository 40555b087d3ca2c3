// One job's transcriptions from the queued file to the written transcript: the checks before
// anything leaves the machine, the private copy and its probe, the route's uploads (speech
// audio in overlapping chunks, or the whole video), and the exclusive write of the result.
#pragma once

#include "Kestrova/transcription_core/openrouter/catalog_entry.h"
#include "Kestrova/transcription_core/openrouter/openrouter_catalog.h"
#include "Kestrova/transcription_core/openrouter/openrouter_client.h"
#include "Kestrova/transcription_core/openrouter/openrouter_key_storing.h"
#include "Kestrova/transcription_core/core/audio_chunk.h"
#include "Kestrova/transcription_core/core/transcription_consent.h"
#include "Kestrova/transcription_core/core/transcription_control.h"
#include "Kestrova/transcription_core/core/transcription_request.h"
#include "Kestrova/transcription_core/core/transcription_route.h"
#include "Kestrova/transcription_core/input/engine_transcription_backend.h"
#include "Kestrova/transcription_core/input/transcription_input.h"
#include "Kestrova/transcription/pipeline/route_audio_plan.h"
#include "Kestrova/transcription/settings/transcript_destination.h"
#include "Kestrova/transcription/settings/transcription_accounting.h"
#include "converter_engine/media_probe.h"
#include "kestrova_base/files/destination_folder.h"
#include "kestrova_base/threads/cancel_token.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kestrova::transcription {

// Whether the user allowed the upload a route makes; none asks about uploads in general.
// Called from the run's thread.
using ConsentGate = std::function<TranscriptionConsent(std::optional<TranscriptionRoute> route)>;

// How a run ends when it does not return a file: an error, or text in hand that was not saved.
using TranscriptionRunFailure = std::variant<TranscriptionError, CompletedTranscriptSaveFailure>;
template <typename T>
using TranscriptionRunResult = std::expected<T, TranscriptionRunFailure>;

using TranscriptionInputResult = std::expected<std::shared_ptr<TranscriptionInput>, TranscriptionError>;

// What a run reports while it works; each is called on the run's thread and may be empty.
struct TranscriptionRunCallbacks {
    std::function<void(const TranscriptionPhase&)> phase;
    std::function<void(std::optional<double> fraction)> progress;
    // A copy of the accounting after each change: the estimate, then every attempt.
    std::function<void(const TranscriptionAccounting&)> accounting;
    // The re-exportable transcript, once, before a successful return.
    std::function<void(const TranscriptExport&)> exportDone;
};

// One per job. Runs are serialised: a second transcribe waits for the first. The state
// accessors may be called from any thread.
class TranscriptionPipeline {
public:
    struct Parts {
        openrouter::OpenRouterClient client;
        std::shared_ptr<openrouter::OpenRouterCatalog> catalog;
        std::shared_ptr<const openrouter::OpenRouterKeyStoring> keyStore;
        std::shared_ptr<const EngineTranscriptionBackend> backend;
        ConsentGate consentGate;
        std::filesystem::path scratchRoot; // private work folders are made under it
    };
    // The chunking constants the factory hands over; route execution keeps its own rule.
    static constexpr double chunkSeconds = kLongChunkSeconds;
    static constexpr double chunkOverlapSeconds = kChunkOverlapSeconds;
    static constexpr double mai2ChunkSeconds = kTimedModelChunkSeconds;
    // How long one request to the speech service may take.
    static constexpr double requestTimeoutSeconds = 300.0;

    explicit TranscriptionPipeline(Parts parts);
    TranscriptionPipeline(const TranscriptionPipeline&) = delete;
    TranscriptionPipeline& operator=(const TranscriptionPipeline&) = delete;

    // Blocks until the transcript is written or the run failed. `input` is the source opened
    // by the job; none opens it here. `task` is the run's own cancellation besides `control`.
    // Whatever the outcome, the input is released and the run's work folder is gone.
    [[nodiscard]] TranscriptionRunResult<std::filesystem::path> transcribe(const std::filesystem::path& source,
                                                             const TranscriptionRequest& request,
                                                             const TranscriptDestination::Resolution& destination,
                                                             TranscriptionControl& control,
                                                             std::optional<TranscriptionInputResult> input,
                                                             const TranscriptionRunCallbacks& callbacks,
                                                             const base::CancelToken& task = {});

    TranscriptionAccounting accounting() const;
    std::optional<TranscriptExport> completedExport() const;
    std::vector<std::pair<std::optional<TranscriptionRoute>, TranscriptionConsent>> consent() const;

    // The stored answer for `route` (none matches only none), else the gate's, kept for later.
    TranscriptionConsent consentFor(std::optional<TranscriptionRoute> route);

    // Route execution for the two audio routes: speech audio from `copy`, a chunk plan, the
    // estimate, the uploads one after another and the assembled text (empty when no chunk
    // returned any). Text received before a failure comes back as a partial save failure.
    struct RouteRun {
        std::filesystem::path copy;
        const TranscriptionRequest& request;
        const openrouter::CatalogEntry& entry;
        TranscriptionRoute route;
        const engine::MediaInfo& media;
        std::filesystem::path workFolder;
        std::string apiKey;
        TranscriptionControl& control;
        const TranscriptionRunCallbacks& callbacks;
        const base::CancelToken& task;
    };
    [[nodiscard]] TranscriptionRunResult<std::string> runRoute(const RouteRun& run);

    // The chunk plan for prepared audio from its probe. With `requireLength`, an unknown length
    // is audioDurationUnknown; without, the whole file goes out when it fits one request.
    [[nodiscard]] std::expected<std::vector<AudioChunk>, TranscriptionError>
    prepareAudio(const std::filesystem::path& prepared, TranscriptionControl& control, bool requireLength,
                 double chunkLength) const;

    // The parameters the model accepts; asks the service only when the request sets a language
    // or a temperature, and gives none when that fails.
    std::optional<std::vector<std::string>> supportedParameters(const openrouter::CatalogEntry& entry,
                                                                const TranscriptionRequest& request,
                                                                const base::CancelToken& task) const;

    [[nodiscard]] std::expected<openrouter::CatalogEntry, TranscriptionError> catalogEntry(const std::string& modelID,
                                                                             const base::CancelToken& task) const;

private:
    struct ChunkReply {
        std::string text;
        std::optional<std::vector<TranscriptWord>> words; // the speech-to-text route's timings
    };
    [[nodiscard]] std::expected<ChunkReply, TranscriptionError> transcribeChunk(const RouteRun& run, const AudioChunk& chunk,
                                                                  const std::filesystem::path& chunkFile,
                                                                  const RouteAudioPlan& audio,
                                                                  const std::optional<std::vector<std::string>>& parameters);
    [[nodiscard]] TranscriptionRunResult<std::string> sendChunks(const RouteRun& run, const std::vector<AudioChunk>& plan,
                                                   const std::filesystem::path& prepared, const RouteAudioPlan& audio,
                                                   const std::optional<std::vector<std::string>>& parameters);
    [[nodiscard]] TranscriptionRunResult<std::string> runVideoChat(const std::filesystem::path& copy,
                                                     const TranscriptionRequest& request,
                                                     const openrouter::CatalogEntry& entry, const std::string& apiKey,
                                                     TranscriptionControl& control,
                                                     const TranscriptionRunCallbacks& callbacks,
                                                     const base::CancelToken& task);
    [[nodiscard]] TranscriptionRunResult<std::filesystem::path> writeTranscript(const std::string& text,
                                                                  const std::filesystem::path& source,
                                                                  const base::DestinationFolder& folder,
                                                                  const TranscriptionRequest& request,
                                                                  TranscriptionRoute route,
                                                                  const TranscriptionControl& control,
                                                                  const TranscriptionRunCallbacks& callbacks,
                                                                  const base::CancelToken& task);
    // Records one attempt of an upload and hands a copy of the accounting on.
    void recordAttempt(const std::optional<openrouter::OpenRouterResponse>& answer,
                       std::optional<double> expectedSeconds, const TranscriptionRunCallbacks& callbacks);
    void setEstimate(std::optional<openrouter::Decimal> estimate, const TranscriptionRunCallbacks& callbacks);
    void setCompletedExport(std::optional<TranscriptExport> value);

    const Parts m_parts;
    std::mutex m_runLock; // one run at a time

    mutable std::mutex m_stateLock; // guards the three below; never held across a call out
    TranscriptionAccounting m_accounting;
    std::optional<TranscriptExport> m_completedExport;
    std::vector<std::pair<std::optional<TranscriptionRoute>, TranscriptionConsent>> m_consent;
};

// True when the run's control or its task is cancelled.
bool runIsCancelled(const TranscriptionControl& control, const base::CancelToken& task);

} // namespace kestrova::transcription
