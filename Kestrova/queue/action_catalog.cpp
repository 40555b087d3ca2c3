#include "Kestrova/queue/action_catalog.h"

#include "converter_engine/number_text.h"

#include <array>
#include <utility>

namespace kestrova::app {

namespace {

constexpr std::string_view kDefaultPresetID = "mp4-h264";
constexpr std::string_view kDefaultPresetHelpTail = "Recommended for screen recordings, uploads, and everyday sharing";
constexpr std::string_view kDefaultPresetLabel =
    "H.264 compatible MP4. Recommended for screen recordings, uploads, and everyday sharing";
constexpr std::string_view kTranscribeHelp = "Transcribe the speech in this video to a text or subtitle file";
constexpr std::string_view kTranscribeLabel = "Transcribe speech to text";

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kChipNames = {{
    {"mp4-h264", "H.264"},
    {"mp4-h264-half", "H.264 \u00BD"},
    {"mp4-h265", "H.265"},
    {"mp4-h265-half", "H.265 \u00BD"},
    {"gif-small", "GIF \u2153"},
    {"gif-full", "GIF"},
    {"mp4-av1", "AV1"},
    {"mp4-h264-vt", "H.264 \u26A1"},
    {"mp4-h265-vt", "H.265 \u26A1"},
}};

ActionDescriptor fixed(ActionID id, std::string_view chip, std::string_view display, std::string_view help,
                       std::string_view label)
{
    return {std::move(id),         std::string(chip),    std::string(display), std::string(help),
            std::string(label),    std::string(display), std::nullopt};
}

template <typename... Visitors>
struct Overloaded : Visitors... {
    using Visitors::operator()...;
};

} // namespace

std::string presetChipName(const engine::Preset& preset)
{
    for (const auto& [id, chip] : kChipNames) {
        if (preset.id() == id)
            return std::string(chip);
    }
    return preset.displayName();
}

std::string presetHelp(const engine::Preset& preset)
{
    if (preset.id() == kDefaultPresetID)
        return preset.displayName() + ". " + std::string(kDefaultPresetHelpTail);
    return preset.displayName();
}

ActionDescriptor presetDescriptor(const engine::Preset& preset)
{
    const std::string chip = presetChipName(preset);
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
    return fixed(ActionID::extractAudio(), "Audio (M4A)", "Audio \u00B7 Extract to M4A (AAC)",
                 "Extract the audio track as an M4A (AAC) file", "Extract audio to M4A");
}

ActionDescriptor fastCutDescriptor()
{
    return fixed(ActionID::fastCut(), "Fast cut", "Fast cut \u00B7 H.264 MP4 without re-encoding",
                 "Cut without re-encoding. Supports one trim range from MP4 or MOV with H.264 video and optional AAC "
                 "audio; uses the first video and audio tracks and snaps outward to keyframes.",
                 "Fast cut H.264 MP4 without re-encoding");
}

ActionDescriptor framesDescriptor()
{
    return fixed(ActionID::frames(), "Frames", "Frames \u00B7 Still images for AI tools",
                 "Save still images where the screen changes, contact sheets and a frames.json list, for AI tools "
                 "that can't watch video",
                 "Export still frames for AI tools");
}

ActionDescriptor transcribeBaseDescriptor()
{
    return fixed(ActionID::transcribe(), "Transcript", "Transcript \u00B7 Speech to text", kTranscribeHelp,
                 kTranscribeLabel);
}

ActionDescriptor transcribeDescriptor(const ActiveModelResolution& resolution, std::string_view summary)
{
    ActionDescriptor descriptor = transcribeBaseDescriptor();
    if (std::holds_alternative<ActiveModelResolution::None>(resolution.value)) {
        descriptor.help = std::string(kNoUsableTranscriptionModelText);
        descriptor.disabledReason = std::string(kNoUsableTranscriptionModelText);
        return descriptor;
    }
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
    return std::visit(Overloaded{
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
    if (count == 1)
        return "1 video";
    return engine::formatInt(count) + " videos";
}

std::string accessibilityText(const ActionDescriptor& descriptor, bool chosen, std::int64_t waitingCount)
{
    if (waitingCount <= 0 || descriptor.disabledReason)
        return descriptor.accessibilityLabel;
    if (chosen)
        return descriptor.accessibilityLabel + ". Chosen for the " + videoCountText(waitingCount)
            + " waiting for an action";
    return descriptor.accessibilityLabel + ". Applies to the videos waiting for an action";
}

} // namespace kestrova::app
