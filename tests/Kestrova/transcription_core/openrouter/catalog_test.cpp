// The model catalog over a scripted transport and a real preferences file: when it asks the
// service, what it keeps, and what it answers when the service fails.
#include "Kestrova/transcription_core/openrouter/openrouter_catalog.h"

#include "presets_model/preferences.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace kestrova::openrouter {
namespace {

using Code = TranscriptionError::Code;
using Refresh = OpenRouterCatalog::Refresh;

// The targets ScriptedTransport keys its answers on: the path, then "?" and the query items joined
// by "&".
constexpr std::string_view kAllModels = "/api/v1/models";
constexpr std::string_view kTranscriptionModels = "/api/v1/models?output_modalities=transcription";

// Answers each "path?query" with its next scripted answer; anything unscripted is a 599, which
// no test expects.
class ScriptedTransport final : public OpenRouterTransport {
public:
    using Answer = std::expected<OpenRouterResponse, TranscriptionError>;

    // Answers for one target queue first in, first out. Scripting a target several times answers
    // its successive requests in that order.
    void script(std::string_view target, Answer answer)
    {
        std::lock_guard lock(m_mutex);
        m_answers[std::string(target)].push_back(std::move(answer));
    }

    // The next request for `target` waits until release().
    void hold(std::string_view target)
    {
        // Only one target can be held at a time, and a second hold replaces the first.
        std::lock_guard lock(m_mutex);
        m_held = target;
    }
    // True only while a send is blocked waiting for release(). Tests poll this to learn that the
    // held request has arrived.
    bool holding() const
    {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }
    void release()
    {
        // Clearing m_held under the lock before notifying lets the waiting send's predicate see it
        // empty.
        std::lock_guard lock(m_mutex);
        m_held.reset();
        m_released.notify_all();
    }

    // Rebuilds the target exactly as the constants above spell it. For example, path
    // /api/v1/models with the one item output_modalities=transcription gives kTranscriptionModels,
    // and an item without a value adds "name=" with nothing after it.
    std::expected<OpenRouterResponse, TranscriptionError> send(const OpenRouterRequest& request,
                                                               const base::CancelToken&) const override
    {
        std::string target = request.path;
        for (std::size_t i = 0; i < request.query.size(); ++i)
            target += (i == 0 ? "?" : "&") + request.query[i].name + "=" + request.query[i].value.value_or("");
        std::unique_lock lock(m_mutex);
        // The hold is checked once per send, on arrival. m_waiting stays true for the whole wait
        // so that holding() can report it.
        if (m_held == target) {
            m_waiting = true;
            // The wait gives up m_mutex, so script, holding and release stay callable from other
            // threads while a request is held.
            m_released.wait(lock, [this] { return !m_held; });
            m_waiting = false;
        }
        // Every request is recorded, whether scripted or not, together with whether it carried an
        // API key.
        m_seen.push_back({target, request.apiKey.has_value()});
        // For an unscripted target, operator[] creates an empty queue, which leads to the 599
        // below.
        auto& queue = m_answers[target];
        if (queue.empty())
            return OpenRouterResponse{.statusCode = 599};
        // Each scripted answer is moved out and popped, so it serves exactly one request.
        Answer answer = std::move(queue.front());
        queue.pop_front();
        return answer;
    }

    struct Seen {
        std::string target;
        bool hadKey = false;
    };
    // Returns the targets in arrival order. It also fails the running test for any request that
    // carried a key, because the catalog reads every list without one.
    std::vector<std::string> targets() const
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> result;
        for (const auto& seen : m_seen) {
            EXPECT_FALSE(seen.hadKey) << seen.target;
            result.push_back(seen.target);
        }
        return result;
    }

private:
    // These are mutable because the interface's send is const, yet it must record requests,
    // consume answers and wait.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_released;
    // Set by hold and cleared by release; send only compares against it and waits on it.
    std::optional<std::string> m_held;
    mutable bool m_waiting = false;
    mutable std::map<std::string, std::deque<Answer>> m_answers;
    mutable std::vector<Seen> m_seen;
};

OpenRouterResponse ok(std::string body)
{
    return {.statusCode = 200, .body = std::move(body)};
}
// The body is an empty JSON object, so only the status distinguishes these answers.
OpenRouterResponse status(int code)
{
    return {.statusCode = code, .body = "{}"};
}

// A complete entry, used both to seed the preferences and to compare against what the catalog
// serves from them.
CatalogEntry storedEntry(std::string id)
{
    return {.id = std::move(id), .name = "Stored", .outputModalities = {"transcription"}, .pricing = {{"audio", "0.0001"}}};
}

// A day in seconds since the reference date, well after it.
constexpr double kNow = 800'000'000;

class CatalogTest : public ::testing::Test {
protected:
    // Routing the catalog's logger into the memory sink lets tests read every message it logs.
    CatalogTest() { m_router.setSinks({m_sink}); }

    // Built on first use, so a test can seed the preferences or swap m_transport before the first
    // call. Resetting m_catalog makes the next call build a new catalog over the current
    // transport.
    OpenRouterCatalog& catalog()
    {
        if (!m_catalog) {
            // With one attempt, a failing list answer ends the refresh at once, with no retries
            // and no waits.
            OpenRouterClient client{m_transport, {.maxAttempts = 1}};
            // The clock reads m_now on every call, so advancing m_now moves the catalog's notion
            // of now.
            m_catalog = std::make_unique<OpenRouterCatalog>(
                client, m_preferences, [this] { return CatalogDate{m_now}; },
                base::Logger(std::string(base::kLogSubsystem), "transcription", &m_router));
        }
        return *m_catalog;
    }

    // Stores a snapshot whose fetchedAt is kNow minus ageSeconds. A negative age dates it after
    // kNow.
    void storeSnapshotAged(double ageSeconds, std::vector<CatalogEntry> entries = {storedEntry("stored/model")})
    {
        ASSERT_TRUE(storeCatalogSnapshot(m_preferences, {{kNow - ageSeconds}, std::move(entries)}));
    }
    // Writes bytes under the catalog key without going through the encoder, so tests can store
    // forms the encoder would never produce.
    void storeRawSnapshot(std::string_view json)
    {
        ASSERT_TRUE(m_preferences.set(std::string(kCatalogPreferenceKey),
                                      presets::PreferenceValue::Data(json.begin(), json.end())));
    }
    // The raw stored bytes, so a test can show that a failure left the stored value exactly as it
    // was.
    std::optional<presets::PreferenceValue::Data> storedBytes() const
    {
        return m_preferences.dataValue(kCatalogPreferenceKey);
    }
    void scriptLists(std::string all, std::string transcription)
    {
        m_transport->script(kAllModels, ok(std::move(all)));
        m_transport->script(kTranscriptionModels, ok(std::move(transcription)));
    }
    std::vector<std::string> logged() const { return m_sink->messages(); }

    // Declared before m_preferences, whose path lies inside it. m_catalog is declared last, so it
    // is destroyed first, before the members handed to it.
    test::TempDir m_dir;
    presets::Preferences m_preferences{m_dir / "preferences.json"};
    std::shared_ptr<ScriptedTransport> m_transport = std::make_shared<ScriptedTransport>();
    double m_now = kNow;
    base::LogRouter m_router;
    std::shared_ptr<base::MemoryLogSink> m_sink = std::make_shared<base::MemoryLogSink>();
    std::unique_ptr<OpenRouterCatalog> m_catalog;
};

// A one-entry list whose id differs from storedEntry's, so any served snapshot shows whether it
// came from the service or from the preferences.
constexpr std::string_view kOneFreshModel = R"({"data":[{"id":"fresh/model","pricing":{"audio":"0.0002"}}]})";

// The boundary is exact. An age of 86399 seconds is served from storage, 86400 refreshes, and a
// snapshot dated an hour after the clock is served too.
TEST_F(CatalogTest, StoredSnapshotServesUntilItIsADayOld)
{
    struct Case {
        const char* name;
        double age;
        bool refreshes;
    };
    const Case cases[] = {
        {"one second short of a day", 86'399, false},
        {"exactly a day", 86'400, true},
        {"well past a day", 10 * 86'400, true},
        {"dated in the future", -3'600, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new catalog and a new transport, so no held snapshot and no earlier
        // requests carry over. The catalog() call below then builds over this transport.
        m_catalog.reset();
        m_transport = std::make_shared<ScriptedTransport>();
        storeSnapshotAged(c.age);
        // The transcription list is empty, so a refreshed snapshot holds only fresh/model.
        scriptLists(std::string(kOneFreshModel), R"({"data":[]})");

        auto snapshot = catalog().snapshot(Refresh::ifStale);
        ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
        if (c.refreshes) {
            EXPECT_EQ(m_transport->targets(), (std::vector<std::string>{std::string(kAllModels), std::string(kTranscriptionModels)}));
            // A refreshed snapshot is dated at the clock's now, not at the stored date.
            EXPECT_EQ(snapshot->fetchedAt, CatalogDate{kNow});
            ASSERT_EQ(snapshot->entries.size(), 1u);
            EXPECT_EQ(snapshot->entries[0].id, "fresh/model");
            // A refresh also replaces what is stored in the preferences.
            EXPECT_EQ(storedCatalogSnapshot(m_preferences), snapshot.value());
        } else {
            EXPECT_TRUE(m_transport->targets().empty());
            // Served as stored; for example, an age of 86399 gives a fetchedAt of kNow - 86399.
            EXPECT_EQ(snapshot->fetchedAt, CatalogDate{kNow - c.age});
            EXPECT_EQ(snapshot->entries, std::vector<CatalogEntry>{storedEntry("stored/model")});
        }
    }
}

TEST_F(CatalogTest, HeldSnapshotIsNotReadAgainFromThePreferences)
{
    // Sixty seconds old is fresh, so the first call serves it from the preferences without asking
    // the service, and the catalog keeps it in memory.
    storeSnapshotAged(60);
    ASSERT_TRUE(catalog().snapshot(Refresh::ifStale).has_value());
    // Another catalog stores a newer one; this one keeps answering from memory.
    storeSnapshotAged(0, {storedEntry("other/model")});
    auto again = catalog().snapshot(Refresh::ifStale);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->entries, std::vector<CatalogEntry>{storedEntry("stored/model")});
    // No request either: the held snapshot is still fresh.
    EXPECT_TRUE(m_transport->targets().empty());
}

TEST_F(CatalogTest, CallersAreNotHeldUpByARefreshWaitingOnTheService)
{
    // Two days old, so the ifStale call below must refresh.
    storeSnapshotAged(2 * 86'400);
    scriptLists(std::string(kOneFreshModel), R"({"data":[]})");
    // The refresh's first list request will block inside send until release().
    m_transport->hold(kAllModels);
    OpenRouterCatalog& shared = catalog();
    std::jthread refreshing([&] { EXPECT_TRUE(shared.snapshot(Refresh::ifStale).has_value()); });
    // The refreshing thread is now blocked inside the transport, part way through its refresh.
    ASSERT_TRUE(test::waitUntil([this] { return m_transport->holding(); }));

    // While the list request is pending, another caller still gets the held snapshot.
    std::optional<CatalogSnapshot> held;
    std::atomic<bool> answered = false;
    std::jthread reading([&] {
        // loadCached answers from memory, so it returns the held, stale snapshot while the refresh
        // is pending.
        held = shared.loadCached();
        answered = true;
    });
    // If loadCached waited on the pending refresh, answered would stay false and this expectation
    // would fail. The release below still lets both threads finish.
    EXPECT_TRUE(test::waitUntil([&] { return answered.load(); }));
    m_transport->release();
    reading.join();
    refreshing.join();
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->fetchedAt, CatalogDate{kNow - 2 * 86'400});
    // Once the refresh completes, the held snapshot is the new one, dated at now.
    EXPECT_EQ(shared.loadCached()->fetchedAt, CatalogDate{kNow});
}

TEST_F(CatalogTest, FailedRefreshAnswersWithTheSnapshotAtHandOrItsError)
{
    struct Case {
        const char* name;
        std::optional<double> storedAge;
        Refresh refresh;
        std::optional<Code> error; // none: the stored snapshot answers
    };
    const Case cases[] = {
        {"forced, fresh one stored", 60, Refresh::force, std::nullopt},
        {"stale one stored", 2 * 86'400, Refresh::ifStale, std::nullopt},
        {"forced, nothing stored", std::nullopt, Refresh::force, Code::providerUnavailable},
        {"nothing stored", std::nullopt, Refresh::ifStale, Code::providerUnavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with nothing stored and nothing held.
        m_catalog.reset();
        m_preferences.remove(kCatalogPreferenceKey);
        if (c.storedAge)
            storeSnapshotAged(*c.storedAge);
        const auto before = storedBytes();
        // Only the first list is scripted, and with one attempt the refresh ends on this 503.
        m_transport->script(kAllModels, status(503));

        auto snapshot = catalog().snapshot(c.refresh);
        // With no snapshot at hand, the list's own error is returned; the 503 maps to
        // providerUnavailable.
        if (c.error) {
            ASSERT_FALSE(snapshot.has_value());
            EXPECT_EQ(snapshot.error(), *c.error);
        } else {
            ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
            // Even a forced refresh falls back to the stored snapshot when the service fails.
            EXPECT_EQ(snapshot->fetchedAt, CatalogDate{kNow - *c.storedAge});
        }
        // Nothing stored or held changes, and nothing is logged.
        EXPECT_EQ(storedBytes(), before);
        // A snapshot is held afterwards only in the cases that stored one.
        EXPECT_EQ(catalog().loadCached().has_value(), c.storedAge.has_value());
        EXPECT_TRUE(logged().empty());
    }
}

TEST_F(CatalogTest, RefreshStopsAtTheFirstFailedList)
{
    m_transport->script(kAllModels, std::unexpected(Code::network));
    // refresh() asks the service whatever is stored or held.
    auto refreshed = catalog().refresh();
    ASSERT_FALSE(refreshed.has_value());
    EXPECT_EQ(refreshed.error(), Code::network);
    // The transcription list is never requested once the first list has failed.
    EXPECT_EQ(m_transport->targets(), std::vector<std::string>{std::string(kAllModels)});

    // The transcription list failing after the first came stores nothing either.
    m_transport->script(kAllModels, ok(std::string(kOneFreshModel)));
    m_transport->script(kTranscriptionModels, status(500));
    refreshed = catalog().refresh();
    ASSERT_FALSE(refreshed.has_value());
    // The 500 on the second list maps to providerUnavailable.
    EXPECT_EQ(refreshed.error(), Code::providerUnavailable);
    // Nothing from the first list, which did arrive, is stored or held.
    EXPECT_FALSE(storedBytes().has_value());
    EXPECT_FALSE(catalog().loadCached().has_value());
}

TEST_F(CatalogTest, RefreshMergesBothListsFirstOccurrenceWinningWhateverTheCase)
{
    // Ids compare without regard to case. B/MODEL repeats b/model within the unfiltered list, and
    // the transcription list's first id differs from the unfiltered list's first id only in case.
    // In each pair the earlier entry is kept whole, spelling and name included, and the later one
    // is dropped.
    scriptLists(R"({"data":[
            {"id":"openai/Whisper-1","name":"From all","pricing":{"prompt":"1","completion":"2"},
             "architecture":{"input_modalities":["audio"],"output_modalities":["text"]},
             "supported_parameters":["language"],"context_length":4096},
            {"id":"b/model","pricing":{"completion":"3"}},
            {"id":"B/MODEL","name":"duplicate inside one list"}]})",
                R"({"data":[
            {"id":"OPENAI/whisper-1","name":"From transcription"},
            {"id":"c/transcriber","architecture":{"output_modalities":["transcription"]}}]})");

    auto snapshot = catalog().refresh();
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
    // The pricing map orders its keys, so completion precedes prompt whatever the order in the
    // answer. An entry without pricing gets an empty map, as c/transcriber does.
    const std::vector<CatalogEntry> expected = {
        {.id = "openai/Whisper-1",
         .name = "From all",
         .inputModalities = {"audio"},
         .outputModalities = {"text"},
         .pricing = {{"completion", "2"}, {"prompt", "1"}},
         .supportedParameters = std::vector<std::string>{"language"},
         .contextLength = 4096},
        {.id = "b/model", .pricing = {{"completion", "3"}}},
        {.id = "c/transcriber", .outputModalities = {"transcription"}},
    };
    EXPECT_EQ(snapshot->entries, expected);
    // promptPrice and completionPrice read those keys from the pricing map, and give nullopt when
    // the key is absent.
    EXPECT_EQ(snapshot->entries[0].promptPrice(), "1");
    EXPECT_EQ(snapshot->entries[1].promptPrice(), std::nullopt);
    EXPECT_EQ(snapshot->entries[1].completionPrice(), "3");

    // Stored as it is held, and looked up with letter case ignored.
    EXPECT_EQ(storedCatalogSnapshot(m_preferences), snapshot.value());
    // The lookup ignores case and answers with the id as it is held.
    auto entry = catalog().entry("OpenAI/WHISPER-1", Refresh::ifStale);
    ASSERT_TRUE(entry.has_value()) << entry.error();
    EXPECT_EQ(entry->id, "openai/Whisper-1");
    // Still two requests, because the lookup was answered from the held snapshot.
    EXPECT_EQ(m_transport->targets().size(), 2u);
    // The message counts merged entries: 3, not the 5 received.
    EXPECT_EQ(logged(), std::vector<std::string>{"catalog refreshed — models=3"});
}

TEST_F(CatalogTest, EmptyListsMakeAnEmptySnapshotThatIsStoredAndServedForADay)
{
    scriptLists(R"({"data":[]})", R"({"data":[]})");
    auto snapshot = catalog().snapshot(Refresh::ifStale);
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
    EXPECT_TRUE(snapshot->entries.empty());
    EXPECT_EQ(storedCatalogSnapshot(m_preferences), snapshot.value());
    // A refresh logs exactly one record, in the transcription category at standard level.
    auto records = m_sink->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "catalog refreshed — models=0");
    EXPECT_EQ(records[0].category, "transcription");
    EXPECT_EQ(records[0].level, base::LogLevel::standard);

    // A day less one second after the fetch, the empty snapshot is still fresh and is served
    // without asking again.
    m_now += 86'399;
    EXPECT_EQ(catalog().snapshot(Refresh::ifStale), snapshot);
    EXPECT_EQ(m_transport->targets().size(), 2u);
}

TEST_F(CatalogTest, StoredSnapshotWithAnEntryLackingPricingIsIgnoredAndKept)
{
    // 799999000 is 1000 seconds before kNow, so the age alone would be fresh. But bad/model has no
    // pricing member, so the whole snapshot fails to decode.
    storeRawSnapshot(R"({"fetchedAt":799999000,"entries":[
        {"id":"good/model","inputModalities":[],"outputModalities":[],"pricing":{}},
        {"id":"bad/model","inputModalities":[],"outputModalities":[]}]})");
    const auto before = storedBytes();
    // With nothing usable stored, ifStale refreshes, and the network failure on the first list is
    // returned as it is.
    m_transport->script(kAllModels, std::unexpected(Code::network));

    // Stored bytes that do not decode give no cached snapshot.
    EXPECT_FALSE(catalog().loadCached().has_value());
    auto snapshot = catalog().snapshot(Refresh::ifStale);
    ASSERT_FALSE(snapshot.has_value());
    EXPECT_EQ(snapshot.error(), Code::network);
    // The bytes that would not decode are left in place rather than removed or rewritten.
    EXPECT_EQ(storedBytes(), before);
}

TEST_F(CatalogTest, UnlistedModelIsLookedUpByItsEndpoints)
{
    // The id goes into the path unchanged, slash included, between /models/ and /endpoints.
    const std::string endpointsPath = "/api/v1/models/acme/listen-2/endpoints";
    struct Case {
        const char* name;
        ScriptedTransport::Answer answer;
        std::expected<CatalogEntry, TranscriptionError> expected;
    };
    // Only the first endpoint supplies pricing, supported parameters and context length, and the
    // id keeps the answer's spelling. An empty endpoints list gives an entry with just the id. An
    // undecodable answer or a 404 gives modelUnavailable, and a transport error passes through.
    const Case cases[] = {
        {"first endpoint only",
         ok(R"({"data":{"id":"acme/Listen-2","name":"Listen","architecture":{"input_modalities":["audio"]},
                "endpoints":[{"pricing":{"audio":"0.5"},"supported_parameters":["language"],"context_length":100},
                             {"pricing":{"audio":"0.1","prompt":"9"},"supported_parameters":["temperature"]}]}})"),
         CatalogEntry{.id = "acme/Listen-2",
                      .name = "Listen",
                      .inputModalities = {"audio"},
                      .pricing = {{"audio", "0.5"}},
                      .supportedParameters = std::vector<std::string>{"language"},
                      .contextLength = 100}},
        {"no endpoints", ok(R"({"data":{"id":"acme/listen-2","endpoints":[]}})"), CatalogEntry{.id = "acme/listen-2"}},
        {"answer that does not decode", ok(R"({"data":{}})"), std::unexpected(Code::modelUnavailable)},
        {"not found", status(404), std::unexpected(Code::modelUnavailable)},
        {"network failure", std::unexpected(Code::network), std::unexpected(Code::network)},
    };
    // The stored snapshot is fresh and lacks acme/listen-2, so each lookup goes to the endpoints
    // and none refreshes the lists.
    storeSnapshotAged(60);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_transport->script(endpointsPath, c.answer);
        EXPECT_EQ(catalog().entry("acme/listen-2", Refresh::ifStale), c.expected);
    }
    // Each lookup asked again: nothing of it was kept.
    EXPECT_EQ(m_transport->targets(), std::vector<std::string>(std::size(cases), endpointsPath));
    // The stored snapshot still holds only its own entry; no looked-up entry was added to it.
    EXPECT_EQ(storedCatalogSnapshot(m_preferences)->entries, std::vector<CatalogEntry>{storedEntry("stored/model")});
}

TEST_F(CatalogTest, EntryWithoutAnySnapshotStillAsksForTheEndpoints)
{
    // The list refresh fails, so there is no snapshot to look in, yet entry still asks for the
    // endpoints.
    m_transport->script(kAllModels, status(502));
    m_transport->script("/api/v1/models/acme/listen-2/endpoints", ok(R"({"data":{"id":"acme/listen-2"}})"));
    auto entry = catalog().entry("acme/listen-2", Refresh::ifStale);
    ASSERT_TRUE(entry.has_value()) << entry.error();
    EXPECT_EQ(entry->id, "acme/listen-2");
    // A malformed identifier never reaches a request path.
    EXPECT_EQ(catalog().entry("../key", Refresh::ifStale), std::unexpected(Code::modelUnavailable));
    EXPECT_EQ(m_transport->targets(),
              (std::vector<std::string>{std::string(kAllModels), "/api/v1/models/acme/listen-2/endpoints",
                                        std::string(kAllModels)}));
}

TEST(CatalogSnapshotForm, DecodesOnlyWhatHasEveryRequiredMember)
{
    struct Case {
        const char* name;
        const char* json;
        bool decodes;
    };
    // Required members are fetchedAt as a number, entries, and in each entry the id, both modality
    // arrays and a pricing object of strings. name, supportedParameters and contextLength may be
    // absent or null, contextLength must be a whole number, and unknown members are ignored.
    const Case cases[] = {
        {"minimal", R"({"fetchedAt":1,"entries":[{"id":"a","inputModalities":[],"outputModalities":[],"pricing":{}}]})", true},
        {"optional members null, unknown ones ignored",
         R"({"fetchedAt":1.5,"extra":true,"entries":[{"id":"a","name":null,"supportedParameters":null,"contextLength":null,
             "inputModalities":[],"outputModalities":[],"pricing":{},"more":[1]}]})",
         true},
        {"no entries member", R"({"fetchedAt":1})", false},
        {"date as text", R"({"fetchedAt":"1","entries":[]})", false},
        {"no date", R"({"entries":[]})", false},
        {"no id", R"({"fetchedAt":1,"entries":[{"inputModalities":[],"outputModalities":[],"pricing":{}}]})", false},
        {"modalities missing", R"({"fetchedAt":1,"entries":[{"id":"a","outputModalities":[],"pricing":{}}]})", false},
        {"price as a number", R"({"fetchedAt":1,"entries":[{"id":"a","inputModalities":[],"outputModalities":[],"pricing":{"audio":1}}]})", false},
        {"pricing null", R"({"fetchedAt":1,"entries":[{"id":"a","inputModalities":[],"outputModalities":[],"pricing":null}]})", false},
        {"context length with a fraction",
         R"({"fetchedAt":1,"entries":[{"id":"a","inputModalities":[],"outputModalities":[],"pricing":{},"contextLength":1.5}]})", false},
        {"name of another type",
         R"({"fetchedAt":1,"entries":[{"id":"a","name":3,"inputModalities":[],"outputModalities":[],"pricing":{}}]})", false},
        {"not JSON", "{", false},
        {"an array", "[]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeCatalogSnapshot(c.json).has_value(), c.decodes);
    }
}

TEST(CatalogSnapshotForm, RoundTripsEveryFieldAndTheExactDate)
{
    // The date has nine decimal places, so the round trip must keep the double exactly.
    // contextLength -1 and an empty supportedParameters are present values that must survive, and
    // c/d has every optional member absent.
    const CatalogSnapshot snapshot{
        {787'654'321.123456789},
        {{.id = "a/b",
          .name = "Ä name",
          .inputModalities = {"audio", "text"},
          .outputModalities = {"text"},
          .pricing = {{"prompt", "0.000001"}, {"audio", "0"}},
          .supportedParameters = std::vector<std::string>{},
          .contextLength = -1},
         {.id = "c/d"}}};
    auto json = encodeCatalogSnapshot(snapshot);
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(decodeCatalogSnapshot(*json), snapshot);
    // Absent optional members are left out rather than written as null.
    EXPECT_EQ(nlohmann::json::parse(*json)["entries"][1],
              (nlohmann::json{{"id", "c/d"}, {"inputModalities", nlohmann::json::array()},
                              {"outputModalities", nlohmann::json::array()}, {"pricing", nlohmann::json::object()}}));

    // A date JSON cannot carry, or a text that is not UTF-8, is not encoded at all.
    EXPECT_FALSE(encodeCatalogSnapshot({{std::numeric_limits<double>::quiet_NaN()}, {}}).has_value());
    // A lone 0xff byte is not valid UTF-8.
    EXPECT_FALSE(encodeCatalogSnapshot({{1}, {{.id = "\xff"}}}).has_value());
}

} // namespace
} // namespace kestrova::openrouter
