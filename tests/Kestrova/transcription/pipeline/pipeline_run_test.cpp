// Runs of the pipeline with real ffmpeg against an in-process service: what goes out per model,
// the chunk uploads with retries and recovered text, and the order of the checks before upload.
#include "tests/Kestrova/transcription/pipeline/pipeline_fixture.h"

#include "Kestrova/transcription/pipeline/queue_transcription_values.h"
#include "Kestrova/transcription/pipeline/recovered_transcript.h"
#include "Kestrova/transcription_core/core/transcription_texts.h"
#include "converter_engine/work_folders.h"
#include "kestrova_base/files/folder_owner.h"
#include "kestrova_base/files/sys_file.h"
#include "tests/support/privileged_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;
using transcription::CompletedTranscriptSaveFailure;
using transcription::TranscriptDestination;
using transcription::TranscriptionControl;
using transcription::TranscriptionRequest;
using transcription::TranscriptionRoute;
using transcription::TranscriptionRunCallbacks;
using Code = TranscriptionError::Code;

// Runs the transcription pipeline in-process with real ffmpeg and the scripted service.
// transcribe() makes a fresh pipeline for each call and collects its result, accounting records
// and phases. Tests script answers, run, and then check what was uploaded, the text or the kept
// failure, and that the scratch and source folders hold no leftovers. Other tests build pipelines
// directly in order to call prepareAudio, cancel or swap the destination folder from inside a
// send, or count key reads, showing that each refusal comes in a set order before any upload.
class PipelineRunTest : public PipelineTest {
protected:
    struct Run {
        transcription::TranscriptionRunResult<fs::path> result;
        std::vector<transcription::TranscriptionAccounting> accounting;
        std::vector<transcription::TranscriptionPhase> phases;
    };

    // Builds a new pipeline for each call, so the consent gate is asked afresh every time. The
    // callbacks append each phase and accounting record in order. The result starts as a
    // placeholder error and is always overwritten by the pipeline's result.
    Run transcribe(const fs::path& source, TranscriptionRequest request,
                   TranscriptDestination::Resolution destination = TranscriptDestination::SameFolder{})
    {
        auto pipeline = makePipeline();
        TranscriptionControl control;
        Run run{std::unexpected(TranscriptionError(Code::badResponse)), {}, {}};
        TranscriptionRunCallbacks callbacks;
        callbacks.phase = [&](const transcription::TranscriptionPhase& phase) { run.phases.push_back(phase); };
        callbacks.accounting = [&](const transcription::TranscriptionAccounting& a) { run.accounting.push_back(a); };
        run.result = pipeline->transcribe(source, request, destination, control, std::nullopt, callbacks);
        return run;
    }

    static TranscriptionRequest request(const std::string& model)
    {
        TranscriptionRequest r;
        r.modelID = model;
        return r;
    }

    // Transcripts and hidden leftovers beside the sources.
    std::vector<std::string> written() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(sources))
            if (entry.path().extension() != ".mp4" && entry.path().extension() != ".mov")
                names.push_back(entry.path().filename().string());
        return names;
    }
};

// Each case gets a fresh scripted service, so its single request is the only one logged.
TEST_F(PipelineRunTest, EachModelFamilyUploadsItsCodecAtSpeechSettings)
{
    const auto source = clip("talk.mp4", 4.0);
    struct Case {
        const char* model;
        const char* path;
        const char* format;
        const char* codec;
    };
    const Case cases[] = {
        {"openai/whisper-large-v3", "/api/v1/audio/transcriptions", "m4a", "aac"},
        {"microsoft/mai-transcribe-1.5", "/api/v1/audio/transcriptions", "wav", "pcm_s16le"},
        {"MICROSOFT/mai-transcribe-2", "/api/v1/audio/transcriptions", "flac", "flac"},
        {"google/gemini-audio", "/api/v1/chat/completions", "m4a", "aac"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        service = std::make_shared<ScriptedService>();
        // Chat routes need the chat answer shape, and the others need the speech-to-text shape.
        const bool chat = std::string(c.path).find("chat") != std::string::npos;
        service->script({chat ? chatAnswer("Hello from the clip.") : sttAnswer("Hello from the clip.")});
        auto run = transcribe(source, request(c.model));
        ASSERT_TRUE(run.result.has_value());
        EXPECT_EQ(run.result->filename(), "talk.transcript.txt");
        std::ifstream in(*run.result);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Hello from the clip.");
        // Removed so that the next case's transcript gets the same plain name instead of a
        // numbered one.
        fs::remove(*run.result);

        const auto requests = service->requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, c.path);
        EXPECT_EQ(requests[0].apiKey, "test-key");
        // ++n gives each case its own sent file.
        const SentAudio audio = decodeSentAudio(requests[0], sent, ++n);
        EXPECT_EQ(audio.format, c.format);
        EXPECT_EQ(audio.codec, c.codec);
        EXPECT_EQ(audio.sampleRate, 16000);
        EXPECT_EQ(audio.channels, 1);
        // Within 0.25 s of the 4 s clip, so the whole clip went as one upload.
        EXPECT_NEAR(audio.duration, 4.0, 0.25);
        // The estimate first, then one record per attempt.
        ASSERT_EQ(run.accounting.size(), 2u);
        // The first record is the estimate, with no attempts and no generation ids.
        EXPECT_EQ(run.accounting[0].unreportedAttempts + run.accounting[0].generationIDs.size(), 0u);
        EXPECT_TRUE(scratchIsEmpty());
    }
}

TEST_F(PipelineRunTest, PreparedAudioOfUnknownLengthGoesWholeOnlyWhenItFitsOneRequest)
{
    // ffprobe cannot read these, so their length is unknown.
    auto unreadable = [&](const char* name, off_t size) {
        const auto path = dir / name;
        // Writes one byte and then truncates to the size, which gives a file of that length that
        // ffprobe cannot read.
        std::ofstream(path).put('x');
        EXPECT_EQ(::truncate(path.c_str(), size), 0);
        return path;
    };
    // 26,214,400 bytes is 25 MiB. A file of exactly that size passes whole, and one byte more
    // fails.
    const auto fits = unreadable("fits.m4a", 26'214'400);
    const auto tooLarge = unreadable("large.m4a", 26'214'401);
    auto pipeline = makePipeline();
    TranscriptionControl control;

    // With true and 30 the call needs the length, so an unknown duration is an error. With false
    // and 1200, a file that fits comes back as the single chunk {0, 0, 0}.
    auto shortChunk = pipeline->prepareAudio(fits, control, true, 30);
    ASSERT_FALSE(shortChunk.has_value());
    EXPECT_EQ(shortChunk.error(), Code::audioDurationUnknown);
    auto whole = pipeline->prepareAudio(fits, control, false, 1200);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(*whole, (std::vector<transcription::AudioChunk>{{0, 0, 0}}));
    auto large = pipeline->prepareAudio(tooLarge, control, false, 1200);
    ASSERT_FALSE(large.has_value());
    EXPECT_EQ(large.error(), Code::audioRequestTooLarge);
    // A missing file fails as an extraction failure, not as an unknown length.
    auto missing = pipeline->prepareAudio(dir / "gone.m4a", control, false, 1200);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), Code::extractionFailed);
    // Preparing audio never contacts the service.
    EXPECT_TRUE(service->requests().empty());
}

TEST_F(PipelineRunTest, ASecondChunkRateLimitedKeepsTheFirstChunksTextWithItsReach)
{
    // The 1300 s clip gives a first chunk of 1200 s. Without a trim, the second chunk runs from
    // 1198 s to the end, 102 s. With a trim start of 1:00 the audio begins at 60 s, so the second
    // chunk is 1240 − 1198 = 42 s. The kept text reaches 1200 s, or 60 + 1200 = 1260 s in source
    // time.
    const auto source = clip("long.mp4", 1300);
    struct Case {
        std::optional<std::string> trimStart;
        double through;
    };
    for (const Case& c : {Case{std::nullopt, 1200.0}, Case{"1:00", 1260.0}}) {
        SCOPED_TRACE(c.through);
        service = std::make_shared<ScriptedService>();
        // One answer and then three 429s: the second chunk gets three attempts, and all are rate
        // limited.
        service->script({sttAnswer("First part."), status(429), status(429), status(429)});
        auto r = request("openai/whisper-large-v3");
        r.trim.start = c.trimStart;
        auto run = transcribe(source, r);

        ASSERT_FALSE(run.result.has_value());
        const auto* kept = std::get_if<CompletedTranscriptSaveFailure>(&run.result.error());
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->text, transcription::recoveredTranscriptText(c.through, "First part."));
        EXPECT_TRUE(kept->isPartial);
        EXPECT_EQ(kept->format, transcription::TranscriptFormat::text);
        EXPECT_EQ(kept->cause, Code::rateLimited);
        // Plain text output keeps no timed export.
        EXPECT_FALSE(kept->transcriptExport.has_value());

        const auto requests = service->requests();
        ASSERT_EQ(requests.size(), 4u);
        EXPECT_NEAR(decodeSentAudio(requests[0], sent, 1).duration, 1200, 1.0);
        EXPECT_NEAR(decodeSentAudio(requests[1], sent, 2).duration, c.trimStart ? 42 : 102, 1.0);
        // The estimate, then every attempt, the retried ones too.
        EXPECT_EQ(run.accounting.size(), 5u);
        // The last phase reported is sending part 2 of 2.
        EXPECT_EQ(run.phases.back(), transcription::TranscriptionPhase(transcription::SendingPart{2, 2}));
        EXPECT_TRUE(written().empty());
        EXPECT_TRUE(scratchIsEmpty());
    }
}

TEST_F(PipelineRunTest, CancellingBetweenChunksKeepsWhatArrived)
{
    // 310 s in 300-second chunks: two uploads, the run cancelled as the first is answered.
    const auto source = clip("talk.mp4", 310);
    service->script({sttAnswer("Before the cancel."), sttAnswer("Never sent.")});
    auto pipeline = makePipeline();
    TranscriptionControl control;
    // Cancels inside the first send, so the first answer still arrives and the run stops before
    // the second upload.
    service->onSend = [&](std::size_t count) {
        if (count == 1)
            control.cancel();
    };
    auto result = pipeline->transcribe(source, request("microsoft/mai-transcribe-1.5"),
                                       TranscriptDestination::SameFolder{}, control, std::nullopt, {});
    ASSERT_FALSE(result.has_value());
    const auto* kept = std::get_if<CompletedTranscriptSaveFailure>(&result.error());
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->cause, Code::cancelled);
    // The reach is 300.0 s, the end of the first 300 s chunk.
    EXPECT_EQ(kept->text, transcription::recoveredTranscriptText(300.0, "Before the cancel."));
    EXPECT_EQ(service->requests().size(), 1u);
    EXPECT_TRUE(written().empty());
    EXPECT_TRUE(scratchIsEmpty());
}

// When nothing has arrived there is no text to keep, so the result is the TranscriptionError
// itself.
TEST_F(PipelineRunTest, AFirstChunkFailureIsThePlainError)
{
    const auto source = clip("talk.mp4", 2.0);
    service->script({status(401)});
    auto run = transcribe(source, request("openai/whisper-large-v3"));
    ASSERT_FALSE(run.result.has_value());
    EXPECT_EQ(std::get<TranscriptionError>(run.result.error()), Code::unauthorized);
    EXPECT_TRUE(written().empty());
    EXPECT_TRUE(scratchIsEmpty());
}

TEST_F(PipelineRunTest, TheWorkFolderIsOwnedAndOwnerOnlyWhileTheUploadRuns)
{
    // A killed app cannot remove the private copy itself: the folder's owner record lets the next
    // launch's sweep take it at once, and until then nobody else can read what it holds.
    const auto source = clip("talk.mp4", 2.0);
    service->script({sttAnswer("Hello.")});
    // A umask of 022 would leave new files readable by group and others, so owner-only permissions
    // must come from modes the pipeline sets itself.
    const mode_t previous = ::umask(022);
    std::vector<std::string> seen;
    // Looks into the work folder while the upload is in flight, when the copy, the prepared audio
    // and the owner record all exist.
    service->onSend = [&](std::size_t) {
        std::vector<fs::path> folders;
        for (const auto& entry : fs::directory_iterator(scratch))
            folders.push_back(entry.path());
        ASSERT_EQ(folders.size(), 1u);
        auto folder = base::openAt(AT_FDCWD, folders[0].string(), O_RDONLY | O_DIRECTORY);
        ASSERT_TRUE(folder.has_value());
        // The owner record reports a live owner.
        EXPECT_EQ(base::folderOwner(folder->get()), base::FolderOwner::alive);
        // A sweep of the work root, even one that takes every unowned folder, leaves it.
        EXPECT_EQ(engine::removeStaleWorkDirectories(scratch, std::chrono::system_clock::now(), 0), 0);
        for (const auto& entry : fs::directory_iterator(folders[0])) {
            seen.push_back(entry.path().filename().string());
            // Group and other permission bits must all be clear.
            EXPECT_EQ(static_cast<unsigned>(entry.status().permissions()) & 0077, 0u) << entry.path();
        }
    };
    auto run = transcribe(source, request("openai/whisper-large-v3"));
    ::umask(previous);
    ASSERT_TRUE(run.result.has_value());
    std::sort(seen.begin(), seen.end());
    // The owner record, the prepared audio and the private copy of the source.
    EXPECT_EQ(seen, (std::vector<std::string>{".owner", "talk-speech.m4a", "talk.mp4"}));
    // All of them are removed once the run ends.
    EXPECT_TRUE(scratchIsEmpty());
}

TEST_F(PipelineRunTest, AFullDiskKeepsTheTextAndSaysWhere)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "mounts a small tmpfs (root)";
    if (!enterPrivateMountNamespace())
        KESTROVA_ROOT_CASE_UNAVAILABLE("no private mount namespace");
    const fs::path folder = dir / "full";
    fs::create_directories(folder);
    // A 16 KiB tmpfs; the filler below takes 3 × 4096 = 12288 bytes of it.
    ASSERT_EQ(runCommand({"mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", folder.string()}).exitCode, 0);
    // Room for the write check's one byte, none for the transcript.
    runCommand({"dd", "if=/dev/zero", "of=" + (folder / "filler").string(), "bs=4096", "count=3"});
    const auto source = clip("talk.mp4", 2.0);
    // 64 KiB of text cannot fit in the space left.
    const std::string text(64 * 1024, 'x');
    service->script({sttAnswer(text)});

    auto run = transcribe(source, request("openai/whisper-large-v3"), TranscriptDestination::Folder{folder});
    ASSERT_FALSE(run.result.has_value());
    const auto* kept = std::get_if<CompletedTranscriptSaveFailure>(&run.result.error());
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->text, text);
    EXPECT_EQ(kept->cause, Code::writeFailed);
    // What the queue's row shows: the transcript's own failure, then that the disk is full, and which.
    const std::string full =
        "The transcript couldn\u2019t be saved. The disk is full: there is no space left in " + folder.string() + ".";
    EXPECT_EQ(kept->message, full);
    EXPECT_EQ(transcription::queueSaveFailure(*kept).cause.message, full);
    // Only the filler remains: no partial transcript is left in the full folder.
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"filler"});
    EXPECT_TRUE(scratchIsEmpty());
    // Unmounted by hand; a failed assert above returns before this line.
    runCommand({"umount", folder.string()});
}

// The transcript's folder is opened when the run starts. Someone who may write in the folder above
// it swaps it for a link to another folder of the user's while the audio is out: the run writes
// nowhere, says the folder is not available, and keeps the text for the user to save elsewhere.
TEST_F(PipelineRunTest, AFolderSwappedForALinkWhileTheAudioIsOutGetsNothing)
{
    const auto source = clip("talk.mp4", 1.0);
    const fs::path documents = dir / "documents";
    fs::create_directories(documents);
    writeFile(documents / "letter.txt", "the user's own");
    struct Case {
        const char* name;
        fs::path folder;
        TranscriptDestination::Resolution destination;
    };
    const fs::path chosen = dir / "team" / "transcripts";
    const Case cases[] = {
        {"a chosen folder", chosen, TranscriptDestination::Folder{chosen}},
        {"beside the video", sources, TranscriptDestination::SameFolder{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(c.folder);
        const auto before = folderEntries(c.folder);
        // Where the real folder is moved during the send, so it can be compared and restored
        // afterwards.
        const fs::path aside = c.folder.string() + "-aside";
        service->script({sttAnswer("hello there")});
        // During the upload, after the run has opened the folder, moves the folder aside and puts
        // a link to documents at its path.
        service->onSend = [&](std::size_t) {
            fs::rename(c.folder, aside);
            fs::create_directory_symlink(documents, c.folder);
        };
        auto run = transcribe(source, request("openai/whisper-large-v3"), c.destination);
        // Cleared so the later cases' sends and the restore below run without it.
        service->onSend = nullptr;

        ASSERT_FALSE(run.result.has_value());
        const auto* kept = std::get_if<CompletedTranscriptSaveFailure>(&run.result.error());
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->text, "hello there");
        EXPECT_EQ(kept->cause, Code::destinationUnavailable);
        EXPECT_EQ(transcription::queueSaveFailure(*kept).cause.message,
                  transcription::texts::kDestinationUnavailable);
        // The link's target gains nothing, and the moved-aside folder is unchanged.
        EXPECT_EQ(folderEntries(documents), std::vector<std::string>{"letter.txt"});
        EXPECT_EQ(folderEntries(aside), before);
        EXPECT_TRUE(scratchIsEmpty());
        // Removes the link and puts the real folder back for the next case.
        fs::remove(c.folder);
        fs::rename(aside, c.folder);
    }
}

// Counts reads, so a test sees whether the key was asked for.
class CountingKeyStore final : public openrouter::OpenRouterKeyStoring {
public:
    // Returns the given read on every call and counts the calls; save and deleteKey always return
    // false.
    explicit CountingKeyStore(openrouter::OpenRouterKeyRead answer) : m_answer(std::move(answer)) {}
    openrouter::OpenRouterKeyRead read() const override
    {
        ++reads;
        return m_answer;
    }
    bool save(const std::string&) override { return false; }
    bool deleteKey() override { return false; }
    mutable int reads = 0;

private:
    openrouter::OpenRouterKeyRead m_answer;
};

// The checks fail in this order: destination, then key, then consent, then the checks on the copy
// and the model. Each one is shown to come first by counting key reads and consent questions at
// the point it fails.
TEST_F(PipelineRunTest, ChecksFailInOrderBeforeAnythingIsUploaded)
{
    const auto source = clip("talk.mp4", 1.0);
    auto counting = std::make_shared<CountingKeyStore>(openrouter::OpenRouterKeyRead::present("test-key"));

    // An unavailable destination: before the key and before any consent.
    {
        TranscriptionControl control;
        // Built directly so it can use the counting key store; the client's retry is left at its
        // default.
        auto parts = std::make_shared<transcription::TranscriptionPipeline>(transcription::TranscriptionPipeline::Parts{
            .client = {.transport = service, .retry = {}},
            .catalog = std::make_shared<openrouter::OpenRouterCatalog>(openrouter::OpenRouterClient{.transport = service},
                                                                        *preferences),
            .keyStore = counting,
            .backend = std::make_shared<const transcription::EngineTranscriptionBackend>(helperTools()),
            .consentGate = [&](std::optional<TranscriptionRoute> route) {
                gateAsked.push_back(route);
                return consentAnswer;
            },
            .scratchRoot = scratch});
        auto result = parts->transcribe(source, request("openai/whisper-large-v3"), TranscriptDestination::Unavailable{},
                                        control, std::nullopt, {});
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(std::get<TranscriptionError>(result.error()), Code::destinationUnavailable);
        // The key was never read.
        EXPECT_EQ(counting->reads, 0);
        EXPECT_TRUE(gateAsked.empty());

        // A missing key: before any consent.
        auto absent = std::make_shared<CountingKeyStore>(openrouter::OpenRouterKeyRead::absent());
        auto noKey = std::make_shared<transcription::TranscriptionPipeline>(transcription::TranscriptionPipeline::Parts{
            .client = {.transport = service, .retry = {}},
            .catalog = std::make_shared<openrouter::OpenRouterCatalog>(openrouter::OpenRouterClient{.transport = service},
                                                                        *preferences),
            .keyStore = absent,
            .backend = std::make_shared<const transcription::EngineTranscriptionBackend>(helperTools()),
            .consentGate = [&](std::optional<TranscriptionRoute> route) {
                gateAsked.push_back(route);
                return consentAnswer;
            },
            .scratchRoot = scratch});
        result = noKey->transcribe(source, request("openai/whisper-large-v3"), TranscriptDestination::SameFolder{},
                                   control, std::nullopt, {});
        EXPECT_EQ(std::get<TranscriptionError>(result.error()), Code::keyMissing);
        // The key was read once and found absent, and consent was still not asked.
        EXPECT_EQ(absent->reads, 1);
        EXPECT_TRUE(gateAsked.empty());
    }

    // A refused consent stops the run before the catalog is asked.
    consentAnswer = transcription::TranscriptionConsent::denied(transcription::TranscriptionConsentKind::audioUpload);
    auto refused = transcribe(source, request("openai/whisper-large-v3"));
    EXPECT_EQ(std::get<TranscriptionError>(refused.result.error()),
              TranscriptionError::consentDenied(transcription::TranscriptionConsentKind::audioUpload));
    consentAnswer = transcription::TranscriptionConsent::granted();
    // Cleared so the next run's questions are checked on their own.
    gateAsked.clear();

    // A video above 100 MiB fails at the copy, before the trim check and the probe.
    const auto big = sources / "big.mov";
    // 150,000,000 bytes is above 100 MiB (104,857,600); the file is one byte followed by zeros,
    // not a real video.
    std::ofstream(big).put('x');
    ASSERT_EQ(::truncate(big.c_str(), 150'000'000), 0);
    auto trimmed = request("google/gemini-video");
    // A trim start that would need checking against the video; the size check fails first.
    trimmed.trim.start = "0:10";
    auto oversize = transcribe(big, trimmed);
    EXPECT_EQ(std::get<TranscriptionError>(oversize.result.error()), Code::oversizeVideo);
    // The fresh pipeline asked with no route and then for the video route, and the run failed
    // after consent.
    EXPECT_EQ(gateAsked, (std::vector<std::optional<TranscriptionRoute>>{std::nullopt, TranscriptionRoute::videoChat}));

    // A model that cannot transcribe, and a source without sound.
    EXPECT_EQ(std::get<TranscriptionError>(transcribe(source, request("acme/painter")).result.error()),
              Code::unsupportedModel);
    const auto silent = sources / "silent.mp4";
    // Video only, with no audio stream.
    runFFmpeg({"-f", "lavfi", "-i", "color=c=gray:size=16x16:rate=5:duration=1", "-c:v", "mpeg4", silent.string()});
    EXPECT_EQ(std::get<TranscriptionError>(transcribe(silent, request("openai/whisper-large-v3")).result.error()),
              Code::noAudioTrack);

    // None of the refused runs reached the service or left files.
    EXPECT_TRUE(service->requests().empty());
    EXPECT_TRUE(written().empty());
    EXPECT_TRUE(scratchIsEmpty());
}

TEST_F(PipelineRunTest, TheVideoRouteSendsTheWholeCopyOnce)
{
    const auto source = clip("talk.mp4", 1.0);
    // The first attempt gets a 503 and is retried.
    service->script({status(503), chatAnswer("Seen and heard.")});
    auto run = transcribe(source, request("google/gemini-video"));
    ASSERT_TRUE(run.result.has_value());
    const auto requests = service->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/api/v1/chat/completions");
    const auto body = nlohmann::json::parse(*requests[1].body);
    const std::string url = body["messages"][0]["content"].back()["video_url"]["url"];
    EXPECT_EQ(url.rfind("data:video/mp4;base64,", 0), 0u);
    // With the 22-character data URL prefix stripped, the base64 decodes to exactly the source's
    // size.
    EXPECT_EQ(presets::decodeBase64(url.substr(22))->size(), fs::file_size(source));
    EXPECT_EQ(run.accounting.size(), 2u); // both attempts, no estimate
    EXPECT_TRUE(scratchIsEmpty());
}

TEST_F(PipelineRunTest, ConsentIsAskedOncePerRouteAndPipeline)
{
    const auto source = clip("talk.mp4", 1.0);
    service->script({sttAnswer("One."), sttAnswer("Two.")});
    auto pipeline = makePipeline();
    TranscriptionControl control;
    for (int i = 0; i < 2; ++i) {
        auto result = pipeline->transcribe(source, request("openai/whisper-large-v3"),
                                           TranscriptDestination::SameFolder{}, control, std::nullopt, {});
        ASSERT_TRUE(result.has_value());
    }
    EXPECT_EQ(gateAsked, (std::vector<std::optional<TranscriptionRoute>>{std::nullopt, TranscriptionRoute::stt}));
    auto names = written();
    std::sort(names.begin(), names.end());
    // The second transcript does not replace the first; it is named with a -2 suffix.
    EXPECT_EQ(names, (std::vector<std::string>{"talk.transcript-2.txt", "talk.transcript.txt"}));
}

} // namespace
} // namespace kestrova::test
