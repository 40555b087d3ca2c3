// Factory-made jobs against the checking stand-in service, over the product's own transport:
// https to the service's real host name on port 443 with the system's trust store, which inside
// with_service_host.sh holds only the test CA, and the key read from a real keyring. Every case
// checks the file written, what the service received, the work folder and the destination.
#include "Kestrova/transcription_core/openrouter/catalog_snapshot.h"
#include "Kestrova/transcription_core/openrouter/keyring/keychain_openrouter_key_store.h"
#include "Kestrova/transcription_core/openrouter/url_session_openrouter_transport.h"
#include "Kestrova/transcription/pipeline/transcription_job_factory.h"
#include "Kestrova/transcription/settings/transcription_settings_store.h"
#include "presets_model/preference_value.h"
#include "tests/support/background_child.h"
#include "tests/support/child_process_test.h"
#include "tests/support/helper_tools.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <set>

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs whole transcription jobs made by the job factory against a local speech service script.
// That script answers from a scenario file and logs each request, along with the result of
// checking the audio it carried. Each test writes the routes and replies the service should give,
// binds the job to the source's file identity and runs it. It then checks the transcript or the
// kept partial text, the logged requests, that the work folder is empty, and which files sit
// beside the source. One speech clip is built for the whole suite, and each test copies it into a
// fresh folder with a fresh catalog, consent setting and keyring key. Every test skips unless
// KESTROVA_SERVICE_HOST is set.
constexpr std::string_view kKey = "sk-or-v1-e2e-test-key";
// The model that answers with timed words and speaker numbers. SetUp lists it in the catalog as
// audio in and transcription out, and the subtitle, speaker, rate-limit and cancel tests all use
// it.
constexpr const char* kTimedModel = "microsoft/mai-transcribe-2";
// The audio expected in each upload to the timed model: FLAC, 16000 Hz, mono. media() adds where
// the chunk sits in the source.
const json kFlac = {{"codec", "flac"}, {"sampleRate", 16000}, {"channels", 1}};

std::string readAll(const fs::path& path)
{
    // Reads in binary mode, so the transcript's bytes, line endings included, are compared
    // exactly.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds a catalog entry from only an id, its input and output modalities, and a prompt price;
// SetUp's snapshot is built from these.
openrouter::CatalogEntry catalogModel(const std::string& id, std::vector<std::string> input,
                                      std::vector<std::string> output)
{
    openrouter::CatalogEntry entry;
    entry.id = id;
    entry.inputModalities = std::move(input);
    entry.outputModalities = std::move(output);
    entry.pricing = {{"prompt", "0.0001"}};
    return entry;
}

json media(json expectation, double chunkStart, double chunkSeconds)
{
    // Adds the chunk's start in the source and its length, and sets duration equal to the length.
    // For example, media(kFlac, 28, 30) expects the 30 s of audio that starts 28 s into the
    // source.
    expectation["chunkStart"] = chunkStart;
    expectation["chunkSeconds"] = chunkSeconds;
    expectation["duration"] = chunkSeconds;
    return expectation;
}

// A timed answer: words at times within the chunk.
json timedAnswer(const std::vector<std::tuple<std::string, double, double, int>>& words)
{
    // Joins the words with single spaces, so {"Good","morning"} gives the text "Good morning".
    // Each word keeps its start, end and speaker. Usage is always 30 seconds, whatever the words.
    json list = json::array();
    std::string text;
    for (const auto& [word, start, end, speaker] : words) {
        list.push_back({{"word", word}, {"start", start}, {"end", end}, {"speaker", speaker}});
        text += (text.empty() ? "" : " ") + word;
    }
    return {{"text", text}, {"words", list}, {"usage", {{"seconds", 30}}}};
}

json reply(const json& body, json expectation)
{
    // Stores the body as a JSON string, so the service can send it back as it stands, and puts the
    // expectation beside it under media for comparison with the upload.
    return {{"body", body.dump()}, {"media", std::move(expectation)}};
}

// The stand-in, on port 443 of this namespace, with the run's one trusted certificate.
class SpeechService {
public:
    // Writes the routes as scenario.json in a private folder, starts the service script with that
    // folder as its state, and waits for its READY line. ready() reports whether that line
    // arrived, so a test can assert it and print the script's output when the start failed.
    explicit SpeechService(const json& routes)
    {
        writeFile(m_folder / "scenario.json", json{{"routes", routes}}.dump());
        m_server = std::make_unique<BackgroundChild>(
            "/usr/bin/python3",
            std::vector<std::string>{KESTROVA_SOURCE_DIR "/tests/support/speech/speech_service.py", "--state",
                                     m_folder.path().string(), "--scenario", (m_folder / "scenario.json").string(),
                                     "--port", "443", "--host", std::getenv("KESTROVA_SERVICE_HOST"),
                                     "--certificates", std::getenv("KESTROVA_SERVICE_CERTIFICATES")});
        m_ready = m_server->waitForLine("READY port=443").has_value();
    }
    bool ready() const { return m_ready; }
    std::string output() const { return m_server->output(); }
    // Rereads requests.jsonl on every call, parsing one JSON object per nonempty line. Later calls
    // therefore see requests logged since the last one, which lets waitUntil poll it. A missing
    // log gives an empty list.
    std::vector<json> requests() const
    {
        std::vector<json> entries;
        std::ifstream log(m_folder / "requests.jsonl");
        for (std::string line; std::getline(log, line);)
            if (!line.empty())
                entries.push_back(json::parse(line));
        return entries;
    }

private:
    // Holds scenario.json and the service's state, including the request log. It is declared
    // before m_server, so the folder is destroyed after the child process that writes into it.
    TempDir m_folder;
    std::unique_ptr<BackgroundChild> m_server;
    bool m_ready = false;
};

class TranscriptionEndToEndTest : public ChildProcessTest {
protected:
    // Makes the speech clip once for the suite with the helper ffmpeg and ffprobe, reusing the
    // media cache. Outside the service namespace it returns at once, and SetUp then skips every
    // test before s_clipFolder is touched.
    static void SetUpTestSuite()
    {
        if (!std::getenv("KESTROVA_SERVICE_HOST"))
            return;
        s_clipFolder = std::make_unique<TempDir>();
        const auto made = runCommand({"/usr/bin/python3", KESTROVA_SOURCE_DIR "/tests/support/speech/make_speech_clip.py",
                                      (s_clipFolder->path() / "speech.mp4").string(), "--ffmpeg",
                                      (helpersDir() / "ffmpeg").string(), "--ffprobe",
                                      (helpersDir() / "ffprobe").string(), "--cache",
                                      KESTROVA_TEST_BINARY_DIR "/tests/media-cache"});
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }
    static void TearDownTestSuite() { s_clipFolder.reset(); }

    void SetUp() override
    {
        // Only ever inside the namespace: anywhere else the host name is the real service.
        if (!std::getenv("KESTROVA_SERVICE_HOST"))
            GTEST_SKIP() << "runs only inside tests/support/service_host/with_service_host.sh";
        // Each test gets its own copy of the suite's clip, so replacing or writing beside it
        // cannot reach other tests.
        fs::create_directories(sources);
        fs::create_directories(scratch);
        fs::copy_file(s_clipFolder->path() / "speech.mp4", source);
        // Lists two audio-to-transcription models and one text-and-video model, so jobs can take
        // either the speech-to-text route or the video route.
        openrouter::CatalogSnapshot snapshot;
        snapshot.fetchedAt = openrouter::CatalogDate::now();
        for (const char* id : {"openai/whisper-large-v3", kTimedModel})
            snapshot.entries.push_back(catalogModel(id, {"audio"}, {"transcription"}));
        snapshot.entries.push_back(catalogModel("google/gemini-video", {"text", "video"}, {"text"}));
        ASSERT_TRUE(openrouter::storeCatalogSnapshot(*preferences, snapshot));
        // By default both upload consents are at version 2 and the key is in the keyring.
        // RefusalsComeBeforeAnythingIsUploaded takes one of these away per case.
        setConsent(2);
        ASSERT_TRUE(keyStore->save(std::string(kKey)));
    }

    void setConsent(int version)
    {
        ASSERT_TRUE(preferences->set("transcriptionUploadConsentVersion", presets::PreferenceValue(version)));
        ASSERT_TRUE(preferences->set("transcriptionVideoUploadConsentVersion", presets::PreferenceValue(version)));
    }

    // Builds the job through the factory with this test's tools, preferences, keyring and work
    // root. The factory is kept in the fixture, so it lives until the test ends.
    std::shared_ptr<app::TranscriptionJob> makeJob(app::TranscriptionRequest request)
    {
        transcription::TranscriptionJobEnvironment environment;
        environment.tools = helperTools();
        environment.preferences = preferences;
        // The product's transport as it ships: the real service address and the system's CAs.
        environment.transport = std::make_shared<openrouter::URLSessionOpenRouterTransport>();
        environment.keyStore = keyStore;
        environment.scratchRoot = scratch;
        // Retry waits return at once, so the three rate-limited attempts cost no time.
        environment.sleeper = [](double, const base::CancelToken&) { return true; };
        factory = std::make_unique<transcription::TranscriptionJobFactory>(environment);
        return factory->makeJob(source, request, {});
    }

    // Takes a file's identity as its device and inode. A file saved under the same name by a
    // rename gets a new inode, so its identity changes even when the content does not.
    static app::MediaFileIdentity identityOf(const fs::path& path)
    {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return {static_cast<std::uint64_t>(st.st_dev), st.st_ino};
    }

    // Binds the job to the expected identity, or to the source's current one by default, and
    // blocks on a promise until the bind callback delivers the binding. A binding error is
    // returned as the outcome and the job is not run; otherwise the job runs and its outcome is
    // returned.
    app::TranscriptionOutcome bindAndRun(const std::shared_ptr<app::TranscriptionJob>& job,
                                         std::optional<app::MediaFileIdentity> expected = std::nullopt)
    {
        std::promise<app::TranscriptionInputBinding> bound;
        job->bindInput(expected ? expected : identityOf(source),
                       [&](app::TranscriptionInputBinding binding) { bound.set_value(binding); });
        auto binding = bound.get_future().get();
        if (binding.error)
            return std::unexpected(*binding.error);
        return job->run({});
    }

    static app::TranscriptionRequest request(std::string model)
    {
        app::TranscriptionRequest r;
        r.modelID = std::move(model);
        return r;
    }

    // Files beside the source other than the source itself.
    std::set<std::string> destinationFiles() const
    {
        // Lists only the top level of sources and leaves out the source itself. An empty set means
        // nothing was written beside the source, neither a transcript nor a leftover.
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(sources))
            if (entry.path() != source)
                names.insert(entry.path().filename().string());
        return names;
    }

    // The service logs a null check when an upload matched its expectation, and otherwise records
    // what differed. Each request must also carry the saved key as a bearer token.
    void expectEveryRequestPassedItsChecks(const SpeechService& service) const
    {
        for (const auto& entry : service.requests()) {
            EXPECT_TRUE(entry["check"].is_null()) << entry.dump();
            EXPECT_EQ(entry["authorization"], "Bearer " + std::string(kKey));
        }
    }

    // Shared by the suite and made in SetUpTestSuite. The members below are made fresh for each
    // test.
    static inline std::unique_ptr<TempDir> s_clipFolder;
    TempDir dir;
    fs::path sources = dir / "sources";
    fs::path source = sources / "speech.mp4";
    fs::path scratch = dir / "work";
    // A preferences file in the test's own folder, so the catalog, consent and saved options stay
    // within one test.
    std::shared_ptr<presets::Preferences> preferences = std::make_shared<presets::Preferences>(dir / "preferences.json");
    // The real keyring store; SetUp saves the key through it, and one refusal case deletes it.
    std::shared_ptr<openrouter::KeychainOpenRouterKeyStore> keyStore =
        std::make_shared<openrouter::KeychainOpenRouterKeyStore>();
    std::unique_ptr<transcription::TranscriptionJobFactory> factory;
};

// What a run that ended early kept, to be offered to the user rather than written.
const app::CompletedTranscriptSaveFailure* kept(const app::TranscriptionOutcome& outcome)
{
    // Gives null for a success, and for an error of any other kind, such as a plain
    // TranscriptionError.
    return outcome.has_value() ? nullptr : std::get_if<app::CompletedTranscriptSaveFailure>(&outcome.error());
}

// The recovered text when only the first chunk arrived. The header gives 30.0 s, the end of the
// 0–30 s chunk, followed by that chunk's words; the rate-limit test and the cancel test both
// expect it.
constexpr std::string_view kRecoveredFirstChunk =
    "[Recovered transcript. Text received through 30.0 seconds of the source. The requested output did not "
    "complete; timing or remaining audio may be missing.]\n\nGood morning";

const char* const kSpeechToText = "POST /api/v1/audio/transcriptions";

// A trace of the times. Chunk 2 starts at 28 s, so "bridge" at 8.2 s lands at 36.2 s; chunk 3
// starts at 56 s, so "ferry" at 7.2 s lands at 63.2 s. "Lanterns" sits at 28.6 s in chunk 1 and at
// 0.6 + 28 = 28.6 s in chunk 2, so it is one word. Likewise "Gulls" sits at 28.6 + 28 and 0.6 +
// 56, both 56.6 s. The third chunk is 19 s long, which ends the source at 75 s.
TEST_F(TranscriptionEndToEndTest, ThreeChunksMergeTheirOverlapIntoOneSubtitleFile)
{
    // Chunks of 30 s overlapping by 2 s: "Lanterns" (28.6 s) and "Gulls" (56.6 s) are heard twice.
    SpeechService service(json{{kSpeechToText,
                                {reply(timedAnswer({{"Good", 2.0, 2.4, 0}, {"morning", 2.4, 2.9, 0},
                                                    {"river", 9.2, 9.8, 0}, {"tent", 18.0, 18.4, 0},
                                                    {"Seven", 24.5, 24.9, 1}, {"boats", 24.9, 25.5, 1},
                                                    {"Lanterns", 28.6, 29.4, 1}}),
                                       media(kFlac, 0, 30)),
                                 reply(timedAnswer({{"Lanterns", 0.6, 1.4, 1}, {"bridge", 8.2, 8.7, 0},
                                                    {"noon", 9.3, 9.8, 0}, {"warm", 17.4, 17.8, 1},
                                                    {"coats", 17.8, 18.3, 1}, {"Harbor", 25.0, 25.5, 0},
                                                    {"lights", 25.5, 26.0, 0}, {"Gulls", 28.6, 29.2, 1}}),
                                       media(kFlac, 28, 30)),
                                 reply(timedAnswer({{"Gulls", 0.6, 1.2, 1}, {"ferry", 7.2, 7.7, 0},
                                                    {"dusk", 8.6, 9.1, 0}, {"Thank", 14.0, 14.3, 1},
                                                    {"you", 14.3, 14.6, 1}}),
                                       media(kFlac, 56, 19))}}});
    // Asserted first, so a service that failed to start shows its output instead of a later
    // timeout.
    ASSERT_TRUE(service.ready()) << service.output();
    // The timed model's options come from the settings, as the queue's job reads them.
    transcription::saveTranscriptionOptions({.format = transcription::TranscriptFormat::srt}, *preferences);
    auto outcome = bindAndRun(makeJob(request(kTimedModel)));
    ASSERT_TRUE(outcome.has_value()) << service.output();
    // The name is the source's stem plus .transcript and the extension of the saved srt format.
    EXPECT_EQ(outcome->filename(), "speech.transcript.srt");
    // Chunk times moved to the source's, each overlap word once.
    EXPECT_EQ(readAll(*outcome), R"(1
00:00:02,000 --> 00:00:02,900
Good morning

2
00:00:09,200 --> 00:00:09,800
river

3
00:00:18,000 --> 00:00:18,400
tent

4
00:00:24,500 --> 00:00:29,400
Seven boats Lanterns

5
00:00:36,200 --> 00:00:37,800
bridge noon

6
00:00:45,400 --> 00:00:46,300
warm coats

7
00:00:53,000 --> 00:00:54,000
Harbor lights

8
00:00:56,600 --> 00:00:57,200
Gulls

9
00:01:03,200 --> 00:01:05,100
ferry dusk

10
00:01:10,000 --> 00:01:10,600
Thank you
)");
    // Three uploads, one per chunk, with no retries.
    ASSERT_EQ(service.requests().size(), 3u);
    expectEveryRequestPassedItsChecks(service);
    // The job removes its work folder after a success.
    EXPECT_TRUE(fs::is_empty(scratch));
    // Only the transcript is left beside the source.
    EXPECT_EQ(destinationFiles(), std::set<std::string>{"speech.transcript.srt"});
}

TEST_F(TranscriptionEndToEndTest, OneTrimmedChunkKeepsItsSpeakers)
{
    // A single chunk, covering 0–20 s after the trim. The answer's speaker numbers 0 and 1 come
    // out as Speaker 1 and Speaker 2, and each change of speaker starts a new paragraph.
    SpeechService service(json{{kSpeechToText,
                                {reply(timedAnswer({{"Good", 2.0, 2.4, 0}, {"morning", 2.4, 2.9, 0},
                                                    {"river", 9.2, 9.8, 1}, {"calm", 10.0, 10.5, 1},
                                                    {"tent", 18.0, 18.4, 0}}),
                                       media(kFlac, 0, 20))}}});
    ASSERT_TRUE(service.ready()) << service.output();
    transcription::saveTranscriptionOptions({.format = transcription::TranscriptFormat::text, .speakers = true},
                                            *preferences);
    auto r = request(kTimedModel);
    // Sets the trim end as minutes and seconds, so the one upload is expected to cover 0 to 20 s.
    r.trim.end = "0:20";
    auto outcome = bindAndRun(makeJob(r));
    ASSERT_TRUE(outcome.has_value()) << service.output();
    EXPECT_EQ(outcome->filename(), "speech.transcript.txt");
    EXPECT_EQ(readAll(*outcome), "Speaker 1: Good morning\n\nSpeaker 2: river calm\n\nSpeaker 1: tent");
    ASSERT_EQ(service.requests().size(), 1u);
    expectEveryRequestPassedItsChecks(service);
    EXPECT_TRUE(fs::is_empty(scratch));
    EXPECT_EQ(destinationFiles(), std::set<std::string>{"speech.transcript.txt"});
}

TEST_F(TranscriptionEndToEndTest, ASecondChunkRateLimitedThriceKeepsTheFirstChunksText)
{
    // One 429 reply carrying the second chunk's expectation, listed three times. Every attempt is
    // answered with it, and each attempt is checked to carry the chunk from 28 to 58 s.
    const json limited = {{"status", 429}, {"body", "{}"}, {"media", media(kFlac, 28, 30)}};
    SpeechService service(json{{kSpeechToText,
                                {reply(timedAnswer({{"Good", 2.0, 2.4, 0}, {"morning", 2.4, 2.9, 0}}), media(kFlac, 0, 30)),
                                 limited, limited, limited}}});
    ASSERT_TRUE(service.ready()) << service.output();
    // Default options give plain text, so the kept text has no timings.
    auto outcome = bindAndRun(makeJob(request(kTimedModel)));
    const auto* partial = kept(outcome);
    ASSERT_NE(partial, nullptr) << service.output();
    EXPECT_TRUE(partial->isPartial);
    EXPECT_EQ(partial->text, kRecoveredFirstChunk);
    // The cause is the rate limit, not a cancellation.
    EXPECT_NE(partial->cause.kind, app::TranscriptionError::Kind::cancelled);
    // Every attempt carried the same, correctly cut second chunk.
    ASSERT_EQ(service.requests().size(), 4u);
    expectEveryRequestPassedItsChecks(service);
    EXPECT_TRUE(fs::is_empty(scratch));
    // Nothing is written beside the source; the text is only kept for the user.
    EXPECT_EQ(destinationFiles(), std::set<std::string>{});
}

TEST_F(TranscriptionEndToEndTest, RefusalsComeBeforeAnythingIsUploaded)
{
    // The route has no replies at all, so the zero count at the end shows that no case uploaded
    // anything.
    SpeechService service(json{{kSpeechToText, json::array()}});
    ASSERT_TRUE(service.ready()) << service.output();
    // Each case breaks one precondition after the loop has restored all of them.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        app::TranscriptionRequest request;
        app::TranscriptionError::Kind kind;
    };
    // Asks a model that the job treats as untimed for SRT subtitles, which must fail as invalid
    // options.
    auto subtitlesFromPlainModel = request("openai/whisper-large-v3");
    subtitlesFromPlainModel.options.format = app::TranscriptFormat::srt;
    const Case cases[] = {
        {"uploads not approved", [&] { setConsent(0); }, request("openai/whisper-large-v3"),
         app::TranscriptionError::Kind::consentDenied},
        {"no key in the keyring", [&] { ASSERT_TRUE(keyStore->deleteKey()); }, request("openai/whisper-large-v3"),
         app::TranscriptionError::Kind::keyMissing},
        {"subtitles from a model without timings", [] {}, subtitlesFromPlainModel,
         app::TranscriptionError::Kind::invalidTranscriptionOptions},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores consent and the key before each case, because the previous case took one of
        // them away.
        setConsent(2);
        ASSERT_TRUE(keyStore->save(std::string(kKey)));
        c.arrange();
        auto outcome = bindAndRun(makeJob(c.request));
        ASSERT_FALSE(outcome.has_value());
        ASSERT_TRUE(std::holds_alternative<app::TranscriptionError>(outcome.error()));
        EXPECT_EQ(std::get<app::TranscriptionError>(outcome.error()).kind, c.kind)
            << std::get<app::TranscriptionError>(outcome.error()).message;
        // A refused job leaves neither a work folder nor any file beside the source.
        EXPECT_TRUE(fs::is_empty(scratch));
        EXPECT_EQ(destinationFiles(), std::set<std::string>{});
    }
    EXPECT_EQ(service.requests().size(), 0u);
}

TEST_F(TranscriptionEndToEndTest, TheVideoRouteSendsTheWholeClipWithItsPicture)
{
    // A chat completion whose message content becomes the transcript text unchanged.
    const json answer = {{"choices", {{{"message", {{"content", "Good morning everyone."}}}}}}};
    // Expects the whole 75 s clip, from 0 to 75 s, with its picture, in one upload.
    json expectation = media({{"video", true}}, 0, 75);
    SpeechService service(json{{"POST /api/v1/chat/completions", {reply(answer, expectation)}}});
    ASSERT_TRUE(service.ready()) << service.output();
    auto outcome = bindAndRun(makeJob(request("google/gemini-video")));
    ASSERT_TRUE(outcome.has_value()) << service.output();
    EXPECT_EQ(readAll(*outcome), "Good morning everyone.");
    ASSERT_EQ(service.requests().size(), 1u);
    expectEveryRequestPassedItsChecks(service);
    // The service's description of the upload reports a video stream.
    EXPECT_TRUE(service.requests()[0]["media"]["hasVideo"].get<bool>());
    EXPECT_TRUE(fs::is_empty(scratch));
    // The video route writes plain text, so the file name ends in .txt.
    EXPECT_EQ(destinationFiles(), std::set<std::string>{"speech.transcript.txt"});
}

TEST_F(TranscriptionEndToEndTest, CancellingDuringTheSecondChunkKeepsWhatArrived)
{
    // The reply is held back for 120 s, longer than the 60 s wait below, so the cancel always
    // comes before this answer.
    json slow = reply(timedAnswer({{"Lanterns", 0.6, 1.4, 1}}), media(kFlac, 28, 30));
    slow["delay"] = 120;
    SpeechService service(json{{kSpeechToText,
                                {reply(timedAnswer({{"Good", 2.0, 2.4, 0}, {"morning", 2.4, 2.9, 0}}), media(kFlac, 0, 30)),
                                 slow}}});
    ASSERT_TRUE(service.ready()) << service.output();
    auto job = makeJob(request(kTimedModel));
    // Runs the job on another thread, so this thread can watch the request log and cancel.
    auto running = std::async(std::launch::async, [&] { return bindAndRun(job); });
    // The second chunk has arrived and been checked; its answer is being held back.
    ASSERT_TRUE(waitUntil([&] { return service.requests().size() == 2; }, std::chrono::seconds(60)));
    job->cancel();
    auto outcome = running.get();
    const auto* partial = kept(outcome);
    ASSERT_NE(partial, nullptr);
    EXPECT_EQ(partial->cause.kind, app::TranscriptionError::Kind::cancelled);
    // The first chunk's text survives the cancel with the same 30.0 s header as after the rate
    // limit.
    EXPECT_EQ(partial->text, kRecoveredFirstChunk);
    // No third request is made: the cancel ends the run without retrying the held chunk.
    ASSERT_EQ(service.requests().size(), 2u);
    expectEveryRequestPassedItsChecks(service);
    // Polled rather than checked once, giving the job time to remove its work folder after the
    // cancelled run returns.
    EXPECT_TRUE(waitUntil([&] { return fs::is_empty(scratch); }));
    EXPECT_EQ(destinationFiles(), std::set<std::string>{});
}

TEST_F(TranscriptionEndToEndTest, ASourceReplacedAfterQueueingIsNotSent)
{
    SpeechService service(json{{kSpeechToText, json::array()}});
    ASSERT_TRUE(service.ready()) << service.output();
    // The identity the queue recorded, taken before the file is replaced.
    const auto queued = identityOf(source);
    // Another program saves a new file under the same name.
    fs::copy_file(source, dir / "replacement.mp4");
    // The rename puts a new inode under the old name, so the identity no longer matches queued
    // even though the content is the same.
    fs::rename(dir / "replacement.mp4", source);
    // Passes the old identity. Zero requests below shows the job stopped at binding, before any
    // upload.
    auto outcome = bindAndRun(makeJob(request("openai/whisper-large-v3")), queued);
    ASSERT_FALSE(outcome.has_value());
    ASSERT_TRUE(std::holds_alternative<app::TranscriptionError>(outcome.error()));
    EXPECT_EQ(std::get<app::TranscriptionError>(outcome.error()).message,
              "This file changed after transcription was queued. Add it again to transcribe the current file.");
    // The service received nothing.
    EXPECT_EQ(service.requests().size(), 0u);
    EXPECT_TRUE(waitUntil([&] { return fs::is_empty(scratch); }));
    EXPECT_EQ(destinationFiles(), std::set<std::string>{});
}

} // namespace
} // namespace kestrova::test
