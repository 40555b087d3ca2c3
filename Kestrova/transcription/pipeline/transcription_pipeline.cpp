// The run from its checks to the written transcript, and the video route's single upload.
#include "Kestrova/transcription/pipeline/transcription_pipeline.h"

#include "Kestrova/transcription_core/input/background_work.h"
#include "Kestrova/transcription_core/input/base64_payload.h"
#include "Kestrova/transcription_core/input/prepared_file.h"
#include "Kestrova/transcription_core/input/transcript_file.h"
#include "Kestrova/transcription_core/input/transcript_folder_record.h"
#include "Kestrova/transcription_core/openrouter/or_answer_responses.h"
#include "Kestrova/transcription_core/openrouter/request_bodies.h"
#include "converter_engine/work_folders.h"
#include "kestrova_base/files/destination_folder.h"
#include "kestrova_base/files/folder_owner.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/log/logger.h"
#include "kestrova_base/text/utf8_text.h"

#include <fcntl.h>

namespace kestrova::transcription {

namespace fs = std::filesystem;
using Code = TranscriptionError::Code;

namespace {

// The request path for the video route's single POST in runVideoChat.
constexpr std::string_view kChatPath = "/api/v1/chat/completions";

// Runs `work` on a thread of its own and waits for it.
template <typename Work>
auto inBackground(Work work)
{
    // The int argument is ignored; it only lets work that takes no input use captureInBackground.
    // Capturing `work` by reference holds only because the call waits for it to finish.
    return captureInBackground(0, [&](int) { return work(); });
}

// Wraps an error in the failure variant. The std::unexpected it returns converts to a
// TranscriptionRunResult of any value type, so the same early return serves transcribe,
// runVideoChat and writeTranscript.
std::unexpected<TranscriptionRunFailure> fail(TranscriptionError error)
{
    return std::unexpected(TranscriptionRunFailure(error));
}

// What a run holds until it ends: the input, released at every end, and the work folder,
// removed with all it holds from the moment it exists.
class RunResources {
public:
    explicit RunResources(std::shared_ptr<TranscriptionInput> input) : m_input(std::move(input)) {}
    RunResources(const RunResources&) = delete;
    RunResources& operator=(const RunResources&) = delete;
    // Releases the input first, then removes the work folder. m_owner is a member, so it closes
    // only after this body has run, which keeps the owner record locked until the removal is done.
    ~RunResources()
    {
        if (m_input)
            m_input->release();
        if (m_workFolder) {
            // Removes the folder by name relative to a handle on its parent. If the parent cannot
            // be opened, nothing is removed.
            auto parent = base::openAt(AT_FDCWD, m_workFolder->parent_path().string(), O_PATH | O_DIRECTORY);
            if (parent)
                (void)base::removeTreeAt(parent->get(), m_workFolder->filename().string());
        }
    }
    // The lock on the folder's owner record goes only after the folder is removed.
    void setWorkFolder(fs::path folder, base::UniqueFd owner)
    {
        m_workFolder = std::move(folder);
        m_owner = std::move(owner);
    }

private:
    std::shared_ptr<TranscriptionInput> m_input;
    std::optional<fs::path> m_workFolder;
    // Empty when claiming ownership failed; the folder is still removed at the end.
    base::UniqueFd m_owner;
};

} // namespace

bool runIsCancelled(const TranscriptionControl& control, const base::CancelToken& task)
{
    return control.isCancelled() || task.isCancelled();
}

TranscriptionPipeline::TranscriptionPipeline(Parts parts)
    : m_parts(std::move(parts))
{
}

TranscriptionAccounting TranscriptionPipeline::accounting() const
{
    std::lock_guard lock(m_stateLock);
    return m_accounting;
}

std::optional<TranscriptExport> TranscriptionPipeline::completedExport() const
{
    std::lock_guard lock(m_stateLock);
    return m_completedExport;
}

std::vector<std::pair<std::optional<TranscriptionRoute>, TranscriptionConsent>> TranscriptionPipeline::consent() const
{
    std::lock_guard lock(m_stateLock);
    return m_consent;
}

// Caches one answer per route, with std::nullopt as its own key, for the life of the pipeline. A
// later run on the same pipeline therefore reuses earlier answers without asking the gate again.
TranscriptionConsent TranscriptionPipeline::consentFor(std::optional<TranscriptionRoute> route)
{
    {
        std::lock_guard lock(m_stateLock);
        for (const auto& [stored, answer] : m_consent)
            if (stored == route)
                return answer;
    }
    // The gate reads the preferences; it is asked outside the lock.
    const TranscriptionConsent answer =
        m_parts.consentGate ? m_parts.consentGate(route) : TranscriptionConsent::denied(TranscriptionConsentKind::audioUpload);
    std::lock_guard lock(m_stateLock);
    m_consent.emplace_back(route, answer);
    return answer;
}

// The accounting is copied under the lock and the callback runs outside it. A callback that calls
// accounting() therefore cannot deadlock on the non-recursive mutex.
void TranscriptionPipeline::recordAttempt(const std::optional<openrouter::OpenRouterResponse>& answer,
                                          std::optional<double> expectedSeconds,
                                          const TranscriptionRunCallbacks& callbacks)
{
    TranscriptionAccounting copy;
    {
        std::lock_guard lock(m_stateLock);
        m_accounting.record(answer, expectedSeconds);
        copy = m_accounting;
    }
    if (callbacks.accounting)
        callbacks.accounting(copy);
}

// Replaces only the estimate and leaves the attempts already recorded.
void TranscriptionPipeline::setEstimate(std::optional<openrouter::Decimal> estimate,
                                        const TranscriptionRunCallbacks& callbacks)
{
    TranscriptionAccounting copy;
    {
        std::lock_guard lock(m_stateLock);
        m_accounting.estimatedUSD = estimate;
        copy = m_accounting;
    }
    if (callbacks.accounting)
        callbacks.accounting(copy);
}

void TranscriptionPipeline::setCompletedExport(std::optional<TranscriptExport> value)
{
    std::lock_guard lock(m_stateLock);
    m_completedExport = std::move(value);
}

TranscriptionRunResult<fs::path> TranscriptionPipeline::transcribe(const fs::path& source,
                                                                   const TranscriptionRequest& request,
                                                                   const TranscriptDestination::Resolution& destination,
                                                                   TranscriptionControl& control,
                                                                   std::optional<TranscriptionInputResult> input,
                                                                   const TranscriptionRunCallbacks& callbacks,
                                                                   const base::CancelToken& task)
{
    // Held for the whole run, so a second transcribe call waits. The accessors take only
    // m_stateLock, so they stay callable during a run.
    std::lock_guard run(m_runLock);
    if (!input)
        input = captureInBackground(source, [](const fs::path& file) { return TranscriptionInput::open(file); });
    // Made before any check, so every return path releases a successfully opened input. A failed
    // open passes nullptr, and there is nothing to release.
    RunResources resources(*input ? **input : nullptr);
    // The export of a run is only ever handed on from inside it.
    struct ClearExport {
        TranscriptionPipeline& pipeline;
        ~ClearExport() { pipeline.setCompletedExport(std::nullopt); }
    } clearExport{*this};

    // Checked before the input error, so an unsupported model or option is reported even when the
    // source could not be opened.
    if (auto supported = TranscriptionOptions::checkSupported(request.modelID, request.options); !supported)
        return fail(supported.error());
    if (!*input)
        return fail(input->error());
    {
        // Reset only once both checks pass. A run that fails them leaves the previous run's
        // accounting readable.
        std::lock_guard lock(m_stateLock);
        m_accounting = TranscriptionAccounting{};
        m_completedExport.reset();
    }

    fs::path folder;
    // Folder writes into the chosen folder, and SameFolder writes beside the source. Any other
    // alternative ends the run as destinationUnavailable.
    if (const auto* chosen = std::get_if<TranscriptDestination::Folder>(&destination))
        folder = chosen->url;
    else if (std::holds_alternative<TranscriptDestination::SameFolder>(destination))
        folder = source.parent_path();
    else
        return fail(Code::destinationUnavailable);
    // Opened once, here: the transcript goes into this folder minutes later, never into whatever
    // its path names by then. Noted from the start of the run: a run killed while writing leaves
    // its temporary transcript there, and the next launch looks for it.
    base::DestinationFolder destinationFolder;
    // The folder is noted before the open is attempted, so it is recorded even when the open
    // fails. destinationFolder is filled through the reference capture before the writability
    // probe runs.
    if (auto writable = inBackground([&]() -> std::expected<void, TranscriptionError> {
            noteTranscriptFolder(folder);
            auto opened = base::DestinationFolder::open(folder);
            if (!opened)
                return std::unexpected(Code::destinationUnavailable);
            destinationFolder = std::move(*opened);
            return TranscriptWriter::probeWritable(destinationFolder.reach());
        });
        !writable)
        return fail(writable.error());

    const openrouter::OpenRouterKeyRead key = m_parts.keyStore->read();
    // A missing key is keyMissing. Any other kind that is not present is keychainUnreadable.
    if (key.kind() == openrouter::OpenRouterKeyRead::Kind::absent)
        return fail(Code::keyMissing);
    if (key.kind() != openrouter::OpenRouterKeyRead::Kind::present)
        return fail(Code::keychainUnreadable);
    const std::string apiKey = *key.key();

    // Checked before any consent prompt, so a cancelled run never asks the user.
    if (runIsCancelled(control, task))
        return fail(Code::cancelled);
    // General consent is asked before the catalog lookup. The route's own consent can be asked
    // only after the model's modalities give its route.
    if (auto general = consentFor(std::nullopt); !general.isGranted())
        return fail(TranscriptionError::consentDenied(*general.deniedKind));

    auto entry = catalogEntry(request.modelID, task);
    if (!entry)
        return fail(entry.error());
    const TranscriptionRoute route = classify(entry->inputModalities, entry->outputModalities);
    if (route == TranscriptionRoute::unsupported)
        return fail(Code::unsupportedModel);
    if (auto answer = consentFor(route); !answer.isGranted())
        return fail(TranscriptionError::consentDenied(*answer.deniedKind));

    if (callbacks.phase)
        callbacks.phase(PreparingAudio{});
    // No fraction is known yet while audio is being prepared.
    if (callbacks.progress)
        callbacks.progress(std::nullopt);

    // Owned from the start: after a crash the next launch's sweep takes the private copy at once.
    base::UniqueFd owner;
    // The folder is made and its ownership claimed in the same background call. A failed claim
    // does not stop the run.
    auto workFolder = inBackground([&] {
        auto made = engine::makeWorkDirectory(m_parts.scratchRoot);
        if (made) {
            if (auto claimed = base::claimFolderOwnership(*made))
                owner = std::move(*claimed);
        }
        return made;
    });
    if (!workFolder)
        return fail(Code::sourcePreparationFailed);
    // From here on, the destructor removes the folder on every exit.
    resources.setWorkFolder(*workFolder, std::move(owner));

    // Only the video route caps the private copy, at the same byte limit its upload reads.
    const std::optional<std::int64_t> limit =
        route == TranscriptionRoute::videoChat ? std::optional<std::int64_t>(kVideoLimitBytes) : std::nullopt;
    // Only `task` is checked here; `control` is passed to makePrivateCopy separately. The throw
    // carries cancelled out of the copy.
    const CancellationCheck taskCheck = [&task] {
        if (task.isCancelled())
            throw TranscriptionError(Code::cancelled);
    };
    // value() cannot throw here, because a failed input returned earlier.
    auto copy = inBackground([&] { return (*input).value()->makePrivateCopy(*workFolder, control, limit, taskCheck); });
    if (!copy)
        return fail(copy.error());
    // The private copy is probed rather than the source, so the probe sees exactly the bytes that
    // will be sent.
    auto media = inBackground([&] { return m_parts.backend->probeMedia(*copy, control); });
    if (!media)
        return fail(media.error());
    // Applies to every route, including video: a file without an audio track is refused before any
    // upload.
    if (!media->hasAudio)
        return fail(Code::noAudioTrack);

    // The video route sends the whole copy. The other routes go through runRoute, whose
    // partial-text save failures are forwarded unchanged.
    TranscriptionRunResult<std::string> text = route == TranscriptionRoute::videoChat
        ? runVideoChat(*copy, request, *entry, apiKey, control, callbacks, task)
        : runRoute(RouteRun{*copy, request, *entry, route, *media, *workFolder, apiKey, control, callbacks, task});
    if (!text)
        return std::unexpected(std::move(text.error()));
    return writeTranscript(*text, source, destinationFolder, request, route, control, callbacks, task);
}

TranscriptionRunResult<std::string> TranscriptionPipeline::runVideoChat(const fs::path& copy,
                                                                        const TranscriptionRequest& request,
                                                                        const openrouter::CatalogEntry& entry,
                                                                        const std::string& apiKey,
                                                                        TranscriptionControl& control,
                                                                        const TranscriptionRunCallbacks& callbacks,
                                                                        const base::CancelToken& task)
{
    // Trim is refused because the video route uploads the whole file in one request.
    if (!request.trim.isEmpty())
        return fail(Code::trimUnsupportedForVideoModel);
    if (runIsCancelled(control, task))
        return fail(Code::cancelled);
    // Reads at most kVideoLimitBytes, base64-encoded. A larger file is oversizeVideo, and a read
    // failure is sourceUnreadable.
    auto video = withRequestCancellation<std::string>(control, task, [&](const CancellationCheck& check) {
        return readBase64Payload(copy, kVideoLimitBytes, Code::oversizeVideo, Code::sourceUnreadable, check);
    });
    if (!video)
        return fail(video.error());
    // The whole video is one part of one.
    if (callbacks.phase)
        callbacks.phase(SendingPart{1, 1});
    const auto parameters = supportedParameters(entry, request, task);
    // transcribe already stored this route's answer, so this returns the cached answer without
    // calling the gate.
    if (auto answer = consentFor(TranscriptionRoute::videoChat); !answer.isGranted())
        return fail(TranscriptionError::consentDenied(*answer.deniedKind));
    auto body = withRequestCancellation<std::string>(control, task, [&](const CancellationCheck& check) {
        return openrouter::videoChatBody({.model = entry.id,
                                          .mediaBase64 = *video,
                                          .mediaType = transcriptVideoMIMEType(copy),
                                          .prompt = request.instruction,
                                          .temperature = request.temperature,
                                          .supportedParameters = parameters},
                                         check);
    });
    if (!body)
        return fail(body.error());
    // Frees the encoded media before the upload, since the body built from it is what gets sent.
    video->clear();
    video->shrink_to_fit();
    const openrouter::OpenRouterRequest post{.method = "POST",
                                             .path = std::string(kChatPath),
                                             .query = {},
                                             .body = std::move(*body),
                                             .contentType = "application/json",
                                             .apiKey = apiKey,
                                             .timeout = TranscriptionPipeline::requestTimeoutSeconds};
    // Every attempt is recorded with no expected length, since this route measured no audio
    // duration.
    auto answer = m_parts.client.send(
        post, &control,
        [&](const std::optional<openrouter::OpenRouterResponse>& response) {
            recordAttempt(response, std::nullopt, callbacks);
        },
        task);
    if (!answer)
        return fail(answer.error());
    // An answer that carries no chat completion text fails the run here.
    auto text = openrouter::decodeChatCompletionText(*answer);
    if (!text)
        return fail(text.error());
    return std::move(*text);
}

TranscriptionRunResult<fs::path> TranscriptionPipeline::writeTranscript(const std::string& text, const fs::path& source,
                                                                        const base::DestinationFolder& folder,
                                                                        const TranscriptionRequest& request,
                                                                        TranscriptionRoute route,
                                                                        const TranscriptionControl& control,
                                                                        const TranscriptionRunCallbacks& callbacks,
                                                                        const base::CancelToken& task)
{
    const TranscriptFormat format = request.options.format;
    // Cancellation is checked after the text arrived. Text already in hand is handed back as a
    // save failure rather than dropped, together with any export present at this moment.
    if (runIsCancelled(control, task)) {
        if (text.empty())
            return fail(Code::cancelled);
        return std::unexpected(TranscriptionRunFailure(
            CompletedTranscriptSaveFailure{text, format, false, Code::cancelled, completedExport()}));
    }
    // Whitespace-only text counts as no speech; nothing is written.
    if (base::trimWhitespaceAndNewlines(text).empty())
        return fail(Code::noSpeech);
    if (callbacks.phase)
        callbacks.phase(WritingTranscript{});
    // Writes into the folder opened at the start of the run, not into whatever its path names now.
    auto written = inBackground([&] { return writeTranscriptFile(text, format, folder, source); });
    // The failure carries the text and export. An out-of-space failure also carries the writer's
    // extra text.
    if (!written)
        return std::unexpected(TranscriptionRunFailure(CompletedTranscriptSaveFailure{
            text, format, false, written.error().error, completedExport(),
            written.error().outOfSpace ? std::optional(written.error().text) : std::nullopt}));
    // Fires only when an export was set during the run; runVideoChat sets none, so on the video
    // route it does not fire.
    if (auto exported = completedExport(); exported && callbacks.exportDone)
        callbacks.exportDone(*exported);
    // Progress is completed only after a successful write.
    if (callbacks.progress)
        callbacks.progress(1.0);
    // Only the route is logged, not the path or the text.
    base::categoryLogger(base::LogCategory::transcription)
        .log("transcript written route=%{public}s", rawValue(route));
    return *written;
}

} // namespace kestrova::transcription
