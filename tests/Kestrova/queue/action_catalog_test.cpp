// The action chooser's wording: chips, help, spoken labels, the catalog's order and the
// descriptor of every job kind.
#include "Kestrova/queue/action_catalog.h"

#include <gtest/gtest.h>

namespace kestrova::app {
namespace {

using engine::Preset;

// Builds a preset with the given id and name over H.264 options. This lets chip lookup by id be
// tested apart from the preset's name.
Preset custom(const char* id, const char* name)
{
    return Preset(id, name, Preset::mp4H264().options(), "-x", "mp4");
}

TEST(ActionCatalog, PresetChipsByID)
{
    struct Case {
        Preset preset;
        const char* chip;
    };
    // Chips are chosen by id, so a known built-in id keeps its short chip whatever its name is.
    // Unknown ids fall back to the preset's name.
    const Case kCases[] = {
        {Preset::mp4H264(), "H.264"},
        {Preset::mp4H264Half(), "H.264 \u00BD"},
        {Preset::mp4H265(), "H.265"},
        {Preset::mp4H265Half(), "H.265 \u00BD"},
        {Preset::gifSmall(), "GIF \u2153"},
        {Preset::gifFull(), "GIF"},
        {Preset::mp4AV1(), "AV1"},
        {Preset::mp4H264VT(), "H.264 \u26A1"},
        {Preset::mp4H265VT(), "H.265 \u26A1"},
        {Preset::webmVP9(), "WebM \u00B7 Efficient (VP9)"},
        // An overridden built-in keeps its chip; a custom preset speaks its own name.
        {custom("mp4-h265-half", "My own half"), "H.265 \u00BD"},
        {custom("C0FFEE", "Tiny"), "Tiny"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.preset.id());
        EXPECT_EQ(presetChipName(c.preset), c.chip);
    }

    // A custom preset's descriptor uses its name for every text field and has no disabled reason.
    const ActionDescriptor tiny = presetDescriptor(custom("C0FFEE", "Tiny"));
    EXPECT_EQ(tiny,
              (ActionDescriptor{ActionID::preset("C0FFEE"), "Tiny", "Tiny", "Tiny", "Tiny", "Tiny", std::nullopt}));
    const ActionDescriptor h264 = presetDescriptor(Preset::mp4H264());
    // A built-in's help is its row subtitle followed by a recommendation sentence. Its spoken
    // label rewords the format name.
    EXPECT_EQ(h264.help,
              "MP4 \u00B7 Compatible (H.264). Recommended for screen recordings, uploads, and everyday sharing");
    EXPECT_EQ(h264.accessibilityLabel,
              "H.264 compatible MP4. Recommended for screen recordings, uploads, and everyday sharing");
    EXPECT_EQ(h264.rowSubtitle, "MP4 \u00B7 Compatible (H.264)");
}

TEST(ActionCatalog, FixedActionsFollowThePresets)
{
    // A transcription descriptor with no model. It is passed in and placed at the end of the
    // catalog unchanged.
    const ActionDescriptor disabled = transcribeDescriptor(ActiveModelResolution{}, "ignored");
    // With no presets, the catalog holds three fixed actions and then the given transcription
    // descriptor.
    auto empty = actionCatalog({}, disabled);
    ASSERT_EQ(empty.size(), 4u);
    EXPECT_EQ(empty[0].chipName, "Audio (M4A)");
    EXPECT_EQ(empty[1].chipName, "Fast cut");
    EXPECT_EQ(empty[2].chipName, "Frames");
    EXPECT_EQ(empty[3], disabled);
    for (const auto& d : empty)
        EXPECT_EQ(d.rowSubtitle, d.displayName);

    // Presets come first in the order given, then the three fixed actions, then transcription: 2 +
    // 3 + 1 = 6 entries.
    auto full = actionCatalog({Preset::gifFull(), Preset::mp4H264()}, disabled);
    ASSERT_EQ(full.size(), 6u);
    EXPECT_EQ(full[0].id, ActionID::preset("gif-full"));
    EXPECT_EQ(full[1].id, ActionID::preset("mp4-h264"));
    EXPECT_EQ(full[5].id, ActionID::transcribe());
}

TEST(ActionCatalog, TranscriptionFollowsTheModel)
{
    // With no usable model, both the disabled reason and the help are the no-model text. The
    // summary is not used in the spoken label.
    const ActionDescriptor none = transcribeDescriptor(ActiveModelResolution{}, "summary");
    EXPECT_EQ(none.disabledReason, std::string(kNoUsableTranscriptionModelText));
    EXPECT_EQ(none.help, kNoUsableTranscriptionModelText);
    EXPECT_EQ(none.accessibilityLabel, "Transcribe speech to text");

    // A fallen-back model still enables the action. With an empty summary, the help keeps its
    // trailing space.
    const ActionDescriptor fell =
        transcribeDescriptor(ActiveModelResolution{ActiveModelResolution::FellBack{"b", "a"}}, "");
    EXPECT_FALSE(fell.disabledReason);
    EXPECT_EQ(fell.help, "Transcribe the speech in this video to a text or subtitle file. ");
    const ActionDescriptor active =
        transcribeDescriptor(ActiveModelResolution{ActiveModelResolution::Active{"m"}}, "Model M. Plain text");
    EXPECT_EQ(active.accessibilityLabel, "Transcribe speech to text. Model M. Plain text");
    EXPECT_EQ(active.chipName, "Transcript");
    EXPECT_EQ(active.rowSubtitle, "Transcript \u00B7 Speech to text");
}

TEST(ActionCatalog, AccessibilitySentences)
{
    const ActionDescriptor h264 = presetDescriptor(Preset::mp4H264());
    const ActionDescriptor disabled = transcribeDescriptor(ActiveModelResolution{}, "");
    const std::string label = h264.accessibilityLabel;
    struct Case {
        const ActionDescriptor* descriptor;
        bool chosen;
        std::int64_t waiting;
        std::string text;
    };
    // One waiting video is singular and any larger count plural. An action not chosen gets the
    // generic sentence. A count of zero or below gives the bare label, and so does the disabled
    // descriptor.
    const Case kCases[] = {
        {&h264, true, 1, label + ". Chosen for the 1 video waiting for an action"},
        {&h264, true, 2, label + ". Chosen for the 2 videos waiting for an action"},
        {&h264, true, 1000, label + ". Chosen for the 1000 videos waiting for an action"},
        {&h264, false, 3, label + ". Applies to the videos waiting for an action"},
        {&h264, true, 0, label},
        {&h264, true, -1, label},
        {&disabled, true, 5, "Transcribe speech to text"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(accessibilityText(*c.descriptor, c.chosen, c.waiting), c.text);
    }
}

TEST(ActionCatalog, DescriptorOfEveryKind)
{
    const Preset preset = Preset::mp4H264();
    // A join is described like a conversion with the same preset. Its flag still counts for
    // equality, as the next check shows.
    const JobKind join{JobKind::Join{preset, {engine::Trim{"1", "2"}}, true}};
    EXPECT_EQ(descriptorOf(join), descriptorOf(JobKind{JobKind::Convert{preset}}));
    EXPECT_NE(join, (JobKind{JobKind::Join{preset, {engine::Trim{"1", "2"}}, false}}));
    EXPECT_EQ(descriptorOf(JobKind{JobKind::FastCut{}}), fastCutDescriptor());
    EXPECT_EQ(descriptorOf(JobKind{JobKind::Frames{}}), framesDescriptor());
    EXPECT_EQ(descriptorOf(JobKind{JobKind::Transcribe{}}), transcribeBaseDescriptor());
    EXPECT_FALSE(descriptorOf(JobKind{JobKind::Transcribe{}}).disabledReason);
    // With the FLAC codec, the audio action's chip still reads "Audio (M4A)".
    const engine::AudioExtractionOptions audio(engine::AudioExtractionCodec::flac, 0, std::nullopt, std::nullopt);
    EXPECT_EQ(descriptorOf(JobKind{JobKind::ExtractAudio{audio}}).chipName, "Audio (M4A)");
    EXPECT_EQ(ActionID::preset("x"), ActionID::preset("x"));
    EXPECT_NE(ActionID::preset("x"), ActionID::preset("y"));
}

} // namespace
} // namespace kestrova::app
