// A pipeline over an in-process stand-in for the service, real ffmpeg and a real preferences
// file holding a catalog of one model per route and family: requests are answered from a
// script and kept, with each request's audio decoded and probed on demand.
#pragma once

#include "Kestrova/transcription_core/openrouter/catalog_snapshot.h"
#include "Kestrova/transcription_core/openrouter/in_memory_openrouter_key_store.h"
#include "Kestrova/transcription/pipeline/transcription_pipeline.h"
#include "presets_model/preference_value.h"
#include "tests/support/child_process_test.h"
#include "tests/support/helper_tools.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace kestrova::test {

using openrouter::OpenRouterRequest;
using openrouter::OpenRouterResponse;
using transcription::TranscriptionError;

// Answers in script order; a request past the end gets a 599.
class ScriptedService final : public openrouter::OpenRouterTransport {
public:
    using Outcome = std::expected<OpenRouterResponse, TranscriptionError>;

    // Provides the in-process service and the fixture that pipeline tests build on.
    // ScriptedService stands in for the transport: script() replaces any queued answers, each send
    // records its request and returns the next answer in order, and onSend lets a test act at the
    // moment of a send. PipelineTest stores a seven-model catalog in a real preferences file, and
    // makePipeline wires the scripted service, an in-memory key, the ffmpeg-based backend and a
    // recording consent gate into a pipeline. decodeSentAudio writes a request's base64 audio to
    // disk and probes it, so tests can check the codec, rate, channels and length of what was
    // sent.
    void script(std::vector<Outcome> outcomes)
    {
        std::lock_guard lock(m_mutex);
        m_script.assign(outcomes.begin(), outcomes.end());
    }
    // Records the request first, so even a request answered by the fallback is counted. onSend
    // runs while the lock is held, so it must not call requests() or script(). The cancel token is
    // not read, so a send always returns its scripted answer.
    Outcome send(const OpenRouterRequest& request, const base::CancelToken&) const override
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        if (onSend)
            onSend(m_requests.size());
        if (m_script.empty())
            return OpenRouterResponse{599, "script ran out", std::nullopt, std::nullopt};
        auto next = m_script.front();
        m_script.pop_front();
        return next;
    }
    // Returns a copy taken under the lock, so sends that arrive later do not change it.
    std::vector<OpenRouterRequest> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // Called with the number of requests so far, inside the send.
    std::function<void(std::size_t)> onSend;

private:
    // Mutable because send() is const in the transport interface; the one mutex guards both the
    // script and the log.
    mutable std::mutex m_mutex;
    mutable std::deque<Outcome> m_script;
    mutable std::vector<OpenRouterRequest> m_requests;
};

// A 200 speech-to-text answer: the text plus usage of one second.
inline OpenRouterResponse sttAnswer(const std::string& text)
{
    return {200, nlohmann::json{{"text", text}, {"usage", {{"seconds", 1}}}}.dump(), std::nullopt, std::nullopt};
}
// A 200 chat answer with the text as the first choice's message content.
inline OpenRouterResponse chatAnswer(const std::string& text)
{
    return {200, nlohmann::json{{"choices", {{{"message", {{"content", text}}}}}}}.dump(), std::nullopt, std::nullopt};
}
// An error status with an empty JSON object as the body, used for 429, 401 and 503 in the tests.
inline OpenRouterResponse status(int code)
{
    return {code, "{}", std::nullopt, std::nullopt};
}

// The audio a request carried, as a file next to `folder`, and what ffprobe says of it.
struct SentAudio {
    std::string format;   // the body's format name
    std::string codec;    // ffprobe's codec_name
    int sampleRate = 0;
    int channels = 0;
    // In seconds, from ffprobe's format section.
    double duration = 0;
};

// Finds the audio in one of two places. Speech-to-text bodies carry input_audio at the top, while
// chat bodies carry it as the last content part of the first message. The decoded bytes are
// written as sent-n.format in folder, with n keeping files from different requests apart, and only
// the first stream is read. ffprobe's JSON gives sample rate and duration as strings, hence stoi
// and stod.
inline SentAudio decodeSentAudio(const OpenRouterRequest& request, const std::filesystem::path& folder, int n)
{
    const auto body = nlohmann::json::parse(request.body.value_or("{}"));
    nlohmann::json audio;
    if (body.contains("input_audio"))
        audio = body["input_audio"];
    else
        audio = body["messages"][0]["content"].back()["input_audio"];
    SentAudio sent;
    sent.format = audio["format"].get<std::string>();
    auto bytes = presets::decodeBase64(audio["data"].get<std::string>());
    // Uses EXPECT because gtest's ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(bytes.has_value());
    const auto file = folder / ("sent-" + std::to_string(n) + "." + sent.format);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                                 static_cast<std::streamsize>(bytes->size()));
    const auto probe = runCommand({(helpersDir() / "ffprobe").string(), "-v", "error", "-show_entries",
                                   "stream=codec_name,sample_rate,channels:format=duration", "-of", "json",
                                   file.string()});
    const auto info = nlohmann::json::parse(probe.output);
    const auto& stream = info["streams"][0];
    sent.codec = stream["codec_name"].get<std::string>();
    sent.sampleRate = std::stoi(stream["sample_rate"].get<std::string>());
    sent.channels = stream["channels"].get<int>();
    sent.duration = std::stod(info["format"]["duration"].get<std::string>());
    return sent;
}

// Builds a catalog entry from only an id, its modalities and a prompt price.
inline openrouter::CatalogEntry catalogModel(const std::string& id, std::vector<std::string> input,
                                             std::vector<std::string> output)
{
    openrouter::CatalogEntry entry;
    entry.id = id;
    entry.inputModalities = std::move(input);
    entry.outputModalities = std::move(output);
    entry.pricing = {{"prompt", "0.0001"}};
    return entry;
}

// Lists four speech-to-text models, one audio chat model, one video chat model, and one image
// model that produces only images, which is used for the unsupported-model check.
inline openrouter::CatalogSnapshot testCatalog()
{
    openrouter::CatalogSnapshot snapshot;
    snapshot.fetchedAt = openrouter::CatalogDate::now();
    for (const char* id : {"openai/whisper-large-v3", "microsoft/mai-transcribe-1.5", "microsoft/mai-transcribe-2",
                           "meta/muse-voice-transcribe-1.0"})
        snapshot.entries.push_back(catalogModel(id, {"audio"}, {"transcription"}));
    snapshot.entries.push_back(catalogModel("google/gemini-audio", {"text", "audio"}, {"text"}));
    snapshot.entries.push_back(catalogModel("google/gemini-video", {"text", "video"}, {"text"}));
    snapshot.entries.push_back(catalogModel("acme/painter", {"text"}, {"image"}));
    return snapshot;
}

class PipelineTest : public ChildProcessTest {
protected:
    using Pipeline = transcription::TranscriptionPipeline;

    void SetUp() override
    {
        std::filesystem::create_directories(scratch);
        std::filesystem::create_directories(sources);
        std::filesystem::create_directories(sent);
        // Stores the catalog before any pipeline exists, so every pipeline built in the test reads
        // it from preferences.
        ASSERT_TRUE(openrouter::storeCatalogSnapshot(*preferences, testCatalog()));
    }

    std::shared_ptr<Pipeline> makePipeline()
    {
        // Reads the service member when called, so a test that replaces service before calling
        // this gets the new one. The sleeper returns at once and jitter is zero, so retries cost
        // no time.
        openrouter::OpenRouterClient client{.transport = service,
                                            .retry = {3, 1.0, 20.0, 60.0},
                                            .sleeper = [](double, const base::CancelToken&) { return true; },
                                            .jitter = [](double) { return 0.0; }};
        return std::make_shared<Pipeline>(Pipeline::Parts{
            .client = client,
            .catalog = std::make_shared<openrouter::OpenRouterCatalog>(client, *preferences),
            .keyStore = keyStore,
            .backend = std::make_shared<const transcription::EngineTranscriptionBackend>(helperTools()),
            .consentGate = [this](std::optional<transcription::TranscriptionRoute> route) {
                std::lock_guard lock(m_gateMutex);
                gateAsked.push_back(route);
                return consentAnswer;
            },
            .scratchRoot = scratch});
    }

    // A clip with a tone and a tiny picture.
    std::filesystem::path clip(const std::string& name, double seconds)
    {
        // Makes a 300 Hz tone at 22050 Hz, encoded as AAC at 32k, with a 16x16 gray picture at one
        // frame per second, cut to the shorter stream. Tests expect uploads at 16000 Hz mono, so
        // the audio is always resampled.
        const auto path = sources / name;
        const std::string d = std::to_string(seconds);
        runFFmpeg({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=22050:duration=" + d, "-f", "lavfi", "-i",
                   "color=c=gray:size=16x16:rate=1:duration=" + d, "-c:a", "aac", "-b:a", "32k", "-c:v", "mpeg4",
                   "-shortest", path.string()});
        return path;
    }

    bool scratchIsEmpty() const { return std::filesystem::is_empty(scratch); }

    TempDir dir;
    std::filesystem::path scratch = dir / "scratch";
    std::filesystem::path sources = dir / "sources";
    std::filesystem::path sent = dir / "sent";
    std::shared_ptr<presets::Preferences> preferences =
        std::make_shared<presets::Preferences>(dir / "preferences.json");
    // Some tests replace this per case; makePipeline uses whichever one is current.
    std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>();
    // A readable key, test-key, which tests expect to find in each request.
    std::shared_ptr<openrouter::InMemoryOpenRouterKeyStore> keyStore =
        std::make_shared<openrouter::InMemoryOpenRouterKeyStore>(
            openrouter::InMemoryOpenRouterKeyStore::Options{.value = "test-key", .readable = true});
    // Granted by default; a test sets it to denied to stop runs at the consent gate.
    transcription::TranscriptionConsent consentAnswer = transcription::TranscriptionConsent::granted();
    std::mutex m_gateMutex;
    std::vector<std::optional<transcription::TranscriptionRoute>> gateAsked;
};

} // namespace kestrova::test
