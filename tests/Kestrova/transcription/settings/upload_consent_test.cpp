// Consent counts only at the current version, video consent never without audio consent, and
// granting, withdrawing and the sheet's answers change exactly the four keys.
#include "Kestrova/transcription/settings/consent_prompt.h"
#include "Kestrova/transcription/settings/upload_consent.h"
#include "Kestrova/transcription/settings/upload_consent_texts.h"

#include "tests/Kestrova/transcription/settings/preferences_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::transcription {
namespace {

using Kind = TranscriptionConsentKind;
using Value = presets::PreferenceValue;
using namespace std::chrono_literals;

// Whole seconds since the clock's epoch, so the stored grant time reads back as exactly
// 1'700'000'000.0 in GrantingStoresTimeAndVersionAndLogs.
const std::chrono::system_clock::time_point kFirstGrant{1'700'000'000s};
// Given in milliseconds so that the stored time has a fraction: 1'700'000'500'250 ms is
// 1'700'000'500.25 s, the value the grant test reads back.
const std::chrono::system_clock::time_point kSecondGrant{1'700'000'500'250ms};

// Each test writes consent through preferences() and then inspects two things: the stored consent
// keys and the messages this fixture's logger records.
class UploadConsentTest : public test::PreferencesTest {
protected:
    // Sends every message written through m_log into m_sink. Tests can then compare the exact
    // logged texts in order.
    UploadConsentTest() { m_router.setSinks({m_sink}); }

    // Both version keys are removed before anything is stored, so each table row starts with
    // exactly the versions it names. A nullopt leaves that key absent instead of keeping the
    // previous row's value.
    void storeVersions(std::optional<Value> audio, std::optional<Value> video)
    {
        preferences().remove(kAudioUploadConsentVersionKey);
        preferences().remove(kVideoUploadConsentVersionKey);
        if (audio)
            store(kAudioUploadConsentVersionKey, *audio);
        if (video)
            store(kVideoUploadConsentVersionKey, *video);
    }
    // Keeps only keys that start with "transcription" and contain "Consent". Tests use this to
    // check that granting and withdrawing change nothing but consent keys. The order is the order
    // keys() returns.
    std::vector<std::string> consentKeys() const
    {
        std::vector<std::string> keys;
        for (const std::string& key : m_preferences->keys()) {
            if (key.starts_with("transcription") && key.find("Consent") != std::string::npos)
                keys.push_back(key);
        }
        return keys;
    }
    // The time defaults to kFirstGrant, so a test passes a time only when it checks the stored
    // timestamp.
    void grant(Kind kind, std::chrono::system_clock::time_point when = kFirstGrant)
    {
        grantTranscriptionConsent(kind, preferences(), when, m_log);
    }

    // Members are initialised in declaration order, so m_router and m_sink exist before m_log
    // takes the router's address and before the constructor body calls setSinks.
    base::LogRouter m_router;
    std::shared_ptr<base::MemoryLogSink> m_sink = std::make_shared<base::MemoryLogSink>();
    // The category "transcription" given here is what GrantingStoresTimeAndVersionAndLogs expects
    // on the first record.
    base::Logger m_log{std::string(base::kLogSubsystem), "transcription", &m_router};
};

// Every row gives level 0 unless audio consent is stored as an integer of at least 2. With valid
// audio consent, the videoChat and no-route entries drop to 1 unless video consent is also valid;
// the other routes get 2.
TEST_F(UploadConsentTest, LevelByStoredVersionsAndRoute)
{
    // Levels in the order stt, audio chat, video chat, unsupported, no route.
    using Levels = std::array<int, 5>;
    struct Case {
        const char* what;
        std::optional<Value> audio;
        std::optional<Value> video;
        Levels levels;
    };
    // Only an integer version counts. Text "2" for audio zeroes every route even though video is
    // valid. A double 2.0 or a negative integer for video counts as no video consent, and a
    // version above 2 counts as consent.
    const Case cases[] = {
        {"none", std::nullopt, std::nullopt, {0, 0, 0, 0, 0}},
        {"audio v1", Value(1), std::nullopt, {0, 0, 0, 0, 0}},
        {"audio v1, video v2", Value(1), Value(2), {0, 0, 0, 0, 0}},
        {"video v2 alone", std::nullopt, Value(2), {0, 0, 0, 0, 0}},
        {"audio v2", Value(2), std::nullopt, {2, 2, 1, 2, 1}},
        {"audio v2, video v1", Value(2), Value(1), {2, 2, 1, 2, 1}},
        {"audio v2, video v2", Value(2), Value(2), {2, 2, 2, 2, 2}},
        {"a later version counts", Value(std::int64_t{3}), Value(std::numeric_limits<std::int64_t>::max()), {2, 2, 2, 2, 2}},
        {"a version stored as text is none", Value("2"), Value(2), {0, 0, 0, 0, 0}},
        {"a version stored as a double is none", Value(2), Value(2.0), {2, 2, 1, 2, 1}},
        {"a negative version is none", Value(2), Value(std::int64_t{-2}), {2, 2, 1, 2, 1}},
    };
    // The routes are in the same order as the Levels entries, so levels[i] belongs to routes[i].
    const std::optional<TranscriptionRoute> routes[] = {TranscriptionRoute::stt, TranscriptionRoute::audioChat,
                                                        TranscriptionRoute::videoChat, TranscriptionRoute::unsupported,
                                                        std::nullopt};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storeVersions(c.audio, c.video);
        // Zero-initialised, then every entry is overwritten by the loop below.
        Levels levels{};
        for (std::size_t i = 0; i < levels.size(); ++i)
            levels[i] = transcriptionConsentLevel(routes[i], preferences());
        EXPECT_EQ(levels, c.levels);
    }
}

TEST_F(UploadConsentTest, GrantingStoresTimeAndVersionAndLogs)
{
    // Video is granted first, before any audio consent. It is still stored and logged, and the
    // videoChat level becomes 2 once audio follows.
    grant(Kind::videoUpload);
    grant(Kind::audioUpload);
    // A repeated audio grant overwrites the stored time with kSecondGrant and writes a third log
    // line. The stored version stays 2.
    grant(Kind::audioUpload, kSecondGrant);
    // The checks below run after reopen(), so the consent values must be kept in the preferences.
    reopen();
    EXPECT_EQ(preferences().intValue(kAudioUploadConsentVersionKey), 2);
    // value_or(0) turns a missing key into a failed comparison instead of reading from an empty
    // optional.
    EXPECT_DOUBLE_EQ(preferences().doubleValue(kAudioUploadConsentGrantedAtKey).value_or(0), 1'700'000'500.25);
    EXPECT_EQ(preferences().intValue(kVideoUploadConsentVersionKey), 2);
    EXPECT_EQ(preferences().doubleValue(kVideoUploadConsentGrantedAtKey), 1'700'000'000.0);
    EXPECT_EQ(transcriptionConsentLevel(TranscriptionRoute::videoChat, preferences()), 2);
    EXPECT_EQ(m_sink->messages(), (std::vector<std::string>{"upload consent granted kind=videoUpload version=2",
                                                            "upload consent granted kind=audioUpload version=2",
                                                            "upload consent granted kind=audioUpload version=2"}));
    // The first record is the video grant. Its category comes from the logger built in the
    // fixture.
    EXPECT_EQ(m_sink->records().front().category, "transcription");
}

// Withdrawing video removes only video's two keys. Withdrawing audio removes all four, including a
// video grant made after the first withdrawal.
TEST_F(UploadConsentTest, WithdrawingAudioTakesVideoWithIt)
{
    grant(Kind::audioUpload);
    grant(Kind::videoUpload);
    withdrawTranscriptionConsent(Kind::videoUpload, preferences(), m_log);
    // After video is withdrawn, only these two audio keys remain.
    EXPECT_EQ(consentKeys(), (std::vector<std::string>{"transcriptionUploadConsentGrantedAt",
                                                       "transcriptionUploadConsentVersion"}));

    grant(Kind::videoUpload);
    withdrawTranscriptionConsent(Kind::audioUpload, preferences(), m_log);
    reopen();
    EXPECT_EQ(consentKeys(), std::vector<std::string>{});
    // With no consent keys and no route, the level is 0.
    EXPECT_EQ(transcriptionConsentLevel(std::nullopt, preferences()), 0);
    const std::vector<std::string> logged = m_sink->messages();
    // Index 2 because the two grants above logged first, at indices 0 and 1.
    EXPECT_EQ(logged.at(2), "upload consent withdrawn kind=videoUpload");
    EXPECT_EQ(logged.back(), "upload consent withdrawn kind=audioUpload");
}

TEST_F(UploadConsentTest, SheetAnswersGrantOnlyOnApproval)
{
    int reloads = 0;
    // The reload callback counts changes, and the clock always returns kFirstGrant, so stored
    // times are predictable.
    TranscriptionConsentPrompt prompt(preferences(), [&] { ++reloads; }, [] { return kFirstGrant; });

    // Nothing is pending, so this approval stores nothing and does not reload, as the checks after
    // the decline show.
    prompt.decide(true); // no sheet open
    prompt.ask(Kind::audioUpload);
    EXPECT_EQ(prompt.pending(), Kind::audioUpload);
    prompt.decide(false); // "Don’t Upload", or Escape
    EXPECT_EQ(prompt.pending(), std::nullopt);
    EXPECT_EQ(consentKeys(), std::vector<std::string>{});
    // A decline clears the pending kind without touching preferences or calling reload.
    EXPECT_EQ(reloads, 0);

    prompt.ask(Kind::audioUpload);
    // The second ask replaces the pending kind. Approval therefore grants video alone and leaves
    // the audio version key absent.
    prompt.ask(Kind::videoUpload);
    prompt.decide(true);
    EXPECT_EQ(prompt.pending(), std::nullopt);
    EXPECT_EQ(preferences().intValue(kVideoUploadConsentVersionKey), 2);
    EXPECT_FALSE(preferences().contains(kAudioUploadConsentVersionKey));
    // Reload runs once for each change to the stored consent.
    EXPECT_EQ(reloads, 1);

    // Withdrawing through the prompt removes the keys and triggers a second reload.
    prompt.withdraw(Kind::videoUpload);
    EXPECT_EQ(consentKeys(), std::vector<std::string>{});
    EXPECT_EQ(reloads, 2);
}

// Only the first paragraph differs between the two kinds. Paragraphs 1 to 4, the buttons and the
// policy address are shared.
TEST(ConsentSheetContent, SaysWhatEachKindUploads)
{
    const TranscriptionConsentSheetContent audio = consentSheetContent(Kind::audioUpload);
    const TranscriptionConsentSheetContent video = consentSheetContent(Kind::videoUpload);
    EXPECT_EQ(audio.title, "Send audio to OpenRouter?");
    EXPECT_EQ(video.title, "Send this video to OpenRouter?");
    // ASSERT stops the test before the loop below indexes paragraphs that are not there.
    ASSERT_EQ(audio.paragraphs.size(), 5U);
    ASSERT_EQ(video.paragraphs.size(), 5U);
    EXPECT_TRUE(audio.paragraphs[0].starts_with("Kestrova extracts the audio from your video on this computer"));
    EXPECT_TRUE(video.paragraphs[0].starts_with("The model you selected accepts video, not audio."));
    for (std::size_t i = 1; i < 5; ++i)
        EXPECT_EQ(audio.paragraphs[i], video.paragraphs[i]);
    EXPECT_EQ(audio.paragraphs[4], "You can withdraw this approval at any time in Settings \xE2\x96\xB8 Transcription. "
                                   "Transcripts already saved on your computer are yours and are never deleted by "
                                   "withdrawing.");
    EXPECT_EQ(audio.declineButton, "Don\xE2\x80\x99t Upload");
    EXPECT_EQ(audio.approveButton, "Upload and Transcribe");
    EXPECT_EQ(audio.privacyPolicyAddress, "https://kestrova.app/privacy");
}

// These raw values are the texts after "kind=" in the logged messages checked above.
TEST(ConsentKind, RawValuesAreTheLoggedNames)
{
    EXPECT_EQ(rawValue(Kind::audioUpload), "audioUpload");
    EXPECT_EQ(rawValue(Kind::videoUpload), "videoUpload");
}

} // namespace
} // namespace kestrova::transcription
