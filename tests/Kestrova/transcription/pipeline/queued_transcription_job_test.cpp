// The job factory and its jobs: the request completed from the stored settings, the consent
// gate's answers, the input bound once, and a job made by the factory run to a transcript.
#include "tests/Kestrova/transcription/pipeline/pipeline_fixture.h"

#include "Kestrova/transcription/pipeline/queue_transcription_values.h"
#include "Kestrova/transcription/pipeline/queued_transcription_job.h"
#include "Kestrova/transcription/pipeline/transcription_job_factory.h"
#include "Kestrova/transcription/settings/transcription_settings_store.h"
#include "Kestrova/transcription/settings/upload_consent.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;
using transcription::TranscriptionConsent;
using transcription::TranscriptionConsentKind;
using transcription::TranscriptionRequest;
using transcription::TranscriptionRoute;
using Code = TranscriptionError::Code;

class TranscriptionJobTest : public PipelineTest {
protected:
    // Passing false leaves tools unset, which NoToolsNoJob uses to make the factory refuse to
    // build a job.
    transcription::TranscriptionJobEnvironment environment(bool withTools = true)
    {
        transcription::TranscriptionJobEnvironment e;
        if (withTools)
            e.tools = helperTools();
        e.preferences = preferences;
        e.transport = service;
        e.keyStore = keyStore;
        e.scratchRoot = scratch;
        // Returning true at once lets any retry backoff pass with no real delay.
        e.sleeper = [](double, const base::CancelToken&) { return true; };
        return e;
    }
    // Writes both consent versions. The cases in ConsentGateAnswersByStoredVersions show that 2
    // grants and 1 denies.
    void setConsentVersions(std::int64_t audio, std::int64_t video)
    {
        ASSERT_TRUE(preferences->set(std::string(transcription::consentVersionKey(TranscriptionConsentKind::audioUpload)),
                                     presets::PreferenceValue(audio)));
        ASSERT_TRUE(preferences->set(std::string(transcription::consentVersionKey(TranscriptionConsentKind::videoUpload)),
                                     presets::PreferenceValue(video)));
    }
};

// Stored settings are German language and srt options with the flag on; the queued request carries
// its own language, instruction and temperature.
TEST_F(TranscriptionJobTest, RequestDefaultsFollowTheStoredRoute)
{
    transcription::saveTranscriptionLanguage(std::string("de"), *preferences);
    transcription::TranscriptionOptions stored{transcription::TranscriptFormat::srt, true, ""};
    transcription::saveTranscriptionOptions(stored, *preferences);

    TranscriptionRequest queued;
    queued.language = "fr";
    queued.instruction = "queue's own";
    queued.temperature = 0.2;

    // The stt route takes the stored language over the queue's "fr", drops the instruction, resets
    // options to plain text and keeps the temperature.
    queued.modelID = "openai/whisper-large-v3";
    auto stt = transcription::requestDefaults(queued, *preferences);
    EXPECT_EQ(stt.language, "de");
    EXPECT_EQ(stt.instruction, std::nullopt);
    EXPECT_EQ(stt.options, transcription::TranscriptionOptions{});
    EXPECT_EQ(stt.temperature, 0.2);

    // The chat route clears the language and replaces the queue's instruction with the built-in
    // one.
    queued.modelID = "google/gemini-audio";
    auto chat = transcription::requestDefaults(queued, *preferences);
    EXPECT_EQ(chat.language, std::nullopt);
    EXPECT_EQ(chat.instruction, std::string(transcription::builtInTranscriptionInstruction));

    // The mixed-case id still matches the catalog entry, so the stored srt options apply; the id
    // itself is kept exactly as given.
    queued.modelID = "Microsoft/MAI-Transcribe-2";
    auto timed = transcription::requestDefaults(queued, *preferences);
    EXPECT_EQ(timed.options, stored);
    EXPECT_EQ(timed.modelID, "Microsoft/MAI-Transcribe-2");

    // A model missing from the catalog leaves the request unchanged.
    queued.modelID = "nobody/unlisted";
    EXPECT_EQ(transcription::requestDefaults(queued, *preferences), queued);
}

TEST_F(TranscriptionJobTest, ConsentGateAnswersByStoredVersions)
{
    // Five route values whose order lines up with the five-element expected array in each case.
    const std::optional<TranscriptionRoute> routes[] = {TranscriptionRoute::stt, TranscriptionRoute::audioChat,
                                                        TranscriptionRoute::unsupported, TranscriptionRoute::videoChat,
                                                        std::nullopt};
    const auto audioDenied = TranscriptionConsent::denied(TranscriptionConsentKind::audioUpload);
    const auto videoDenied = TranscriptionConsent::denied(TranscriptionConsentKind::videoUpload);
    const auto granted = TranscriptionConsent::granted();
    struct Case {
        std::int64_t audio;
        std::int64_t video;
        TranscriptionConsent expected[5];
    };
    // Audio version 1 denies every route, including video and no route. Audio 2 with video 1
    // grants stt, audioChat and unsupported but denies videoChat and the missing route. Both at 2
    // grant all five.
    const Case cases[] = {
        {1, 2, {audioDenied, audioDenied, audioDenied, audioDenied, audioDenied}},
        {2, 1, {granted, granted, granted, videoDenied, videoDenied}},
        {2, 2, {granted, granted, granted, granted, granted}},
    };
    for (const auto& c : cases) {
        setConsentVersions(c.audio, c.video);
        for (std::size_t i = 0; i < std::size(routes); ++i) {
            SCOPED_TRACE(testing::Message() << c.audio << "/" << c.video << " route " << i);
            // An unlisted model makes the given route the only thing that decides.
            EXPECT_EQ(transcription::transcriptionConsent(routes[i], "nobody/unlisted", *preferences), c.expected[i]);
        }
    }
    // Without a route, the model's stored route decides.
    setConsentVersions(2, 1);
    // Whisper's stored route is stt, so the video version of 1 does not block it.
    EXPECT_TRUE(transcription::transcriptionConsent(std::nullopt, "openai/whisper-large-v3", *preferences).isGranted());
}

TEST_F(TranscriptionJobTest, TheFirstBindingHoldsForEveryLaterCall)
{
    const auto source = clip("talk.mp4", 1.0);
    // Baseline of open inputs, so the test can check that nothing stays open after the job is
    // gone.
    const int openBefore = transcription::TranscriptionInput::openCount();
    transcription::TranscriptionJobFactory factory(environment());
    app::TranscriptionRequest request;
    request.modelID = "openai/whisper-large-v3";
    // The cast reaches the concrete job's boundInput.
    auto job = std::dynamic_pointer_cast<transcription::TranscriptionJob>(
        factory.makeJob(source, request, app::TranscriptDestinationResolution{}));
    ASSERT_TRUE(job);

    // Two threads race to bind first. Identity {1, 2} does not match the file, so if it wins, the
    // shared result is a sourceChanged error.
    auto first = std::async(std::launch::async, [&] {
        return job->boundInput(transcription::MediaFileIdentity{1, 2});
    });
    auto second = std::async(std::launch::async, [&] { return job->boundInput(std::nullopt); });
    const auto a = first.get();
    const auto b = second.get();
    EXPECT_EQ(a, b);
    // Whichever won, a later call sees it unchanged.
    EXPECT_EQ(job->boundInput(Code::sourceUnreadable), a);
    // A losing identity leaves no input opened.
    if (!a) {
        EXPECT_EQ(a.error(), Code::sourceChanged);
        EXPECT_EQ(transcription::TranscriptionInput::openCount(), openBefore);
    }
    // Dropping the job must release any input it opened, bringing the count back to the baseline.
    job.reset();
    EXPECT_EQ(transcription::TranscriptionInput::openCount(), openBefore);
}

TEST_F(TranscriptionJobTest, NoToolsNoJob)
{
    transcription::TranscriptionJobFactory factory(environment(false));
    // Without helper tools the factory returns nullptr instead of a job.
    EXPECT_EQ(factory.makeJob(sources / "talk.mp4", {}, {}), nullptr);
}

TEST_F(TranscriptionJobTest, AFactoryJobRunsToATranscriptBesideItsSource)
{
    const auto source = clip("talk.mp4", 2.0);
    setConsentVersions(2, 2);
    service->script({sttAnswer("Made by the factory.")});
    transcription::TranscriptionJobFactory factory(environment());
    app::TranscriptionRequest request;
    request.modelID = "openai/whisper-large-v3";
    auto job = factory.makeJob(source, request, app::TranscriptDestinationResolution{});
    ASSERT_TRUE(job);

    // Device and inode read from the real file give an identity that matches, so the binding
    // succeeds.
    struct stat st {};
    ASSERT_EQ(::stat(source.c_str(), &st), 0);
    // bindInput reports through a callback; the promise lets the test wait for that answer.
    std::promise<app::TranscriptionInputBinding> bound;
    job->bindInput(app::MediaFileIdentity{static_cast<std::uint64_t>(st.st_dev), st.st_ino},
                   [&](app::TranscriptionInputBinding binding) { bound.set_value(binding); });
    EXPECT_EQ(bound.get_future().get().error, std::nullopt);
    ASSERT_TRUE(job->bindingResult().has_value());

    std::vector<app::TranscriptionStage::Kind> stages;
    std::shared_ptr<const app::TranscriptionAccounting> accounting;
    app::TranscriptionCallbacks callbacks;
    callbacks.onStage = [&](app::TranscriptionStage stage) { stages.push_back(stage.kind); };
    callbacks.onAccounting = [&](std::shared_ptr<const app::TranscriptionAccounting> a) { accounting = a; };
    auto outcome = job->run(callbacks);
    ASSERT_TRUE(outcome.has_value());
    // The default plain-text format and an empty resolution put the transcript next to the source
    // as talk.transcript.txt.
    EXPECT_EQ(*outcome, sources / "talk.transcript.txt");
    // The stages must arrive in exactly this order: preparing, then transcribing, then writing.
    EXPECT_EQ(stages, (std::vector<app::TranscriptionStage::Kind>{app::TranscriptionStage::Kind::preparing,
                                                                  app::TranscriptionStage::Kind::transcribing,
                                                                  app::TranscriptionStage::Kind::writing}));
    ASSERT_TRUE(accounting);
    // One scripted answer means a single upload with no retries.
    EXPECT_EQ(service->requests().size(), 1u);
    EXPECT_TRUE(scratchIsEmpty());
}

TEST_F(TranscriptionJobTest, ACancelledJobEndsCancelledWithoutUploading)
{
    const auto source = clip("talk.mp4", 1.0);
    setConsentVersions(2, 2);
    const int openBefore = transcription::TranscriptionInput::openCount();
    transcription::TranscriptionJobFactory factory(environment());
    app::TranscriptionRequest request;
    request.modelID = "openai/whisper-large-v3";
    auto job = factory.makeJob(source, request, app::TranscriptDestinationResolution{});
    // Cancelling before run must stop the job before any upload.
    job->cancel();
    auto outcome = job->run({});
    ASSERT_FALSE(outcome.has_value());
    const auto& error = std::get<app::TranscriptionError>(outcome.error());
    EXPECT_EQ(error.kind, app::TranscriptionError::Kind::cancelled);
    EXPECT_TRUE(service->requests().empty());
    job.reset();
    // The count is polled rather than checked once, because the test does not require the input to
    // be released at the moment of reset.
    EXPECT_TRUE(waitUntil([&] { return transcription::TranscriptionInput::openCount() == openBefore; }));
}

} // namespace
} // namespace kestrova::test
