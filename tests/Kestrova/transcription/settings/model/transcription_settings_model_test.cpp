// The settings model over a real preferences file, an in-memory key store and, where requests
// go out, real HTTPS to the local stand-in of the service: the key check and its stale answers,
// the catalog refresh, the parameter lookup, model additions, the model line and diagnostics.
#include "Kestrova/transcription/settings/transcription_settings_model.h"

#include "Kestrova/transcription_core/openrouter/in_memory_openrouter_key_store.h"
#include "Kestrova/transcription_core/openrouter/url_session_openrouter_transport.h"
#include "Kestrova/transcription/settings/transcription_settings_store.h"
#include "Kestrova/transcription/settings/upload_consent.h"
#include "presets_model/preferences.h"
#include "tests/Kestrova/transcription_core/openrouter/fake_service/fake_openrouter_service.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace kestrova::transcription {
namespace {

using nlohmann::json;
using openrouter::CatalogEntry;
using openrouter::CatalogSnapshot;
using test::FakeOpenRouterService;

// The model that the default roster makes active, as the expectations after restoreDefaultRoster
// and fallback show.
constexpr std::string_view kDefaultModel = "microsoft/mai-transcribe-2";
// The text the model publishes when the key check gets a 401 answer.
const std::string kUnauthorizedText = "The OpenRouter API key was rejected. Check it in Settings ▸ Transcription.";

// A catalog entry with audio in and transcription out. The diagnostics test reports such a model
// on the "stt" route, and its prompt price of 0.36 shows in the model line as "$0.36 per hour of
// audio".
CatalogEntry sttEntry(std::string id)
{
    return {.id = std::move(id), .inputModalities = {"audio"}, .outputModalities = {"transcription"},
            .pricing = {{"prompt", "0.36"}}};
}

// A catalog entry with text and audio in and text out. With only this kind in the catalog, no
// model of the default roster becomes usable.
CatalogEntry chatEntry(std::string id)
{
    return {.id = std::move(id), .inputModalities = {"text", "audio"}, .outputModalities = {"text"},
            .pricing = {{"prompt", "0.000002"}, {"completion", "0.000008"}}};
}

// One scripted answer for the fake service. The delay key is left out when delay is zero, so the
// service answers at once.
json reply(std::string body, int status = 200, double delay = 0)
{
    json r{{"status", status}, {"body", std::move(body)}};
    if (delay > 0)
        r["delay"] = delay;
    return r;
}

// An endpoints document with a single endpoint. Its supported_parameters holds "language" only
// when language is true, which is what activeModelAcceptsLanguage ends up reporting.
std::string endpointsBody(std::string_view id, bool language)
{
    return json{{"data",
                 {{"id", id},
                  {"architecture", {{"input_modalities", {"audio"}}, {"output_modalities", {"transcription"}}}},
                  {"endpoints", json::array({{{"supported_parameters", language ? json{"language"} : json::array()}}})}}}}
        .dump();
}

class TranscriptionSettingsModelTest : public ::testing::Test {
protected:
    // A model whose requests go to `service`, or to a closed local port without one.
    void makeModel(const FakeOpenRouterService* service, openrouter::InMemoryOpenRouterKeyStore::Options key = {})
    {
        // Each call makes a new key store, so cases run in a loop never see the previous case's
        // key.
        m_keyStore = std::make_shared<openrouter::InMemoryOpenRouterKeyStore>(std::move(key));
        // With no service, the CA file is a path in the temp dir that is never written, and the
        // connection goes to port 1. Every request then fails, which drives the offline messages.
        openrouter::OpenRouterClient client{
            std::make_shared<openrouter::URLSessionOpenRouterTransport>(
                service ? service->baseURL() : std::string("https://") + std::string(FakeOpenRouterService::kHost),
                openrouter::URLSessionOpenRouterTransport::TestRoute{
                    service ? service->caFile() : m_dir / "no-ca.pem",
                    service ? service->connectTo() : std::string("127.0.0.1:1")}),
            {}};
        // A single attempt makes a failed or rejected request answer once, with no retries. This
        // keeps request counts exact and offline tests quick.
        client.retry.maxAttempts = 1;
        // defaults points at m_preferences, so the model reads the same catalog snapshot, roster
        // and options that the test writes there.
        m_model = std::make_unique<TranscriptionSettingsModel>(TranscriptionSettingsModel::Services{
            .keyStore = m_keyStore, .client = client, .catalog = nullptr, .defaults = &m_preferences, .executor = &m_executor});
    }

    // Stores a snapshot dated ageSeconds in the past. The default of 60 counts as fresh in
    // FreshStoredCatalogAnswersWithoutAModelListRequest, while 2 * 86400 (two days) leads to a
    // refresh attempt when an unlisted model is added.
    void storeCatalog(std::vector<CatalogEntry> entries, double ageSeconds = 60)
    {
        auto now = openrouter::CatalogDate::now();
        // Backdating the snapshot's own time is how the age is made; nothing else in the snapshot
        // records it.
        now.secondsSinceReferenceDate -= ageSeconds;
        ASSERT_TRUE(openrouter::storeCatalogSnapshot(m_preferences, CatalogSnapshot{now, std::move(entries)}));
    }

    // Runs the event loop until every thread the model started has come back.
    void waitIdle()
    {
        // processEvents lets completions posted back to the main thread run, and only then does
        // workInFlight drop. Without it the count would stay above zero until waitUntil gives up.
        ASSERT_TRUE(test::waitUntil([this] {
            QCoreApplication::processEvents();
            return m_model->workInFlight() == 0;
        }));
    }

    // Counts logged requests whose "path" equals path exactly, so an endpoints path under
    // /api/v1/models is not counted as a model-list request.
    static std::size_t countRequests(const FakeOpenRouterService& service, std::string_view path)
    {
        std::size_t count = 0;
        for (const auto& request : service.requests())
            count += request["path"] == path ? 1 : 0;
        return count;
    }

    // Declaration order matters. m_dir comes first because the preferences path lies in it, and
    // m_model comes last, so it is destroyed before the executor and preferences it points at.
    test::TempDir m_dir;
    presets::Preferences m_preferences{m_dir / "preferences.json"};
    app::QtMainExecutor m_executor;
    std::shared_ptr<openrouter::InMemoryOpenRouterKeyStore> m_keyStore;
    std::unique_ptr<TranscriptionSettingsModel> m_model;
};

TEST_F(TranscriptionSettingsModelTest, KeyCheckPublishesTheServiceAnswer)
{
    struct Case {
        const char* name;
        json answer;
        std::string expected;
    } cases[] = {
        {"accepted", reply(R"({"data":{"label":"main"}})"), "The key works."},
        {"rejected", reply(R"({"error":{"message":"no"}})", 401), kUnauthorizedText},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh fake service that answers GET /api/v1/key with that case's single
        // reply.
        FakeOpenRouterService service(json{{"routes", {{"GET /api/v1/key", {c.answer}}}}});
        ASSERT_TRUE(service.ready()) << service.output();
        makeModel(&service, {.value = "sk-or-test"});
        m_model->verifyKey();
        // verifyingKey is already true before the event loop runs, so the flag is set inside
        // verifyKey itself.
        EXPECT_TRUE(m_model->verifyingKey()) << c.name;
        waitIdle();
        EXPECT_EQ(m_model->verifyResult(), c.expected) << c.name << service.output();
        EXPECT_FALSE(m_model->verifyingKey()) << c.name;
        // A rejected key still counts as present: presence comes from the store, not from the
        // service's answer.
        EXPECT_EQ(m_model->keyPresence(), TranscriptionKeyPresence::present) << c.name;
        const auto requests = service.requests();
        ASSERT_EQ(requests.size(), 1u) << c.name;
        // Exactly one request was sent, and it carried the stored key as a Bearer token.
        EXPECT_EQ(requests[0]["authorization"], "Bearer sk-or-test") << c.name;
    }
}

TEST_F(TranscriptionSettingsModelTest, OfflineKeyCheckSaysTheServiceCannotBeReached)
{
    makeModel(nullptr, {.value = "sk-or-test"});
    m_model->verifyKey();
    waitIdle();
    // Without a reachable service, the key check ends with the connection message rather than an
    // accepted or rejected answer.
    EXPECT_EQ(m_model->verifyResult(), "Couldn’t reach the transcription service. Check the internet connection.");
    EXPECT_FALSE(m_model->verifyingKey());
}

TEST_F(TranscriptionSettingsModelTest, SavingDuringASlowKeyCheckDropsItsAnswerAtOnce)
{
    // The 1.5 delay keeps the old key's check in flight long enough for the save to land in the
    // middle of it.
    FakeOpenRouterService service(json{{"routes", {{"GET /api/v1/key", {reply(R"({"error":{}})", 401, 1.5)}}}}});
    ASSERT_TRUE(service.ready()) << service.output();
    makeModel(&service, {.value = "sk-or-old"});
    m_model->verifyKey();
    // Waits until the check has reached the service, so the save really races an outstanding
    // request.
    ASSERT_TRUE(test::waitUntil([&] { return !service.requests().empty(); })) << service.output();

    bool saved = false;
    // saveKey returns true at once for a key that isn't blank, and it trims the surrounding
    // blanks: "  sk-or-new\n" is stored as "sk-or-new". The callback reports whether the store
    // succeeded.
    ASSERT_TRUE(m_model->saveKey("  sk-or-new\n", [&](bool ok) { saved = ok; }));
    EXPECT_FALSE(m_model->verifyingKey()); // at once, before either answer
    waitIdle();
    EXPECT_TRUE(saved);
    EXPECT_EQ(m_keyStore->read().key(), "sk-or-new");
    // The rejected old key's answer came after the save and changed nothing.
    EXPECT_EQ(m_model->verifyResult(), std::nullopt);
    EXPECT_FALSE(m_model->verifyingKey());
    EXPECT_EQ(m_model->keyPresence(), TranscriptionKeyPresence::present);
}

TEST_F(TranscriptionSettingsModelTest, BlankKeyIsNotSaved)
{
    makeModel(nullptr, {.value = "sk-or-kept"});
    m_model->verifyKey();
    waitIdle();
    const auto before = m_model->verifyResult();
    // For an all-blank key, saveKey returns false and starts no work. The stored key and the last
    // check's result both stay as they were.
    EXPECT_FALSE(m_model->saveKey(" \n\t "));
    EXPECT_EQ(m_model->workInFlight(), 0);
    EXPECT_EQ(m_keyStore->read().key(), "sk-or-kept");
    EXPECT_EQ(m_model->verifyResult(), before);
}

TEST_F(TranscriptionSettingsModelTest, KeyCheckWithoutAReadableKeySendsNothing)
{
    // No routes are scripted, so any request reaching the service would show in requests() at the
    // end.
    FakeOpenRouterService service(json{{"routes", json::object()}});
    ASSERT_TRUE(service.ready()) << service.output();
    struct Case {
        const char* name;
        openrouter::InMemoryOpenRouterKeyStore::Options key;
        TranscriptionKeyPresence presence;
    } cases[] = {
        {"no key", {}, TranscriptionKeyPresence::absent},
        {"unreadable keyring", {.value = "sk-or-x", .readable = false}, TranscriptionKeyPresence::unreadable},
    };
    for (const auto& c : cases) {
        makeModel(&service, c.key);
        m_model->verifyKey();
        waitIdle();
        EXPECT_EQ(m_model->keyPresence(), c.presence) << c.name;
        EXPECT_EQ(m_model->verifyResult(), "No key is saved yet.") << c.name;
        EXPECT_FALSE(m_model->verifyingKey()) << c.name;
    }
    // The one service is shared by both cases, so this single check covers both.
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(TranscriptionSettingsModelTest, FreshStoredCatalogAnswersWithoutAModelListRequest)
{
    FakeOpenRouterService service(json{
        {"routes", {{"GET /api/v1/models/microsoft/mai-transcribe-2/endpoints", {reply(endpointsBody(kDefaultModel, true))}}}}});
    ASSERT_TRUE(service.ready()) << service.output();
    storeCatalog({sttEntry(std::string(kDefaultModel))});
    makeModel(&service);
    // With false and a catalog only 60 seconds old, the model list is not fetched again.
    // metadataOperations is 1 right after the call, which shows that work starts synchronously.
    m_model->refreshCatalog(false);
    EXPECT_EQ(m_model->metadataOperations(), 1);
    waitIdle();
    EXPECT_EQ(m_model->metadataOperations(), 0);
    // A refresh that needed no fetch leaves catalogResult empty.
    EXPECT_EQ(m_model->catalogResult(), std::nullopt);
    EXPECT_EQ(countRequests(service, "/api/v1/models"), 0u) << service.output();
    // The refresh went on to the parameter lookup of the active speech model.
    EXPECT_EQ(m_model->activeModelAcceptsLanguage(), true);
}

TEST_F(TranscriptionSettingsModelTest, FailedRefreshKeepsTheCatalogAndSaysWhy)
{
    storeCatalog({sttEntry(std::string(kDefaultModel))});
    makeModel(nullptr);
    const auto before = m_model->catalog();
    // With true, the refresh is attempted even though the stored catalog is fresh. Here it fails
    // offline, the stored catalog and active model stay as they were, and the reason is published.
    m_model->refreshCatalog(true);
    waitIdle();
    EXPECT_EQ(m_model->catalog(), before);
    EXPECT_EQ(m_model->activeResolution(), (ActiveModelResolution{ActiveModelResolution::Active{std::string(kDefaultModel)}}));
    EXPECT_EQ(m_model->catalogResult(), "Couldn’t reach the transcription service. Check the internet connection.");
    EXPECT_EQ(m_model->metadataOperations(), 0);
}

TEST_F(TranscriptionSettingsModelTest, TwoParameterLookupsSendOneRequest)
{
    FakeOpenRouterService service(json{
        {"routes", {{"GET /api/v1/models/microsoft/mai-transcribe-2/endpoints", {reply(endpointsBody(kDefaultModel, false))}}}}});
    ASSERT_TRUE(service.ready()) << service.output();
    storeCatalog({sttEntry(std::string(kDefaultModel))});
    makeModel(&service);
    // Only one endpoints request reaches the service: the second call comes while the first is
    // still running, and the third comes after the answer is known.
    m_model->lookUpModelParameters();
    m_model->lookUpModelParameters(); // while the first runs
    waitIdle();
    m_model->lookUpModelParameters(); // once it is known
    waitIdle();
    EXPECT_EQ(m_model->activeModelAcceptsLanguage(), false);
    EXPECT_EQ(service.requests().size(), 1u) << service.output();
}

TEST_F(TranscriptionSettingsModelTest, AnotherModelChosenMidLookupIgnoresTheLateAnswer)
{
    FakeOpenRouterService service(json{
        {"routes",
         {{"GET /api/v1/models/microsoft/mai-transcribe-2/endpoints", {reply(endpointsBody(kDefaultModel, true), 200, 1.0)}}}}});
    ASSERT_TRUE(service.ready()) << service.output();
    storeCatalog({sttEntry(std::string(kDefaultModel)), sttEntry("acme/listen-2")});
    // The default entry keeps its default fields. acme/listen-2 is added as an enabled user model
    // so that it can become active.
    saveTranscriptionRoster({{.id = std::string(kDefaultModel)},
                             {.id = "acme/listen-2", .enabled = true, .origin = TranscriptionRosterOrigin::userAdded}},
                            m_preferences);
    makeModel(&service);
    m_model->lookUpModelParameters();
    ASSERT_TRUE(test::waitUntil([&] { return !service.requests().empty(); }));
    // The blanks around the ID are ignored: the model resolves as "acme/listen-2".
    m_model->selectModel(" acme/listen-2\n");
    waitIdle();
    EXPECT_EQ(m_model->activeResolution(), (ActiveModelResolution{ActiveModelResolution::Active{"acme/listen-2"}}));
    // The late answer belonged to the previous model, so nothing is known yet about the new
    // model's parameters.
    EXPECT_EQ(m_model->activeModelAcceptsLanguage(), std::nullopt);
}

TEST_F(TranscriptionSettingsModelTest, AddingModelsByIdentifier)
{
    FakeOpenRouterService service(
        json{{"routes", {{"GET /api/v1/models/acme/nothing-here/endpoints", {reply(R"({"error":{}})", 404)}}}}});
    ASSERT_TRUE(service.ready()) << service.output();
    storeCatalog({sttEntry(std::string(kDefaultModel)), chatEntry("openai/gpt-audio")});
    makeModel(&service);
    // The seeded count comes from defaultTranscriptionRoster, so the test holds whatever the
    // default roster's length is.
    const auto seeded = defaultTranscriptionRoster().size();
    ASSERT_EQ(m_model->roster().size(), seeded);

    // gpt-audio is listed in the fresh catalog, so it is added with no request and goes to the end
    // of the roster.
    m_model->addModel("openai/gpt-audio");
    EXPECT_EQ(m_model->metadataOperations(), 1);
    waitIdle();
    EXPECT_EQ(m_model->addRejection(), std::nullopt);
    ASSERT_EQ(m_model->roster().size(), seeded + 1);
    EXPECT_EQ(m_model->roster().back().id, "openai/gpt-audio");
    EXPECT_TRUE(service.requests().empty()); // the fresh catalog lists it

    // The duplicate check ignores case and the surrounding blanks, so this matches the entry just
    // added.
    m_model->addModel("  OpenAI/GPT-Audio\n");
    waitIdle();
    EXPECT_EQ(m_model->addRejection(), "That model is already in the list.");

    // Blank input starts no work and leaves the previous rejection text in place.
    m_model->addModel(" \n");
    EXPECT_EQ(m_model->workInFlight(), 0);
    EXPECT_EQ(m_model->addRejection(), "That model is already in the list.");

    // An ID missing from a fresh catalog is checked against its endpoints. The 404 turns into the
    // "doesn't list" rejection, and the roster keeps its size.
    m_model->addModel("acme/nothing-here");
    waitIdle();
    EXPECT_EQ(m_model->addRejection(), "OpenRouter doesn’t list a model with that ID. Use the exact “author/model” ID "
                                       "from https://openrouter.ai/models.");
    EXPECT_EQ(m_model->roster().size(), seeded + 1);
    EXPECT_EQ(m_model->metadataOperations(), 0);

    // Restoring clears the rejection synchronously and makes the default model active again.
    m_model->restoreDefaultRoster();
    EXPECT_EQ(m_model->addRejection(), std::nullopt);
    EXPECT_EQ(m_model->roster(), defaultTranscriptionRoster());
    EXPECT_EQ(m_model->activeResolution(), (ActiveModelResolution{ActiveModelResolution::Active{std::string(kDefaultModel)}}));
}

TEST_F(TranscriptionSettingsModelTest, AddingOfflineCannotVerifyAModelTheCatalogLacks)
{
    // The catalog is two days old and nothing is reachable, so an ID the catalog lacks can't be
    // confirmed either way, and the roster stays at its default.
    storeCatalog({sttEntry(std::string(kDefaultModel))}, 2 * 86400);
    makeModel(nullptr);
    m_model->addModel("acme/listen-2");
    waitIdle();
    EXPECT_EQ(m_model->addRejection(),
              "The model list couldn’t be checked, so this ID can’t be verified yet. Refresh the list and try again.");
    EXPECT_EQ(m_model->roster(), defaultTranscriptionRoster());
    EXPECT_EQ(m_model->metadataOperations(), 0);
}

TEST_F(TranscriptionSettingsModelTest, ModelLineAndRunSummary)
{
    makeModel(nullptr);
    // Without a catalog no model has a route, so none is usable.
    EXPECT_EQ(m_model->modelLine(), "No transcription model is available. Enable one in Settings ▸ Transcription.");
    // runSummaryText joins modelLine and a second part with ". ". Both parts are the unavailable
    // sentence here, so its own final period is followed by the joining one.
    EXPECT_EQ(m_model->runSummaryText(),
              "No transcription model is available. Enable one in Settings ▸ Transcription.. No transcription model is "
              "available. Enable one in Settings ▸ Transcription.");

    storeCatalog({chatEntry("openai/gpt-audio")});
    m_model->reload();
    EXPECT_EQ(m_model->activeResolution(), ActiveModelResolution{}); // a catalog, still no usable roster model
    EXPECT_EQ(m_model->modelLine(), "No transcription model is available. Enable one in Settings ▸ Transcription.");

    // A catalog holding the default stt model, together with stored options, makes the default
    // active with those options.
    storeCatalog({sttEntry(std::string(kDefaultModel))});
    saveTranscriptionOptions({.format = TranscriptFormat::srt, .speakers = true, .vocabulary = "Ada"}, m_preferences);
    m_model->reload();
    const std::string line = m_model->modelLine();
    // The line ends in a fetch time that changes from run to run, so only its start is compared.
    EXPECT_TRUE(line.starts_with("microsoft/mai-transcribe-2 · $0.36 per hour of audio · fetched ")) << line;
    // The summary's second part reads the display name, its author, the format, the speaker
    // setting and the term count: "Ada" is one term.
    EXPECT_EQ(m_model->runSummaryText(),
              line + ". MAI-Transcribe 2 · Microsoft · SRT subtitles · Speaker labels on · 1 saved term");
    EXPECT_EQ(m_model->effectiveOptions().format, TranscriptFormat::srt);
}

TEST_F(TranscriptionSettingsModelTest, EffectiveOptionsOnlyForTheActiveTimedModel)
{
    saveTranscriptionOptions({.format = TranscriptFormat::vtt, .speakers = true, .vocabulary = "Ada"}, m_preferences);
    storeCatalog({sttEntry("Microsoft/MAI-Transcribe-2")});
    saveTranscriptionRoster({{.id = "Microsoft/MAI-Transcribe-2"}}, m_preferences);
    makeModel(nullptr);
    // The roster and catalog both use the mixed-case ID, so it resolves as Active, not as a
    // fallback, and the stored vtt format applies.
    EXPECT_EQ(m_model->activeResolution(), (ActiveModelResolution{ActiveModelResolution::Active{"Microsoft/MAI-Transcribe-2"}}));
    EXPECT_EQ(m_model->effectiveOptions().format, TranscriptFormat::vtt);

    // Preferring a model that is gone falls back to the timed model: plain defaults then.
    m_model->selectModel("acme/gone");
    ASSERT_TRUE(std::holds_alternative<ActiveModelResolution::FellBack>(m_model->activeResolution().value));
    EXPECT_EQ(m_model->effectiveOptions(), TranscriptionOptions{});
}

TEST_F(TranscriptionSettingsModelTest, DiagnosticsHoldNoSecretsAndReadTheSetup)
{
    ASSERT_TRUE(m_preferences.set(std::string(kAudioUploadConsentVersionKey), presets::PreferenceValue(std::int64_t{2})));
    ASSERT_TRUE(m_preferences.set(std::string(kVideoUploadConsentVersionKey), presets::PreferenceValue(std::int64_t{1})));
    ASSERT_TRUE(m_preferences.set(std::string(kVideoUploadConsentGrantedAtKey), presets::PreferenceValue(1.7e9)));
    // An output mode the model doesn't know is reported as "sameFolder", as the destinationMode
    // check below shows.
    ASSERT_TRUE(m_preferences.set("transcriptOutputMode", presets::PreferenceValue("somewhereElse")));
    ASSERT_TRUE(m_preferences.set(std::string(kTranscriptionPromptModeKey), presets::PreferenceValue("custom")));
    saveTranscriptionCustomPrompt("secret instruction", m_preferences);
    saveTranscriptionLanguage("de", m_preferences);
    saveTranscriptionRoster({{.id = "acme/gone", .enabled = true, .origin = TranscriptionRosterOrigin::userAdded},
                             {.id = std::string(kDefaultModel)},
                             {.id = "openai/gpt-audio", .enabled = false, .origin = TranscriptionRosterOrigin::userAdded}},
                            m_preferences);
    // The preferred model is one the catalog will never list, so once a catalog exists the
    // resolution must fall back.
    ASSERT_TRUE(m_preferences.set(std::string(kTranscriptionActiveModelIDKey), presets::PreferenceValue("acme/gone")));
    makeModel(nullptr, {.value = "sk-or-secret"});

    // No catalog: nothing has a route, so no model is resolved, but the roster still counts.
    auto d = m_model->diagnostics(TranscriptionKeyPresence::unreadable);
    EXPECT_FALSE(d.keyPresent);
    EXPECT_TRUE(d.keyUnreadable);
    EXPECT_EQ(d.audioConsentVersion, 2);
    EXPECT_EQ(d.audioConsentGrantedAt, std::nullopt); // version 2, date absent
    EXPECT_EQ(d.videoConsentVersion, 1);
    EXPECT_EQ(d.videoConsentGrantedAt, std::nullopt); // version 1: a date is not reported
    EXPECT_EQ(d.activeModelID, std::nullopt);
    EXPECT_EQ(d.activeRoute, std::nullopt);
    EXPECT_EQ(d.fellBackFrom, std::nullopt);
    EXPECT_EQ(d.catalogFetchedAt, std::nullopt);
    // The entry with only an ID counts as enabled. acme/gone and the default model make the 2
    // enabled entries, and the disabled gpt-audio doesn't count.
    EXPECT_EQ(d.rosterCount, 3);
    EXPECT_EQ(d.enabledCount, 2);
    EXPECT_EQ(d.destinationMode, "sameFolder");
    EXPECT_EQ(d.promptModeName, "custom");
    EXPECT_EQ(d.languageCode, "de");

    storeCatalog({sttEntry(std::string(kDefaultModel))});
    // reload rereads the newly stored catalog. acme/gone now falls back to the default model, and
    // fellBackFrom keeps the preferred ID.
    m_model->reload();
    d = m_model->diagnostics(TranscriptionKeyPresence::present);
    EXPECT_TRUE(d.keyPresent);
    EXPECT_FALSE(d.keyUnreadable);
    EXPECT_EQ(d.activeModelID, kDefaultModel); // the model actually used
    EXPECT_EQ(d.fellBackFrom, "acme/gone");
    EXPECT_EQ(d.activeRoute, "stt");
    EXPECT_TRUE(d.catalogFetchedAt.has_value());
}

} // namespace
} // namespace kestrova::transcription
