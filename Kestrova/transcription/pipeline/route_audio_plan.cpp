/*
 * Chooses the codec and chunk length for each model, maps codecs to format names, and recognises a
 * whole-file plan.
 */
#include "Kestrova/transcription/pipeline/route_audio_plan.h"

#include "kestrova_base/text/ascii_text.h"

#include <algorithm>

namespace kestrova::transcription {

RouteAudioPlan routeAudioPlan(TranscriptionRoute route, std::string_view entryID)
{
    RouteAudioPlan plan;
    // Routes other than speech-to-text keep the defaults: AAC, 1200-second chunks and neither flag
    // set.
    if (route != TranscriptionRoute::stt)
        return plan;
    const std::string id = base::asciiLower(entryID);
    plan.shortChunkModel = std::ranges::find(shortChunkModelIDs, std::string_view(id)) != shortChunkModelIDs.end();
    plan.timedTranscriptModel = id == "microsoft/mai-transcribe-2";
    // The timed-transcript model is also in the short-chunk list, so it is tested first and gets
    // FLAC with 30-second chunks. Other short-chunk models get 16-bit PCM with 300-second chunks.
    if (plan.timedTranscriptModel) {
        plan.codec = engine::AudioExtractionCodec::flac;
        plan.chunkSeconds = kTimedModelChunkSeconds;
    } else if (plan.shortChunkModel) {
        plan.codec = engine::AudioExtractionCodec::pcmS16LE;
        plan.chunkSeconds = kShortChunkSeconds;
    }
    return plan;
}

std::string_view chunkFormatName(engine::AudioExtractionCodec codec)
{
    switch (codec) {
    case engine::AudioExtractionCodec::pcmS16LE: return "wav";
    case engine::AudioExtractionCodec::flac: return "flac";
    case engine::AudioExtractionCodec::aac: break;
    }
    // AAC, and any value outside the listed cases, falls through to m4a.
    return "m4a";
}

bool isWholeFilePlan(const std::vector<AudioChunk>& plan)
{
    // A single chunk whose duration is zero or less marks the whole file, as with the all-zero
    // chunk prepareAudio returns.
    return plan.size() == 1 && plan.front().duration <= 0;
}

} // namespace kestrova::transcription
