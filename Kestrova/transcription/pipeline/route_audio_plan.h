// How a model's speech audio is prepared and cut: the codec, the chunk length and the overlap,
// chosen from the route and the model, and the format name each chunk is sent with.
#pragma once

#include "Kestrova/transcription_core/core/audio_chunk.h"
#include "Kestrova/transcription_core/core/transcription_route.h"
#include "converter_engine/audio_extraction_options.h"

#include <array>
#include <string_view>
#include <vector>

namespace kestrova::transcription {

// Speech-to-text models that take only short pieces of audio, by lower-case identifier.
inline constexpr std::array<std::string_view, 3> shortChunkModelIDs = {
    "meta/muse-voice-transcribe-1.0", "microsoft/mai-transcribe-1.5", "microsoft/mai-transcribe-2"};

inline constexpr double kChunkOverlapSeconds = 2.0;
inline constexpr double kLongChunkSeconds = 1200.0;
inline constexpr double kShortChunkSeconds = 300.0;
inline constexpr double kTimedModelChunkSeconds = 30.0;

struct RouteAudioPlan {
    bool shortChunkModel = false;
    bool timedTranscriptModel = false; // MAI-Transcribe 2: word timings are merged across chunks
    engine::AudioExtractionCodec codec = engine::AudioExtractionCodec::aac;
    double chunkSeconds = kLongChunkSeconds;
    bool operator==(const RouteAudioPlan&) const = default;
};

// The plan for a model on a route; only the speech-to-text route knows short-chunk models. Pure.
RouteAudioPlan routeAudioPlan(TranscriptionRoute route, std::string_view entryID);

// "m4a", "wav" or "flac": the format a chunk of that codec is sent as.
std::string_view chunkFormatName(engine::AudioExtractionCodec codec);

// A plan of one chunk without a length: the whole prepared file goes out as it is.
bool isWholeFilePlan(const std::vector<AudioChunk>& plan);

} // namespace kestrova::transcription
