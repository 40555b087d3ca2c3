// The transcription values as the queue holds them, and the translations between the queue's
// seam and the pipeline's own types.
#pragma once

#include "Kestrova/queue/transcription_job.h"
#include "Kestrova/transcription_core/core/transcript.h"
#include "Kestrova/transcription_core/core/transcription_request.h"
#include "Kestrova/transcription/settings/transcript_destination.h"
#include "Kestrova/transcription/settings/transcription_accounting.h"

namespace kestrova::app {

// What the queue keeps of a run: the transcript to export again, and the run's costs.
struct TranscriptExport {
    transcription::TranscriptExport value;
};
struct TranscriptionAccounting {
    transcription::TranscriptionAccounting value;
};

} // namespace kestrova::app

namespace kestrova::transcription {

// Pure translations; any thread.
TranscriptionRequest pipelineRequest(const app::TranscriptionRequest& request);
TranscriptDestination::Resolution pipelineDestination(const app::TranscriptDestinationResolution& destination);
app::TranscriptionError queueError(const TranscriptionError& error);
app::CompletedTranscriptSaveFailure queueSaveFailure(const CompletedTranscriptSaveFailure& failure);
app::TranscriptionStage queueStage(const TranscriptionPhase& phase);
app::TranscriptFormat queueFormat(TranscriptFormat format);

} // namespace kestrova::transcription
