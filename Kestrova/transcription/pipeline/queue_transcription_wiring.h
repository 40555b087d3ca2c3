// The queue connected to the transcription pipeline: the active model, its options, where
// transcripts go, the job factory and the renderer of kept transcripts, all read from the
// application's preferences.
#pragma once

#include "Kestrova/queue/queue_collaborators.h"
#include "Kestrova/transcription/pipeline/transcription_job_factory.h"
#include "Kestrova/transcription/settings/active_model_resolution.h"

#include <memory>

namespace kestrova::transcription {

// The model a run would use, resolved from the stored roster, the preferred model and the
// stored catalog's routes. Any thread.
ActiveModelResolution storedActiveModel(const presets::PreferenceSource& defaults);

// Installs the transcription collaborators over `preferences` (which the model must not
// outlive) with jobs built from `environment`.
void connectTranscriptionPipeline(app::QueueCollaborators& collaborators, std::shared_ptr<presets::Preferences> preferences,
                                  TranscriptionJobEnvironment environment);

} // namespace kestrova::transcription
