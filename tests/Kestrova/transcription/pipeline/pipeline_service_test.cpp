// A job from the factory over the real HTTPS transport, against the local stand-in service:
// the retried upload, the key as a bearer authorization and the transcript beside the source.
#include "tests/Kestrova/transcription/pipeline/pipeline_fixture.h"

#include "Kestrova/transcription_core/openrouter/url_session_openrouter_transport.h"
#include "Kestrova/transcription/pipeline/queue_transcription_values.h"
#include "Kestrova/transcription/pipeline/transcription_job_factory.h"
#include "tests/Kestrova/transcription_core/openrouter/fake_service/fake_openrouter_service.h"

#include <gtest/gtest.h>

namespace kestrova::test {
namespace {

using nlohmann::json;

TEST_F(PipelineTest, AFactoryJobTranscribesOverHTTPSWithARetry)
{
    const auto source = sources / "talk.mp4";
    // Builds a 2-second source with an AAC audio stream and an MPEG-4 video stream from lavfi
    // generators; -shortest ends the file at the shorter of the two.
    runFFmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=2", "-f", "lavfi", "-i",
               "color=c=gray:size=16x16:rate=5:duration=2", "-c:a", "aac", "-c:v", "mpeg4", "-shortest",
               source.string()});
    // Stores upload consent at version 2 before the job is made. The job tests show that version 1
    // is answered with a denial.
    ASSERT_TRUE(preferences->set("transcriptionUploadConsentVersion", presets::PreferenceValue(2)));
    // The route answers its first POST with 503 and an empty object, then with the transcript
    // text. The job must therefore retry once, which is why exactly two requests are expected
    // below.
    FakeOpenRouterService fake(json{{"routes",
                                     {{"POST /api/v1/audio/transcriptions",
                                       {{{"status", 503}, {"body", "{}"}},
                                        {{"body", json{{"text", "Over HTTPS."}}.dump()}}}}}}});
    ASSERT_TRUE(fake.ready()) << fake.output();

    transcription::TranscriptionJobEnvironment environment;
    environment.tools = helperTools();
    environment.preferences = preferences;
    // TestRoute gives the real HTTPS transport the fake's CA file and connect-to target, so it can
    // reach and trust the local service at its base URL.
    environment.transport = std::make_shared<openrouter::URLSessionOpenRouterTransport>(
        fake.baseURL(), openrouter::URLSessionOpenRouterTransport::TestRoute{fake.caFile(), fake.connectTo()});
    environment.keyStore = keyStore;
    environment.scratchRoot = scratch;
    // The sleeper returns true at once, so the retry's backoff delay passes without real waiting.
    environment.sleeper = [](double, const base::CancelToken&) { return true; };
    transcription::TranscriptionJobFactory factory(environment);
    app::TranscriptionRequest request;
    request.modelID = "openai/whisper-large-v3";
    // An empty destination resolution sends the transcript beside the source.
    auto job = factory.makeJob(source, request, {});
    ASSERT_TRUE(job);

    int accountingCalls = 0;
    app::TranscriptionCallbacks callbacks;
    callbacks.onAccounting = [&](std::shared_ptr<const app::TranscriptionAccounting>) { ++accountingCalls; };
    auto outcome = job->run(callbacks);
    ASSERT_TRUE(outcome.has_value()) << fake.output();
    std::ifstream written(*outcome);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "Over HTTPS.");

    const auto requests = fake.requests();
    // One request is the failed 503 attempt and the other is the retry.
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& received : requests) {
        EXPECT_EQ(received["path"], "/api/v1/audio/transcriptions");
        EXPECT_EQ(received["authorization"], "Bearer test-key");
        const auto body = json::parse(received["body"].get<std::string>());
        EXPECT_EQ(body["model"], "openai/whisper-large-v3");
        // The audio is declared as m4a even though the source container is mp4.
        EXPECT_EQ(body["input_audio"]["format"], "m4a");
    }
    EXPECT_EQ(accountingCalls, 3); // the estimate and both attempts
    EXPECT_TRUE(scratchIsEmpty());
}

} // namespace
} // namespace kestrova::test
