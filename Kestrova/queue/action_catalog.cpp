/*
 * Builds the wording of each queue action. A preset's chip text comes from the kPresetChipNames
 * table, falling back to its display name, and the default preset gets extra help and its own
 * label. The four fixed actions are filled from the queue's text constants. actionCatalog joins
 * them in a fixed order, and descriptorOf maps a job's kind back to the same descriptors, so a
 * queued item reads like the chip that created it. accessibilityText adds chosen or waiting
 * wording to a descriptor's label.
 */
#include "Kestrova/queue/action_catalog.h"

#include "kestrova_base/overloaded.h"
#include "kestrova_base/text/number_text.h"

#include <array>
#include <utility>

namespace kestrova::app {

namespace {

// The only preset id that gets kDefaultPresetHelpTail and kDefaultPresetLabel.
constexpr std::string_view kDefaultPresetID = "mp4-h264";

// The display text fills both the third and the sixth field, and the last field is nullopt, so a
// fixed action is never disabled here.
ActionDescriptor fixed(ActionID id, std::string_view chip, std::string_view display, std::string_view help,
                       std::string_view label)
{
    return {std::move(id),         std::string(chip),    std::string(display), std::string(help),
            std::string(label),    std::string(display), std::nullopt};
}

} // namespace

// Linear scan of the table; the first entry whose id matches supplies the chip.
std::string presetChipName(const engine::Preset& preset)
{
    for (const auto& [id, chip] : kPresetChipNames) {
        if (preset.id() == id)
            return std::string(chip);
    }
    return preset.displayName();
}

std::string presetHelp(const engine::Preset& preset)
{
    // For the default preset the help reads "<display name>. <tail>"; every other preset's help is
    // just its display name.
    if (preset.id() == kDefaultPresetID)
        return preset.displayName() + ". " + std::string(kDefaultPresetHelpTail);
    return preset.displayName();
}

ActionDescriptor presetDescriptor(const engine::Preset& preset)
{
    const std::string chip = presetChipName(preset);
    // Only the default preset's label is kDefaultPresetLabel; every other preset reuses its chip
    // text as its label.
    return {ActionID::preset(preset.id()),
            chip,
            preset.displayName(),
            presetHelp(preset),
            preset.id() == kDefaultPresetID ? std::string(kDefaultPresetLabel) : chip,
            preset.displayName(),
            std::nullopt};
}

std::vector<ActionDescriptor> presetActions(const std::vector<engine::Preset>& presets)
{
    std::vector<ActionDescriptor> result;
    result.reserve(presets.size());
    for (const auto& preset : presets)
        result.push_back(presetDescriptor(preset));
    return result;
}

ActionDescriptor extractAudioDescriptor()
{
    return fixed(ActionID::extractAudio(), kExtractAudioChip, kExtractAudioTitle, kExtractAudioHelp,
                 kExtractAudioLabel);
}

ActionDescriptor fastCutDescriptor()
{
    return fixed(ActionID::fastCut(), kFastCutChip, kFastCutTitle, kFastCutHelp, kFastCutLabel);
}

ActionDescriptor framesDescriptor()
{
    return fixed(ActionID::frames(), kFramesChip, kFramesTitle, kFramesHelp, kFramesLabel);
}

ActionDescriptor transcribeBaseDescriptor()
{
    return fixed(ActionID::transcribe(), kTranscribeChip, kTranscribeTitle, kTranscribeHelp, kTranscribeLabel);
}

ActionDescriptor transcribeDescriptor(const ActiveModelResolution& resolution, std::string_view summary)
{
    ActionDescriptor descriptor = transcribeBaseDescriptor();
    // Without a usable model, the help and the disabled reason carry the same text and the label
    // stays at its base wording.
    if (std::holds_alternative<ActiveModelResolution::None>(resolution.value)) {
        descriptor.help = std::string(kNoUsableTranscriptionModelText);
        descriptor.disabledReason = std::string(kNoUsableTranscriptionModelText);
        return descriptor;
    }
    // With a model, the summary follows a ". " separator in both the help and the label.
    descriptor.help = std::string(kTranscribeHelp) + ". " + std::string(summary);
    descriptor.accessibilityLabel = std::string(kTranscribeLabel) + ". " + std::string(summary);
    return descriptor;
}

std::vector<ActionDescriptor> actionCatalog(const std::vector<engine::Preset>& presets,
                                            const ActionDescriptor& transcription)
{
    std::vector<ActionDescriptor> result = presetActions(presets);
    result.push_back(extractAudioDescriptor());
    result.push_back(fastCutDescriptor());
    result.push_back(framesDescriptor());
    result.push_back(transcription);
    return result;
}

ActionDescriptor descriptorOf(const JobKind& kind)
{
    // Convert and Join both read as their preset. Transcribe uses the base descriptor, which has
    // no summary and is never disabled.
    return std::visit(base::Overloaded{
                          [](const JobKind::Convert& c) { return presetDescriptor(c.preset); },
                          [](const JobKind::Join& j) { return presetDescriptor(j.preset); },
                          [](const JobKind::ExtractAudio&) { return extractAudioDescriptor(); },
                          [](const JobKind::FastCut&) { return fastCutDescriptor(); },
                          [](const JobKind::Transcribe&) { return transcribeBaseDescriptor(); },
                          [](const JobKind::Frames&) { return framesDescriptor(); },
                      },
                      kind.value);
}

std::string videoCountText(std::int64_t count)
{
    // Any count other than 1, including 0 and negative counts, takes the plural path, e.g. 3 gives
    // formatInt(3) followed by kVideosSuffix.
    if (count == 1)
        return std::string(kOneVideoText);
    return base::formatInt(count) + std::string(kVideosSuffix);
}

std::string accessibilityText(const ActionDescriptor& descriptor, bool chosen, std::int64_t waitingCount)
{
    // With nothing waiting, or a disabled action, only the plain label is spoken.
    if (waitingCount <= 0 || descriptor.disabledReason)
        return descriptor.accessibilityLabel;
    // For example, a chosen chip with 3 waiting reads: label, kChosenForPrefix, the text for 3
    // videos, kWaitingForActionSuffix.
    if (chosen)
        return descriptor.accessibilityLabel + std::string(kChosenForPrefix) + videoCountText(waitingCount)
            + std::string(kWaitingForActionSuffix);
    // Not chosen but videos are waiting: the label plus kAppliesToWaitingSuffix, with no count.
    return descriptor.accessibilityLabel + std::string(kAppliesToWaitingSuffix);
}

} // namespace kestrova::app
