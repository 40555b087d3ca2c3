// The roster reader keeps the default model in the list whatever was stored; the editing
// operations save only what they report; the resolution picks the model a run will use.
#include "Kestrova/transcription/settings/active_model_resolution.h"
#include "Kestrova/transcription/settings/transcription_roster.h"

#include "tests/Kestrova/transcription/settings/preferences_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kestrova::transcription {
namespace {

using RosterTest = test::PreferencesTest;
using Origin = TranscriptionRosterOrigin;
using Entry = TranscriptionRosterEntry;

// The identifier the reader puts back into any roster that lacks it, and the model that fallbacks
// try first.
constexpr const char* kDefault = "microsoft/mai-transcribe-2";

// Projects a roster onto its identifiers, in order, so that whole lists can be compared.
std::vector<std::string> idsOf(const std::vector<Entry>& roster)
{
    std::vector<std::string> ids;
    for (const Entry& entry : roster)
        ids.push_back(entry.id);
    return ids;
}

// The default roster has eleven entries, starting with the default model, and every entry is
// enabled and seeded.
TEST(DefaultRoster, IsTheElevenSeededModelsEnabled)
{
    const std::vector<Entry> roster = defaultTranscriptionRoster();
    EXPECT_EQ(idsOf(roster), (std::vector<std::string>{
                                 "microsoft/mai-transcribe-2", "qwen/qwen3.7-flash", "google/gemini-3.6-flash",
                                 "google/gemini-3.5-flash-lite", "minimax/minimax-m3", "xiaomi/mimo-v2.5",
                                 "bytedance-seed/seed-2.0-lite", "bytedance-seed/seed-2.0-mini",
                                 "mistralai/voxtral-mini-transcribe", "fish-audio/transcribe-1",
                                 "microsoft/mai-transcribe-1.5"}));
    for (const Entry& entry : roster) {
        EXPECT_TRUE(entry.enabled) << entry.id;
        EXPECT_EQ(entry.origin, Origin::seeded) << entry.id;
    }
}

// Each case has to read as the whole default roster, not a partly kept one. A single bad element,
// such as an unknown origin or a missing key, rejects the entire array.
TEST_F(RosterTest, UnusableStoredRostersReadAsTheDefault)
{
    struct Case {
        const char* what;
        const char* json; // null: nothing stored
    };
    const Case cases[] = {
        {"nothing stored", nullptr},
        {"empty array", "[]"},
        {"one element with an unknown origin",
         R"([{"id":"a/b","enabled":true,"origin":"seeded"},{"id":"c/d","enabled":true,"origin":"imported"}])"},
        {"one element missing a key", R"([{"id":"a/b","enabled":true}])"},
        {"enabled as a number", R"([{"id":"a/b","enabled":1,"origin":"seeded"}])"},
        {"an object, not an array", R"({"id":"a/b","enabled":true,"origin":"seeded"})"},
        {"not JSON", "[{"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The key is cleared before each case so that data stored by the previous case cannot leak
        // into a case that stores nothing.
        preferences().remove(kTranscriptionRosterKey);
        if (c.json)
            storeData(kTranscriptionRosterKey, c.json);
        EXPECT_EQ(loadTranscriptionRoster(preferences()), defaultTranscriptionRoster());
    }
    // Valid roster JSON stored as a text value instead of data is still rejected, so the reader
    // accepts only the data type.
    store(kTranscriptionRosterKey, presets::PreferenceValue(R"([{"id":"a/b","enabled":true,"origin":"seeded"}])"));
    EXPECT_EQ(loadTranscriptionRoster(preferences()), defaultTranscriptionRoster()) << "text instead of data";
}

// When the default model is missing, the reader puts it first, and it is enabled only if a stored
// entry is enabled, as the first two cases show. When it is present in other capitals, it keeps
// its position, spelling and enabled flag, but its origin is forced to seeded.
TEST_F(RosterTest, ReaderPutsTheDefaultModelBackWithoutWriting)
{
    struct Case {
        const char* what;
        const char* json;
        std::vector<Entry> expected;
    };
    const Case cases[] = {
        {"missing, one entry enabled",
         R"([{"id":"x/one","enabled":false,"origin":"userAdded"},{"id":"x/two","enabled":true,"origin":"seeded"}])",
         {{kDefault, true, Origin::seeded}, {"x/one", false, Origin::userAdded}, {"x/two", true, Origin::seeded}}},
        {"missing, all disabled", R"([{"id":"x/one","enabled":false,"origin":"userAdded"}])",
         {{kDefault, false, Origin::seeded}, {"x/one", false, Origin::userAdded}}},
        {"present in capitals as user-added",
         R"([{"id":"x/one","enabled":true,"origin":"userAdded"},{"id":"Microsoft/MAI-Transcribe-2","enabled":false,"origin":"userAdded"}])",
         {{"x/one", true, Origin::userAdded}, {"Microsoft/MAI-Transcribe-2", false, Origin::seeded}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storeData(kTranscriptionRosterKey, c.json);
        EXPECT_EQ(loadTranscriptionRoster(preferences()), c.expected);
        // The stored text is compared byte for byte to prove that the repair happens only in the
        // returned roster.
        EXPECT_EQ(storedText(kTranscriptionRosterKey), c.json);
    }
}

TEST_F(RosterTest, EnablingSavesTheRepairedRoster)
{
    // An identifier not in the roster returns false and writes nothing, so the key is not even
    // created.
    EXPECT_FALSE(setTranscriptionRosterEntryEnabled(false, "nobody/model", preferences()));
    EXPECT_FALSE(preferences().contains(kTranscriptionRosterKey));

    storeData(kTranscriptionRosterKey, R"([{"id":"x/one","enabled":true,"origin":"userAdded"}])");
    // The entry is matched without regard to capitals. The saved roster includes the default model
    // that the reader put back, and the entry keeps its stored spelling.
    EXPECT_TRUE(setTranscriptionRosterEntryEnabled(false, "X/ONE", preferences()));
    reopen();
    EXPECT_EQ(storedText(kTranscriptionRosterKey),
              R"([{"id":"microsoft/mai-transcribe-2","enabled":true,"origin":"seeded"},)"
              R"({"id":"x/one","enabled":false,"origin":"userAdded"}])");
}

TEST_F(RosterTest, AddingKeepsOnlyModelsWithAnAudioOrVideoRoute)
{
    using Add = TranscriptionRosterAddResult;
    const auto stt = TranscriptionModelCheck::route(TranscriptionRoute::stt);
    // Surrounding whitespace is trimmed but the capitals are kept, and the new entry is appended
    // enabled and user-added.
    EXPECT_EQ(addTranscriptionRosterEntry(" \tvendor/New-STT\n", stt, preferences()), Add::added);
    EXPECT_EQ(loadTranscriptionRoster(preferences()).back(), (Entry{"vendor/New-STT", true, Origin::userAdded}));
    // Duplicates are found without regard to capitals, against user-added and seeded entries
    // alike.
    EXPECT_EQ(addTranscriptionRosterEntry("VENDOR/new-stt", stt, preferences()), Add::alreadyListed);
    EXPECT_EQ(addTranscriptionRosterEntry("MICROSOFT/mai-transcribe-2", stt, preferences()), Add::alreadyListed);

    struct Case {
        const char* text;
        TranscriptionModelCheck check;
        Add result;
    };
    // Malformed identifiers, such as "." or ".." segments, a space, an asterisk or an empty text,
    // report notListed even when the check found a speech-to-text route. Only the check decides
    // between noAudioOrVideo, notListed and unverified.
    const Case refused[] = {
        {"vendor/.", stt, Add::notListed},
        {"vendor/..", stt, Add::notListed},
        {"vendor/bad model", stt, Add::notListed},
        {"vendor/bad*model", stt, Add::notListed},
        {"", stt, Add::notListed},
        {"vendor/text-only", TranscriptionModelCheck::route(TranscriptionRoute::unsupported), Add::noAudioOrVideo},
        {"vendor/unknown", TranscriptionModelCheck::notListed(), Add::notListed},
        {"vendor/offline", TranscriptionModelCheck::checkFailed(), Add::unverified},
    };
    // This snapshot lets every refused case prove that the stored roster stayed exactly as it was.
    const std::string before = storedText(kTranscriptionRosterKey);
    for (const Case& c : refused) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(addTranscriptionRosterEntry(c.text, c.check, preferences()), c.result);
        EXPECT_EQ(storedText(kTranscriptionRosterKey), before);
    }

    // Audio-chat and video-chat routes are accepted, as well as speech-to-text.
    EXPECT_EQ(addTranscriptionRosterEntry("vendor/audio-chat", TranscriptionModelCheck::route(TranscriptionRoute::audioChat),
                                          preferences()),
              Add::added);
    EXPECT_EQ(addTranscriptionRosterEntry("vendor/video-chat", TranscriptionModelCheck::route(TranscriptionRoute::videoChat),
                                          preferences()),
              Add::added);
    reopen();
    const std::vector<Entry> roster = loadTranscriptionRoster(preferences());
    // 11 seeded entries plus 3 additions make 14. The first addition sits at index 11 and the last
    // at index 13, so additions keep their order after the seeded entries.
    ASSERT_EQ(roster.size(), 14U);
    EXPECT_EQ(roster[11].id, "vendor/New-STT");
    EXPECT_EQ(roster[13].id, "vendor/video-chat");
}

TEST_F(RosterTest, RemovingTakesOnlyUserAddedEntries)
{
    using Remove = TranscriptionRosterRemoveResult;
    ASSERT_EQ(addTranscriptionRosterEntry("vendor/mine", TranscriptionModelCheck::route(TranscriptionRoute::stt),
                                          preferences()),
              TranscriptionRosterAddResult::added);
    const std::string withMine = storedText(kTranscriptionRosterKey);

    // A seeded entry is refused with seededEntry rather than notFound. Removal does not trim, so
    // the leading space in " vendor/mine" makes it notFound, unlike adding.
    EXPECT_EQ(removeTranscriptionRosterEntry("qwen/qwen3.7-flash", preferences()), Remove::seededEntry);
    EXPECT_EQ(removeTranscriptionRosterEntry("other/model", preferences()), Remove::notFound);
    EXPECT_EQ(removeTranscriptionRosterEntry(" vendor/mine", preferences()), Remove::notFound);
    EXPECT_EQ(storedText(kTranscriptionRosterKey), withMine);

    // Removal matches without regard to capitals. Afterwards the roster equals the default again,
    // and a second removal finds nothing.
    EXPECT_EQ(removeTranscriptionRosterEntry("Vendor/Mine", preferences()), Remove::removed);
    EXPECT_EQ(loadTranscriptionRoster(preferences()), defaultTranscriptionRoster());
    EXPECT_EQ(removeTranscriptionRosterEntry("vendor/mine", preferences()), Remove::notFound);
}

// Routes by identifier (lower case); anything else is unknown to the catalog.
ActiveModelResolution::RouteLookup routes(std::map<std::string, TranscriptionRoute> table)
{
    // The lambda owns the moved table, so it stays valid after the caller's argument is gone.
    // Lookup is an exact key match, and a missing key reads as unknown.
    return [table = std::move(table)](std::string_view id) -> std::optional<TranscriptionRoute> {
        auto found = table.find(std::string(id));
        return found == table.end() ? std::nullopt : std::optional(found->second);
    };
}

TEST(ActiveModelResolutionTest, ResolvesThePreferredModelOrAFallback)
{
    using R = ActiveModelResolution;
    using T = TranscriptionRoute;
    // The routes cover one speech-to-text model, one audio-chat model, one video-chat model, a
    // second speech-to-text model and one unsupported model.
    const auto catalog = routes({{kDefault, T::stt},
                                 {"qwen/qwen3.7-flash", T::audioChat},
                                 {"google/gemini-3.6-flash", T::videoChat},
                                 {"vendor/stt", T::stt},
                                 {"vendor/text", T::unsupported}});
    const Entry defaultOn{kDefault, true, Origin::seeded};
    const Entry defaultOff{kDefault, false, Origin::seeded};
    const Entry qwen{"qwen/qwen3.7-flash", true, Origin::seeded};
    const Entry qwenOff{"qwen/qwen3.7-flash", false, Origin::seeded};
    const Entry gemini{"google/gemini-3.6-flash", true, Origin::seeded};
    const Entry stt{"vendor/stt", true, Origin::userAdded};
    const Entry text{"vendor/text", true, Origin::userAdded};

    struct Case {
        const char* what;
        std::vector<Entry> roster;
        std::optional<std::string> preferred;
        ActiveModelResolution::RouteLookup route;
        ActiveModelResolution expected;
    };
    // The preferred identifier is matched without regard to capitals against the first roster
    // entry with that identifier, and it is used only if that entry is enabled and has a supported
    // route; the result takes the roster's spelling. An empty or missing preference means the
    // default, and it counts as Active, not as a fallback. Otherwise the fallback is the default
    // if usable, else the first enabled speech-to-text entry in roster order, never a chat model.
    // If none qualifies, the result is None.
    const Case cases[] = {
        {"preferred in other capitals", {defaultOn, qwen}, "QWEN/Qwen3.7-Flash", catalog, {R::Active{"qwen/qwen3.7-flash"}}},
        {"preferred disabled", {defaultOn, qwenOff}, "qwen/qwen3.7-flash", catalog,
         {R::FellBack{kDefault, "qwen/qwen3.7-flash"}}},
        {"preferred empty", {qwen, defaultOn}, "", catalog, {R::Active{kDefault}}},
        {"preferred not given", {qwen, defaultOn}, std::nullopt, catalog, {R::Active{kDefault}}},
        {"preferred not in the roster", {defaultOn}, "vendor/gone", catalog, {R::FellBack{kDefault, "vendor/gone"}}},
        {"preferred unsupported", {defaultOn, text}, "vendor/text", catalog, {R::FellBack{kDefault, "vendor/text"}}},
        {"default off: first speech-to-text model", {defaultOff, qwen, stt}, "vendor/text", catalog,
         {R::FellBack{"vendor/stt", "vendor/text"}}},
        {"chat models are never a fallback", {defaultOff, qwen, gemini}, "vendor/text", catalog, {R::None{}}},
        {"no catalog: nothing is usable", {defaultOn, qwen, stt}, kDefault, routes({}), {R::None{}}},
        {"empty roster", {}, kDefault, catalog, {R::None{}}},
        {"preferred chat model usable", {defaultOff, gemini}, "google/gemini-3.6-flash", catalog,
         {R::Active{"google/gemini-3.6-flash"}}},
        {"only the first duplicate counts", {defaultOn, qwenOff, qwen}, "qwen/qwen3.7-flash", catalog,
         {R::FellBack{kDefault, "qwen/qwen3.7-flash"}}},
        {"blanks are not removed", {defaultOn, qwen}, " qwen/qwen3.7-flash", catalog,
         {R::FellBack{kDefault, " qwen/qwen3.7-flash"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ActiveModelResolution::resolve(c.roster, c.preferred, c.route), c.expected);
    }
}

TEST(ActiveModelResolutionTest, ResolvedModelIDIsTheOneThatRuns)
{
    using R = ActiveModelResolution;
    // The model that runs is the Active identifier, or for a fallback its first field, the
    // replacement. None has no model.
    EXPECT_EQ((R{R::Active{"a/b"}}).resolvedModelID(), "a/b");
    EXPECT_EQ((R{R::FellBack{"c/d", "a/b"}}).resolvedModelID(), "c/d");
    EXPECT_EQ((R{R::None{}}).resolvedModelID(), std::nullopt);
}

} // namespace
} // namespace kestrova::transcription
