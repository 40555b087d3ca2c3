// The audio routes' uploads: each planned chunk cut, encoded, sent and decoded strictly one
// after another, then the texts assembled; text that arrived before a failure is kept.
#include "Kestrova/transcription/pipeline/transcription_pipeline.h"

#include "Kestrova/transcription_core/openrouter/or_answer_responses.h"
#include "Kestrova/transcription_core/openrouter/request_bodies.h"
#include "Kestrova/transcription_core/core/transcript_assembly.h"
#include "Kestrova/transcription_core/input/background_work.h"
#include "Kestrova/transcription_core/input/base64_payload.h"
#include "Kestrova/transcription_core/input/prepared_file.h"
#include "Kestrova/transcription/pipeline/recovered_transcript.h"
#include "kestrova_base/text/utf8_text.h"
#include "converter_engine/timecode.h"

#include <map>

namespace kestrova::transcription {

namespace fs = std::filesystem;
using Code = TranscriptionError::Code;

namespace {

// What the loop has received so far.
struct Received {
    // Keyed by chunk index, so std::map hands the texts to join in index order. A chunk stored
    // again replaces its earlier text.
    std::map<std::int64_t, std::string> texts;
    double through = 0; // end of the last stored chunk on the prepared audio's time line
    // The timed words merged so far; each successful collectChunkWords call replaces the whole
    // list.
    std::vector<TranscriptWord> words;
};

// A failure of the loop: a transcription error, or (none) something else, such as timings
// that do not render.
using LoopFailure = std::optional<TranscriptionError>;

} // namespace

// Runs the plan in order. Each chunk goes through a cancellation check, a phase report, an
// optional cut, the upload and decode, storing its text, merging its words for timed models, and a
// progress report. After the loop the whole text is assembled. Every failure goes through
// `failed`, so text from earlier chunks is kept.
TranscriptionRunResult<std::string> TranscriptionPipeline::sendChunks(const RouteRun& run,
                                                                      const std::vector<AudioChunk>& plan,
                                                                      const fs::path& prepared,
                                                                      const RouteAudioPlan& audio,
                                                                      const std::optional<std::vector<std::string>>& parameters)
{
    // A trim start that is absent or does not parse gives an offset of 0. The chunk times and
    // `through` are on the prepared audio's time line, and this offset moves them onto the
    // source's.
    const double trimOffset =
        run.request.trim.start ? engine::parseTimecodeSeconds(*run.request.trim.start).value_or(0) : 0;
    const auto chunkCount = static_cast<std::int64_t>(plan.size());
    Received received;

    // The partial-text rule: with no text yet the error itself, else the text with its notice.
    auto failed = [&](LoopFailure error) -> TranscriptionRunResult<std::string> {
        // With nothing joined, the failure is the error alone, or badResponse when none was given.
        // Otherwise it is a partial text save failure carrying the recovered text; if the run is
        // cancelled at this moment, cancelled replaces the given cause. With a trim start of 60 s
        // and chunks stored through 120 s, the notice covers 180 seconds of the source.
        const std::string joined = AudioChunk::join(received.texts);
        if (joined.empty())
            return std::unexpected(TranscriptionRunFailure(error.value_or(Code::badResponse)));
        const TranscriptionError cause =
            runIsCancelled(run.control, run.task) ? TranscriptionError(Code::cancelled) : error.value_or(Code::badResponse);
        return std::unexpected(TranscriptionRunFailure(CompletedTranscriptSaveFailure{
            recoveredTranscriptText(received.through + trimOffset, joined), TranscriptFormat::text, true, cause,
            std::nullopt}));
    };

    for (const AudioChunk& chunk : plan) {
        // Checked before each chunk, so a cancel stops the loop before the next cut or upload.
        if (runIsCancelled(run.control, run.task))
            return failed(Code::cancelled);
        if (run.callbacks.phase)
            run.callbacks.phase(SendingPart{chunk.index + 1, chunkCount});
        touchModificationDate(run.workFolder);
        touchModificationDate(prepared);

        fs::path chunkFile = prepared;
        // A single-chunk plan sends the prepared file itself without cutting.
        if (plan.size() == 1) {
            touchModificationDate(prepared);
        } else {
            // A failed cut ends the loop through the partial-text rule, keeping the texts of
            // earlier chunks.
            auto cut = captureInBackground(0, [&](int) {
                return m_parts.backend->extractTrimmedAudio(prepared, chunk, audio.codec, run.workFolder, run.control);
            });
            if (!cut)
                return failed(cut.error());
            chunkFile = *cut;
            touchModificationDate(chunkFile);
        }

        auto reply = transcribeChunk(run, chunk, chunkFile, audio, parameters);
        if (!reply)
            return failed(reply.error());
        const std::string& text = reply->text;
        const std::optional<std::vector<TranscriptWord>>& words = reply->words;
        // Stored even when blank, so the chunk still has its place in the joined text.
        received.texts[chunk.index] = text;

        // Words are merged only for timed models and only when the text is not blank. A blank
        // chunk still advances `through` below.
        if (audio.timedTranscriptModel && !base::trimWhitespaceAndNewlines(text).empty()) {
            const double absoluteStart = chunk.start + trimOffset;
            const ChunkAnswer chunkAnswer{.text = text,
                                          .words = words ? &*words : nullptr,
                                          .index = chunk.index,
                                          .duration = chunk.duration,
                                          .absoluteStart = absoluteStart,
                                          .overlapEnd = chunk.index == 0 ? absoluteStart
                                                                         : absoluteStart + kChunkOverlapSeconds};
            using Collected = std::expected<std::vector<TranscriptWord>, TranscriptAssemblyError>;
            auto merged = withRequestCancellation<Collected>(run.control, run.task, [&](const CancellationCheck& check) {
                return std::expected<Collected, TranscriptionError>(
                    collectChunkWords(check, chunkAnswer, run.request, received.words, chunkCount));
            });
            // The current chunk's text counts for what is kept.
            if (!merged || !*merged) {
                // This chunk's text is already stored, so `through` covers it before the failure
                // is reported.
                received.through = chunk.start + chunk.duration;
                if (!merged)
                    return failed(merged.error());
                // An assembly error holding a TranscriptionError passes it on. Any other kind
                // becomes none, which `failed` reports as badResponse.
                const auto* error = std::get_if<TranscriptionError>(&merged->error());
                return failed(error ? LoopFailure(*error) : std::nullopt);
            }
            received.words = std::move(**merged);
        }
        if (run.callbacks.progress)
            run.callbacks.progress(static_cast<double>(chunk.index + 1) / static_cast<double>(chunkCount));
        received.through = chunk.start + chunk.duration;
    }

    if (runIsCancelled(run.control, run.task))
        return failed(Code::cancelled);
    const std::string joined = AudioChunk::join(received.texts);
    // No text from any chunk is a success with an empty transcript, not an error.
    if (joined.empty())
        return std::string();
    using Assembled = std::expected<AssembledTranscript, TranscriptFormattingError>;
    auto assembled = withRequestCancellation<Assembled>(run.control, run.task, [&](const CancellationCheck& check) {
        return std::expected<Assembled, TranscriptionError>(assembleTranscript(
            check, received.words, joined, audio.timedTranscriptModel, chunkCount, run.request));
    });
    // A cancellation around assembly keeps its error. A formatting failure inside it has no
    // TranscriptionError and goes on as none.
    if (!assembled)
        return failed(assembled.error());
    if (!*assembled)
        return failed(std::nullopt);
    // The export is stored before the text is returned.
    setCompletedExport((*assembled)->transcriptExport);
    return std::move((*assembled)->text);
}

// One chunk read, sent and decoded: its text and, from the speech-to-text route, its timed words.
std::expected<TranscriptionPipeline::ChunkReply, TranscriptionError>
TranscriptionPipeline::transcribeChunk(const RouteRun& run, const AudioChunk& chunk, const fs::path& chunkFile,
                                       const RouteAudioPlan& audio,
                                       const std::optional<std::vector<std::string>>& parameters)
{
    // Reads the chunk as base64 up to kChunkAudioLimitBytes. An oversized chunk fails with
    // audioRequestTooLarge, and any other read failure fails with extractionFailed.
    auto payload = withRequestCancellation<std::string>(run.control, run.task, [&](const CancellationCheck& check) {
        return readBase64Payload(chunkFile, kChunkAudioLimitBytes, Code::audioRequestTooLarge,
                                 Code::extractionFailed, check);
    });
    if (!payload)
        return std::unexpected(payload.error());

    // Consent is checked for every chunk, after its audio is read and before anything is built for
    // upload.
    if (auto answer = consentFor(run.route); !answer.isGranted())
        return std::unexpected(TranscriptionError::consentDenied(*answer.deniedKind));

    const std::string_view format = chunkFormatName(audio.codec);
    auto body = withRequestCancellation<std::string>(run.control, run.task, [&](const CancellationCheck& check) {
        // The speech-to-text route sends language and options. The chat route sends the
        // instruction as the prompt instead.
        if (run.route == TranscriptionRoute::stt)
            return openrouter::transcriptionBody({.model = run.entry.id,
                                                  .audioBase64 = *payload,
                                                  .format = format,
                                                  .language = run.request.language,
                                                  .temperature = run.request.temperature,
                                                  .supportedParameters = parameters,
                                                  .options = run.request.options},
                                                 check);
        return openrouter::audioChatBody({.model = run.entry.id,
                                          .mediaBase64 = *payload,
                                          .mediaType = format,
                                          .prompt = run.request.instruction,
                                          .temperature = run.request.temperature,
                                          .supportedParameters = parameters},
                                         check);
    });
    if (!body)
        return std::unexpected(body.error());
    // The base64 text is released once the body exists, so its memory is not held through the
    // upload.
    payload->clear();
    payload->shrink_to_fit();

    const openrouter::OpenRouterRequest post{
        .method = "POST",
        .path = run.route == TranscriptionRoute::stt ? "/api/v1/audio/transcriptions" : "/api/v1/chat/completions",
        .query = {},
        .body = std::move(*body),
        .contentType = "application/json",
        .apiKey = run.apiKey,
        .timeout = TranscriptionPipeline::requestTimeoutSeconds};
    // The callback receives each response, or none, and records it against this chunk's duration.
    auto answer = m_parts.client.send(
        post, &run.control,
        [&](const std::optional<openrouter::OpenRouterResponse>& response) {
            recordAttempt(response, chunk.duration, run.callbacks);
        },
        run.task);
    if (!answer)
        return std::unexpected(answer.error());

    std::optional<std::vector<TranscriptWord>> words;
    // Both branches below overwrite this. badResponse only names the type's error side.
    std::expected<std::string, TranscriptionError> text = std::unexpected(Code::badResponse);
    if (run.route == TranscriptionRoute::stt) {
        // The speech-to-text answer is decoded twice: once structurally for its words, where
        // failure is badResponse, and once for its text. The chat route leaves words empty.
        auto decoded = openrouter::ORTranscriptionResponse::decode(*answer);
        if (!decoded)
            return std::unexpected(TranscriptionError(Code::badResponse));
        words = decoded->words;
        text = openrouter::decodeTranscriptionResponse(*answer);
    } else {
        text = openrouter::decodeChatCompletionText(*answer);
    }
    if (!text)
        return std::unexpected(text.error());
    return ChunkReply{.text = std::move(*text), .words = std::move(words)};
}

} // namespace kestrova::transcription
