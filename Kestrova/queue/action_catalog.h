// The wording of every action the queue can apply: one descriptor per preset, then audio
// extraction, Fast cut, frames and transcription. Pure; any thread.
#pragma once

#include "Kestrova/queue/run_model_resolution.h"
#include "Kestrova/queue/job_kind.h"
#include "Kestrova/queue/queue_texts.h"
#include "converter_engine/preset.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::app {

// The short chip text of a built-in preset by id; any other preset's display name.
std::string presetChipName(const engine::Preset& preset);
std::string presetHelp(const engine::Preset& preset);
ActionDescriptor presetDescriptor(const engine::Preset& preset);
std::vector<ActionDescriptor> presetActions(const std::vector<engine::Preset>& presets);

ActionDescriptor extractAudioDescriptor();
ActionDescriptor fastCutDescriptor();
ActionDescriptor framesDescriptor();
// The transcription action without a summary and enabled: the wording of a queued item.
ActionDescriptor transcribeBaseDescriptor();
// The chooser's transcription action for the settings' state: disabled without a usable model.
ActionDescriptor transcribeDescriptor(const ActiveModelResolution& resolution, std::string_view summary);

// Preset descriptors in order, then Audio, Fast cut, Frames and the given transcription one.
std::vector<ActionDescriptor> actionCatalog(const std::vector<engine::Preset>& presets,
                                            const ActionDescriptor& transcription);

// The wording of an item's kind: a conversion or join speaks as its preset.
ActionDescriptor descriptorOf(const JobKind& kind);

// The chip's spoken label given whether it is chosen and how many videos wait for an action.
std::string accessibilityText(const ActionDescriptor& descriptor, bool chosen, std::int64_t waitingCount);

// "1 video", else the count and " videos"; no digit grouping.
std::string videoCountText(std::int64_t count);

} // namespace kestrova::app
