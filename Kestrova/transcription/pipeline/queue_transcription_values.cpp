/*
 * Converts between the pipeline's transcription values and the queue's app-level ones. Formats go
 * both ways, requests and destinations go into the pipeline, and errors, save failures and phases
 * go out to the queue. Each conversion is a field-by-field mapping with a fallback for anything
 * unmatched.
 */
#include "Kestrova/transcription/pipeline/queue_transcription_values.h"

namespace kestrova::transcription {

namespace {

// The return after the switch also covers values outside the enum, giving text.
TranscriptFormat pipelineFormat(app::TranscriptFormat format)
{
    switch (format) {
    case app::TranscriptFormat::srt: return TranscriptFormat::srt;
    case app::TranscriptFormat::vtt: return TranscriptFormat::vtt;
    case app::TranscriptFormat::text: break;
    }
    return TranscriptFormat::text;
}

} // namespace

app::TranscriptFormat queueFormat(TranscriptFormat format)
{
    switch (format) {
    case TranscriptFormat::srt: return app::TranscriptFormat::srt;
    case TranscriptFormat::vtt: return app::TranscriptFormat::vtt;
    case TranscriptFormat::text: break;
    }
    return app::TranscriptFormat::text;
}

// The options are built positionally as format, speakers, vocabulary, so their order must follow
// the pipeline's option members.
TranscriptionRequest pipelineRequest(const app::TranscriptionRequest& request)
{
    return {request.modelID,
            request.language,
            request.temperature,
            request.instruction,
            request.trim,
            {pipelineFormat(request.options.format), request.options.speakers, request.options.vocabulary}};
}

// Folder keeps its url, and SourceFolder becomes SameFolder. Any other alternative becomes
// Unavailable.
TranscriptDestination::Resolution pipelineDestination(const app::TranscriptDestinationResolution& destination)
{
    if (const auto* folder = std::get_if<app::TranscriptDestinationResolution::Folder>(&destination.value))
        return TranscriptDestination::Folder{folder->url};
    if (std::holds_alternative<app::TranscriptDestinationResolution::SourceFolder>(destination.value))
        return TranscriptDestination::SameFolder{};
    return TranscriptDestination::Unavailable{};
}

// Five codes map to kinds of their own and every other code becomes other; the message is always
// carried over. For consent, any kind but videoUpload is reported as audioUpload.
app::TranscriptionError queueError(const TranscriptionError& error)
{
    using Kind = app::TranscriptionError::Kind;
    using Code = TranscriptionError::Code;
    app::TranscriptionError result;
    result.message = std::string(error.message());
    switch (error.code()) {
    case Code::cancelled: result.kind = Kind::cancelled; break;
    case Code::keyMissing: result.kind = Kind::keyMissing; break;
    case Code::invalidTranscriptionOptions: result.kind = Kind::invalidTranscriptionOptions; break;
    case Code::sourceQueueFull: result.kind = Kind::sourceQueueFull; break;
    case Code::consentDenied:
        result.kind = Kind::consentDenied;
        result.consent = error.consentKind() == TranscriptionConsentKind::videoUpload
            ? app::TranscriptionConsentKind::videoUpload
            : app::TranscriptionConsentKind::audioUpload;
        break;
    default: result.kind = Kind::other; break;
    }
    return result;
}

// A message on the failure overrides the one converted from its cause. A present export is copied
// into a shared const value.
app::CompletedTranscriptSaveFailure queueSaveFailure(const CompletedTranscriptSaveFailure& failure)
{
    app::CompletedTranscriptSaveFailure result;
    result.text = failure.text;
    result.format = queueFormat(failure.format);
    result.isPartial = failure.isPartial;
    result.cause = queueError(failure.cause);
    if (failure.message)
        result.cause.message = *failure.message;
    if (failure.transcriptExport)
        result.exportValue = std::make_shared<const app::TranscriptExport>(app::TranscriptExport{*failure.transcriptExport});
    return result;
}

// A sending phase reports its part and total, such as 2 of 5. Writing and preparing report 0 of 0,
// and any phase that is neither sending nor writing counts as preparing.
app::TranscriptionStage queueStage(const TranscriptionPhase& phase)
{
    using Kind = app::TranscriptionStage::Kind;
    if (const auto* sending = std::get_if<SendingPart>(&phase))
        return {Kind::transcribing, sending->part, sending->of};
    if (std::holds_alternative<WritingTranscript>(phase))
        return {Kind::writing, 0, 0};
    return {Kind::preparing, 0, 0};
}

} // namespace kestrova::transcription
