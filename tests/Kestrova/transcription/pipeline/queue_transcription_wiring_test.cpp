// The queue's transcription collaborators over real preferences: the model a run would use,
// its options, where transcripts go, re-rendering a kept transcript, and the real factory.
#include "tests/Kestrova/transcription/pipeline/pipeline_fixture.h"

#include "Kestrova/transcription/pipeline/queue_transcription_values.h"
#include "Kestrova/transcription/pipeline/queue_transcription_wiring.h"
#include "Kestrova/transcription/settings/transcription_settings_store.h"

#include <gtest/gtest.h>

namespace kestrova::test {
namespace {

class QueueTranscriptionWiringTest : public PipelineTest {
protected:
    app::QueueCollaborators connected()
    {
        auto collaborators = app::QueueCollaborators::standard();
        transcription::TranscriptionJobEnvironment environment;
        environment.tools = helperTools();
        environment.transport = service;
        environment.keyStore = keyStore;
        environment.scratchRoot = scratch;
        transcription::connectTranscriptionPipeline(collaborators, preferences, environment);
        return collaborators;
    }
};

TEST_F(QueueTranscriptionWiringTest, TheStoredActiveModelAndItsOptionsReachTheQueue)
{
    auto collaborators = connected();
    ASSERT_TRUE(collaborators.transcriptionJobFactory);

    // The default model, listed in the stored catalog.
    EXPECT_EQ(collaborators.transcriptionModelID(), std::optional<std::string>("microsoft/mai-transcribe-2"));
    transcription::saveTranscriptionOptions({transcription::TranscriptFormat::vtt, true, ""}, *preferences);
    EXPECT_EQ(collaborators.transcriptionOptions("microsoft/mai-transcribe-2"),
              (app::TranscriptionOptions{app::TranscriptFormat::vtt, true, ""}));
    // Other models take plain text only.
    EXPECT_EQ(collaborators.transcriptionOptions("openai/whisper-large-v3"), app::TranscriptionOptions{});
    EXPECT_TRUE(collaborators.transcriptionOptionsSupported("microsoft/mai-transcribe-2",
                                                            {app::TranscriptFormat::srt, true, ""}));
    EXPECT_FALSE(collaborators.transcriptionOptionsSupported("openai/whisper-large-v3",
                                                             {app::TranscriptFormat::srt, false, ""}));

    // Without any catalog no model can be resolved, so the action has none.
    preferences->remove(openrouter::kCatalogPreferenceKey);
    EXPECT_EQ(collaborators.transcriptionModelID(), std::nullopt);
}

TEST_F(QueueTranscriptionWiringTest, TranscriptsGoBesideTheSourceUnlessAFolderIsChosen)
{
    auto collaborators = connected();
    EXPECT_EQ(collaborators.transcriptDestinationResolver(), app::TranscriptDestinationResolution{});
    // A chosen folder with nothing to find it by cannot take transcripts.
    ASSERT_TRUE(preferences->set("transcriptOutputMode", presets::PreferenceValue("customFolder")));
    EXPECT_TRUE(std::holds_alternative<app::TranscriptDestinationResolution::Unavailable>(
        collaborators.transcriptDestinationResolver().value));
    // A stored path is used as it stands; the run proves it can write there.
    ASSERT_TRUE(preferences->set("transcriptFolderPath", presets::PreferenceValue(sources.string())));
    EXPECT_EQ(collaborators.transcriptDestinationResolver(),
              (app::TranscriptDestinationResolution{app::TranscriptDestinationResolution::Folder{sources}}));
}

TEST_F(QueueTranscriptionWiringTest, AKeptTranscriptRendersInAnotherFormat)
{
    auto collaborators = connected();
    app::TranscriptExport exported;
    exported.value.text = "Hello.";
    exported.value.segments = {{0.0, 1.5, "Hello.", std::nullopt, std::nullopt}};
    auto srt = collaborators.renderTranscript(exported, app::TranscriptFormat::srt);
    ASSERT_TRUE(srt.has_value());
    EXPECT_EQ(*srt, "1\n00:00:00,000 --> 00:00:01,500\nHello.\n");
}

} // namespace
} // namespace kestrova::test
