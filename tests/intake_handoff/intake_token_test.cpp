/*
 * Tests the process-local token store, which mints a one-time claim for a handoff request and
 * redeems it by its exact nonce. Redemption checks the signed tag, and sweeps drop expired claims.
 * The fixture injects a settable clock and captures scheduled sweeps so the test decides when they
 * run. takeAllClaims drains the store by sweeping at infinite time and reports how many claims it
 * held. The path fingerprint, the authenticated message layout, a failing key and the token's JSON
 * form are covered as well.
 */
#include "intake_handoff/intake_token.h"

#include "tests/intake_handoff/token_claims.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>

namespace kestrova::handoff {
namespace {

// A store over a fake clock whose sweeps are kept for the test to run.
struct TokenFixture {
    // A fixed starting time keeps createdAt and expiry arithmetic predictable; tests move the
    // clock by assigning to now.
    double now = 1'800'000'000.0;
    std::vector<std::pair<std::chrono::nanoseconds, std::function<void()>>> sweeps;
    IntakeTokenProcessKey key;
    // The clock lambda reads now on every call, so later changes to now reach the store. The
    // scheduler records each sweep with its delay instead of running it.
    IntakeTokenProcessStore store{key, [this] { return now; },
                                  [this](std::chrono::nanoseconds delay, std::function<void()> work) {
                                      sweeps.emplace_back(delay, std::move(work));
                                  }};
};

IntakeHandoffRequest requestFor(std::vector<std::string> files)
{
    auto count = static_cast<std::int64_t>(files.size());
    return {"mp4-h264", count, std::move(files), "convert", std::nullopt};
}

TEST(IntakeToken, FingerprintIsFnv1aOfTheSortedPaths)
{
    struct Case {
        std::vector<std::string> paths;
        const char* fingerprint;
    };
    // Paths are sorted before hashing, so order never changes the fingerprint, and an empty list
    // hashes the same as one empty path. The composed and decomposed accents give different
    // fingerprints, so the hash covers the bytes as given, not their normalised form.
    const Case cases[] = {
        {{}, "cbf29ce484222325"},
        {{""}, "cbf29ce484222325"},
        {{"a"}, "af63dc4c8601ec8c"},
        {{"/a", "/b"}, "2fdb8b45ef81db9e"},
        {{"/b", "/a"}, "2fdb8b45ef81db9e"},
        // A decomposed "e\u0301" sorts as the composed U+00E9, after "/f"; its bytes stay as given.
        {{"/e\xcc\x81", "/f"}, "ac2bd3639cc53cf"},
        {{"/f", "/e\xcc\x81"}, "ac2bd3639cc53cf"},
        {{"/\xc3\xa9", "/f"}, "95705cadbdbf5d91"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fingerprint);
        EXPECT_EQ(filesFingerprint(c.paths), c.fingerprint);
    }
}

TEST(IntakeToken, MintsARedeemableOneTimeClaim)
{
    TokenFixture f;
    auto nonce = f.store.mint(requestFor({"/v/b.mov", "/v/a.mov"}), IntakeActionKind::transcribe);
    ASSERT_TRUE(nonce);
    // Minting gives a 36-character nonce and schedules one sweep 31 s out, one second past the 30
    // s life of a claim.
    EXPECT_EQ(nonce->size(), 36u);
    ASSERT_EQ(f.sweeps.size(), 1u);
    EXPECT_EQ(f.sweeps[0].first, std::chrono::seconds(31));

    auto token = f.store.redeem(*nonce);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->nonce, *nonce);
    EXPECT_EQ(token->createdAt, f.now);
    EXPECT_EQ(token->actionKind, IntakeActionKind::transcribe);
    // The token keeps the files in the order requested, while its fingerprint is the
    // order-independent one.
    EXPECT_EQ(token->handoffFiles, (std::vector<std::string>{"/v/b.mov", "/v/a.mov"}));
    EXPECT_EQ(token->filesFingerprint, filesFingerprint(token->handoffFiles));
    EXPECT_EQ(token->authenticationVersion, 1);
    // A 44-character tag is the length of base64 for 32 bytes with padding.
    EXPECT_EQ(token->authenticationTag.size(), 44u);

    // Redemption removes the claim, so a second redeem fails and the sweep finds nothing left.
    EXPECT_FALSE(f.store.redeem(*nonce)); // consumed
    EXPECT_EQ(test::takeAllClaims(f.store), 0);
}

TEST(IntakeToken, FileOrderChangesTheTagButNotTheFingerprint)
{
    TokenFixture f;
    std::array<std::uint8_t, 32> key{};
    key.fill(7);
    IntakeToken a{"N", 1.0, "p", 2, IntakeActionKind::convert, {"/a", "/b"}, filesFingerprint({"/a", "/b"}), 1, ""};
    IntakeToken b = a;
    b.handoffFiles = {"/b", "/a"};
    b.filesFingerprint = filesFingerprint(b.handoffFiles);
    EXPECT_EQ(a.filesFingerprint, b.filesFingerprint);
    // The fingerprint ignores order, but the tag is computed over handoffFiles as given, so
    // reordering the files changes the signature.
    EXPECT_NE(IntakeToken::sign(a, key), IntakeToken::sign(b, key));
    // The message is the label, then each field in its fixed encoding.
    std::string message = IntakeToken::authenticatedMessage(a);
    // The 22-byte label ends in the NUL checked below. Each string field adds an 8-byte length
    // prefix before its bytes: the one-byte nonce and preset are 8 + 1, convert is 8 + 7, and the
    // two files are 2 * (8 + 2).
    EXPECT_EQ(message.size(), 22 + 4 + (8 + 1) + 8 + (8 + 1) + 8 + (8 + 7) + (8 + a.filesFingerprint.size()) + 4
                                  + 2 * (8 + 2));
    EXPECT_EQ(message[21], '\0');
}

TEST(IntakeToken, TamperedClaimIsRefusedAndGone)
{
    TokenFixture f;
    auto nonce = f.store.mint(requestFor({"/v/a.mov"}), IntakeActionKind::convert);
    ASSERT_TRUE(nonce);
    auto genuine = f.store.redeem(*nonce);
    ASSERT_TRUE(genuine);

    // Each change alters the tag, the files, the preset or the version, or it breaks the tag's
    // base64 form or its length. registerToken puts the changed claim back under the same nonce.
    const std::vector<std::function<void(IntakeToken&)>> tampers = {
        [](IntakeToken& t) { t.authenticationTag[0] = t.authenticationTag[0] == 'A' ? 'B' : 'A'; },
        [](IntakeToken& t) { t.handoffFiles = {"/etc/passwd"}; },
        [](IntakeToken& t) { t.presetID = "gif"; },
        [](IntakeToken& t) { t.authenticationVersion = 2; },
        [](IntakeToken& t) { t.authenticationTag = "not base64!"; },
        [](IntakeToken& t) { t.authenticationTag.pop_back(); },
    };
    for (std::size_t i = 0; i < tampers.size(); ++i) {
        SCOPED_TRACE(i);
        IntakeToken changed = *genuine;
        tampers[i](changed);
        f.store.registerToken(changed);
        EXPECT_FALSE(f.store.redeem(changed.nonce));
        // A claim that fails verification is still consumed: redeem refuses it, and afterwards
        // there is nothing left to sweep or redeem.
        EXPECT_EQ(test::takeAllClaims(f.store), 0);
        EXPECT_FALSE(f.store.redeem(changed.nonce));
    }
    // Registering the unchanged token again and redeeming it shows the refusals came from the
    // changes, not from re-registration.
    f.store.registerToken(*genuine); // unchanged, it still verifies
    EXPECT_EQ(f.store.redeem(genuine->nonce), genuine);
}

TEST(IntakeToken, MalformedTextIsRefusedWithoutTouchingClaims)
{
    TokenFixture f;
    auto nonce = f.store.mint(requestFor({"/v/a.mov"}), IntakeActionKind::convert);
    ASSERT_TRUE(nonce);
    IntakeToken odd = *f.store.redeem(*nonce);
    // The texts are empty, 65 characters long, or contain a space, an underscore, a letter past F
    // or a trailing newline. Each is refused without consuming the claim held under it, which
    // takeAllClaims then still finds.
    const std::string malformed[] = {"", std::string(65, 'A'), "ABC DEF", "ABC_DEF", "ABCG", "abc\n"};
    for (const auto& text : malformed) {
        odd.nonce = text;
        f.store.registerToken(odd); // a claim held under exactly that text
        EXPECT_FALSE(f.store.redeem(text));
        EXPECT_EQ(test::takeAllClaims(f.store), 1) << text;
        f.store.removeExpired(f.now + 1000);
    }
    // Exact match only: the lower-case form of an upper-case nonce finds nothing.
    auto upper = f.store.mint(requestFor({"/v/a.mov"}), IntakeActionKind::convert);
    std::string lower = *upper;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    }
    EXPECT_FALSE(f.store.redeem(lower));
    EXPECT_EQ(test::takeAllClaims(f.store), 1);
}

TEST(IntakeToken, SweepKeepsThirtySecondsAndDropsMore)
{
    TokenFixture f;
    double minted = f.now;
    auto young = f.store.mint(requestFor({"/v/a.mov"}), IntakeActionKind::convert);
    f.now = minted + 0.001;
    auto older = f.store.mint(requestFor({"/v/b.mov"}), IntakeActionKind::convert);
    ASSERT_TRUE(young && older);
    // At exactly 30 s neither claim is dropped, so a claim lives through the whole 30 s.
    EXPECT_EQ(f.store.removeExpired(minted + 30.0), 0);
    EXPECT_EQ(f.store.removeExpired(minted + 30.001 + 1e-9), 1); // only the first is past 30 s
    EXPECT_FALSE(f.store.redeem(*young));
    // The second claim was minted at minted + 0.001. A clock reading 30.5 s before minting is
    // 30.501 s from it, so expiry counts distance in either direction.
    EXPECT_EQ(f.store.removeExpired(minted - 30.5), 1); // a claim far in the future of the clock goes too

    // The scheduled sweep reads the clock when it runs.
    auto last = f.store.mint(requestFor({"/v/c.mov"}), IntakeActionKind::convert);
    ASSERT_TRUE(last);
    f.now += 31;
    // When the captured sweep runs, now is 31 s past the last mint, which is beyond the 30 s life,
    // so that claim is dropped.
    f.sweeps.back().second();
    EXPECT_EQ(test::takeAllClaims(f.store), 0);
}

TEST(IntakeToken, NoKeyMeansNoNonceAndNoRedemption)
{
    int asked = 0;
    // The key's random draw fails, so the store has no key to sign or verify with.
    IntakeTokenProcessKey key([&](void*, std::size_t) {
        ++asked;
        return false;
    });
    IntakeTokenProcessStore store(key, [] { return 1.0; }, {});
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(store.mint(requestFor({"/v/a.mov"}), IntakeActionKind::convert));
    EXPECT_EQ(asked, 1); // drawn once for the life of the key
    IntakeToken token{"ABCD", 1.0, "p", 1, IntakeActionKind::convert, {"/a"}, "", 1, ""};
    store.registerToken(token);
    // Without a key, even a registered claim cannot be redeemed, since its tag cannot be checked.
    EXPECT_FALSE(store.redeem("ABCD"));
}

TEST(IntakeToken, JsonFormRequiresOnlyItsCoreFields)
{
    IntakeToken token{"N", 12.5, "p", 1, IntakeActionKind::transcribe, {"/a"}, "ff", 1, "tag"};
    nlohmann::json json = token;
    // Converting to JSON and back yields an equal token.
    EXPECT_EQ(intakeTokenFromJson(json), token);
    // With nonce, createdAt, presetID and fileCount present, a missing actionKind becomes convert
    // and a missing version 0. A null handoffFiles becomes an empty list.
    auto minimal = intakeTokenFromJson(nlohmann::json::parse(R"({"nonce":"N","createdAt":1,"presetID":"","fileCount":0,"handoffFiles":null})"));
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->actionKind, IntakeActionKind::convert);
    EXPECT_EQ(minimal->authenticationVersion, 0);
    EXPECT_TRUE(minimal->handoffFiles.empty());
    EXPECT_FALSE(intakeTokenFromJson(nlohmann::json::parse(R"({"nonce":"N","createdAt":1,"presetID":""})")));
    // An actionKind text that matches no kind refuses the token, and the match is case-sensitive.
    EXPECT_FALSE(intakeTokenFromJson(
        nlohmann::json::parse(R"({"nonce":"N","createdAt":1,"presetID":"","fileCount":0,"actionKind":"Convert"})")));
}

} // namespace
} // namespace kestrova::handoff
