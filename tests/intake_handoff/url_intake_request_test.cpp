/*
 * Tests URLIntakeRequest::parse, which turns an intake URL into an action and a list of existing
 * video files, or into a RejectReason. The fixture folder holds real files, a directory, and a
 * live and a dangling symlink, so path checks run against the file system. Inline file parameters
 * are canonicalised and deduplicated. A token is redeemed during parsing when it is the only
 * source of files; otherwise it is kept for verifyHandoffToken, which redeems it later and
 * compares it with the parsed files. The reasons' log text and the shared query codec are covered
 * too.
 */
#include "intake_handoff/url_intake_request.h"

#include "intake_handoff/intake_url.h"
#include "tests/support/temp_dir.h"
#include "tests/intake_handoff/token_claims.h"

#include <gtest/gtest.h>

namespace kestrova::handoff {
namespace {

namespace fs = std::filesystem;
using Kind = URLIntakeRequest::RejectReason::Kind;
using Reason = URLIntakeRequest::RejectReason;

// Preset names are matched exactly, so GIF is unknown; std::less<> allows lookups by string_view.
const std::set<std::string, std::less<>> kKnownPresets = {"mp4-h264", "gif"};

// A folder of things an intake URL may name.
class URLIntake : public ::testing::Test {
protected:
    URLIntake()
    {
        // Canonicalising the temporary folder makes the expected paths equal the canonical paths
        // parse returns, even when the temporary location sits behind a symlink.
        base = fs::canonical(dir.path());
        kestrova::test::writeFile(base / "a.mov", "");
        kestrova::test::writeFile(base / "b.mp4", "");
        kestrova::test::writeFile(base / "a+b.mkv", "");
        kestrova::test::writeFile(base / "notes.txt", "");
        // A directory with a video extension, a link to an existing file and a link to a missing
        // one check that only existing regular files count as valid, after links are resolved.
        fs::create_directory(base / "folder.mov");
        fs::create_symlink(base / "a.mov", base / "link.mov");
        fs::create_symlink(base / "missing.mov", base / "dangling.mov");
    }

    std::string path(const std::string& name) const { return (base / name).string(); }
    // Builds a file query item from the percent-encoded absolute path.
    std::string file(const std::string& name) const { return "file=" + percentEncodeQueryComponent(path(name)); }

    kestrova::test::TempDir dir;
    fs::path base;
};

TEST_F(URLIntake, ParsesOrRefusesByTable)
{
    struct Case {
        std::string url;
        std::optional<Reason> reason;
        std::size_t files = 0;
        std::size_t candidates = 0;
        IntakeAction action = IntakeAction::convert("mp4-h264");
    };
    // Sixty-four namings of a.mov reach the largest file count accepted; after deduplication they
    // collapse to one file.
    std::string many;
    for (int i = 0; i < 64; ++i)
        many += "&" + file("a.mov");
    // The first ten cases each bend the scheme, host, authority, path or value encoding, for
    // example an upper-case scheme, user info, an unencoded space or a %00 escape. Every one of
    // them is refused as malformed.
    const std::string k = "kestrova://convert?";
    // The first occurrence of a key wins, so a valueless preset before preset=gif leaves no
    // preset. A valueless action means convert, and transcribe with even an empty preset is
    // refused. A bare file counts as zero files, and 65 files are out of range. Relative,
    // directory, non-video and dangling paths are not valid. Duplicates and links collapse, +
    // stays literal, unknown keys and fragments are ignored, and a token with no files is unusable
    // when redemption finds nothing.
    const std::vector<Case> cases = {
        {"kestrova://convert", Reason{Kind::malformedURL}},
        {"kestrova://convert/" + file("a.mov"), Reason{Kind::malformedURL}},
        {"Kestrova://convert?preset=gif&" + file("a.mov"), Reason{Kind::malformedURL}},
        {"kestrova://transcribe?action=transcribe&" + file("a.mov"), Reason{Kind::malformedURL}},
        {"kestrova:convert?preset=gif&" + file("a.mov"), Reason{Kind::malformedURL}},
        {"kestrova://user@convert?preset=gif&" + file("a.mov"), Reason{Kind::malformedURL}},
        {k + "preset=gif&file=/a b.mov", Reason{Kind::malformedURL}},
        {k + "preset=gif&file=%zz", Reason{Kind::malformedURL}},
        {k + "preset=gif&file=%2Fa%00.mov", Reason{Kind::malformedURL}},
        {k + "preset=gif&file=%ff", Reason{Kind::malformedURL}},
        {k, Reason{Kind::unknownPreset}},
        {k + "action=transcribe&" + file("a.mov"), std::nullopt, 1, 1, IntakeAction::transcribe()},
        {k + "action=transcribe&preset=&" + file("a.mov"), Reason{Kind::actionCarriesPreset, "transcribe"}},
        {k + "action=Convert&preset=gif&" + file("a.mov"), Reason{Kind::unknownAction, "Convert"}},
        {k + "action&preset=gif&" + file("a.mov"), std::nullopt, 1, 1, IntakeAction::convert("gif")},
        {k + "action=convert&action=transcribe&preset=gif&" + file("a.mov"), std::nullopt, 1, 1, IntakeAction::convert("gif")},
        {k + "preset&preset=gif&" + file("a.mov"), Reason{Kind::unknownPreset}},
        {k + "preset=GIF&" + file("a.mov"), Reason{Kind::unknownPreset, "GIF"}},
        {k + "other=1&preset=gif&x&" + file("a.mov"), std::nullopt, 1, 1, IntakeAction::convert("gif")},
        {k + "preset=gif", Reason{Kind::fileCountOutOfRange, std::nullopt, 0}},
        {k + "preset=gif&file", Reason{Kind::fileCountOutOfRange, std::nullopt, 0}},
        {k + "preset=gif" + many, std::nullopt, 1, 64, IntakeAction::convert("gif")},
        {k + "preset=gif" + many + "&" + file("b.mp4"), Reason{Kind::fileCountOutOfRange, std::nullopt, 65}},
        {k + "preset=gif&file=relative.mov&" + file("folder.mov") + "&" + file("notes.txt") + "&" + file("dangling.mov"),
         Reason{Kind::noValidVideoFiles, std::nullopt, 4}},
        {k + "preset=gif&" + file("nothing-here.mov"), Reason{Kind::noValidVideoFiles, std::nullopt, 1}},
        {k + "preset=gif&" + file("a.mov") + "&" + file("a.mov") + "&" + file("link.mov") + "&" + file("b.mp4"),
         std::nullopt, 2, 4, IntakeAction::convert("gif")},
        {k + "preset=gif&file=" + path("a+b.mkv"), std::nullopt, 1, 1, IntakeAction::convert("gif")}, // "+" is no space
        {k + "preset=gif&" + file("a+b.mkv"), std::nullopt, 1, 1, IntakeAction::convert("gif")},
        {k + "preset=gif&token=ABC&" + file("a.mov") + "#fragment", std::nullopt, 1, 1, IntakeAction::convert("gif")},
        {k + "preset=gif&token=ABC", Reason{Kind::unusableHandoff}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        bool redeemed = false;
        // The redeemer only notes that it was called and finds no token. That makes a token-only
        // URL unusable, and the check below shows inline URLs never call it.
        auto result = URLIntakeRequest::parse(
            c.url,
            [&](std::string_view) -> std::optional<IntakeToken> {
                redeemed = true;
                return std::nullopt;
            },
            kKnownPresets);
        if (c.reason) {
            ASSERT_FALSE(result.has_value());
            // A refusal must match the whole RejectReason, including its detail text and count;
            // logDescription makes a failure readable.
            EXPECT_EQ(result.error(), *c.reason) << result.error().logDescription();
            continue;
        }
        ASSERT_TRUE(result.has_value()) << result.error().logDescription();
        EXPECT_EQ(result->files.size(), c.files);
        EXPECT_EQ(result->candidatePaths.size(), c.candidates);
        EXPECT_EQ(result->action, c.action);
        EXPECT_FALSE(redeemed); // inline paths never redeem in parse
        EXPECT_FALSE(result->consumedToken);
    }
}

TEST_F(URLIntake, KeepsTheFirstNamingOfEachFileCanonically)
{
    // link.mov resolves to a.mov and folder.mov/../b.mp4 to b.mp4. files keeps each canonical path
    // once, in order of first naming. candidatePaths keeps every naming, canonicalised where it
    // resolved, including the relative one and the duplicate.
    std::string url = "kestrova://convert?preset=gif&" + file("link.mov") + "&file=relative.mov&"
                      + file("folder.mov/../b.mp4") + "&" + file("a.mov");
    auto result = URLIntakeRequest::parse(url, {}, kKnownPresets);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->files, (std::vector<std::string>{path("a.mov"), path("b.mp4")}));
    EXPECT_EQ(result->candidatePaths, (std::vector<std::string>{path("a.mov"), "relative.mov", path("b.mp4"), path("a.mov")}));
    // Without a token, verification reports no-token rather than success.
    EXPECT_EQ(result->verifyHandoffToken({}, 0), (std::pair<bool, std::string>{false, "no-token"}));
}

TEST_F(URLIntake, SizeIsCheckedAfterTheShapeOfTheURL)
{
    std::string head = "kestrova://convert?preset=gif&" + file("a.mov") + "&pad=";
    // 16384 bytes is the largest URL accepted; the pad parameter fills it and is ignored as an
    // unknown key.
    std::string exact = head + std::string(16384 - head.size(), 'x');
    ASSERT_EQ(exact.size(), 16384u);
    EXPECT_TRUE(URLIntakeRequest::parse(exact, {}, kKnownPresets));
    auto over = URLIntakeRequest::parse(exact + "x", {}, kKnownPresets);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, Kind::oversizedURL);
    // A 16400-byte URL without a query is reported as malformed rather than oversized, because the
    // shape is checked before the size.
    auto noQuery = URLIntakeRequest::parse("kestrova://convert/" + std::string(16400, 'x'), {}, kKnownPresets);
    ASSERT_FALSE(noQuery);
    EXPECT_EQ(noQuery.error().kind, Kind::malformedURL);
}

class TokenIntake : public URLIntake {
protected:
    double now = 1'800'000'000.0;
    IntakeTokenProcessKey key;
    IntakeTokenProcessStore store{key, [this] { return now; }, {}};
    // Adapts the store's redeem to the callback type parse expects.
    URLIntakeRequest::TokenRedeemer redeem = [this](std::string_view text) { return store.redeem(text); };

    std::string mint(std::vector<std::string> files, IntakeActionKind kind = IntakeActionKind::convert,
                     std::string preset = "gif")
    {
        auto count = static_cast<std::int64_t>(files.size());
        // The request carries the kind's raw text as its actionKind. The preset is passed through
        // even for transcribe, so tests can mint tokens that disagree with their URL.
        return *store.mint({std::move(preset), count, std::move(files), std::string(rawValue(kind)), std::nullopt}, kind);
    }
    std::string tokenURL(const std::string& nonce, IntakeActionKind kind = IntakeActionKind::convert)
    {
        std::string action = kind == IntakeActionKind::convert ? "preset=gif" : "action=transcribe";
        // The URL carries only the action and the token and names no file, so parse must take the
        // files from the token.
        return "kestrova://convert?" + action + "&token=" + nonce;
    }
};

TEST_F(TokenIntake, ATokenOnlyURLTakesItsFilesFromTheToken)
{
    std::string nonce = mint({path("b.mp4"), path("a.mov")});
    now += 30; // still within its life
    // parse is given the current time, 30 s after minting, which is still inside the claim's life.
    auto result = URLIntakeRequest::parse(tokenURL(nonce), redeem, kKnownPresets, now);
    ASSERT_TRUE(result) << result.error().logDescription();
    EXPECT_EQ(result->files, (std::vector<std::string>{path("b.mp4"), path("a.mov")}));
    ASSERT_TRUE(result->consumedToken);
    // Parsing redeemed the claim and left the store empty. Verification still succeeds from the
    // token held in the result, without redeeming again.
    EXPECT_EQ(test::takeAllClaims(store), 0);
    EXPECT_EQ(result->verifyHandoffToken(redeem, now), (std::pair<bool, std::string>{true, "ok"}));

    // Paths that were not canonical make the fingerprint differ after parsing.
    std::string linked = mint({path("link.mov")});
    // The token names link.mov, but parse keeps the canonical a.mov, so the fingerprint recomputed
    // at verification differs from the token's.
    auto viaLink = URLIntakeRequest::parse(tokenURL(linked), redeem, kKnownPresets, now);
    ASSERT_TRUE(viaLink);
    EXPECT_EQ(viaLink->verifyHandoffToken(redeem, now), (std::pair<bool, std::string>{false, "token-mismatch"}));

    std::string transcribe = mint({path("a.mov")}, IntakeActionKind::transcribe, "");
    // A transcribe token minted with an empty preset matches an action=transcribe URL.
    auto transcription = URLIntakeRequest::parse(tokenURL(transcribe, IntakeActionKind::transcribe), redeem, kKnownPresets, now);
    ASSERT_TRUE(transcription);
    EXPECT_EQ(transcription->action, IntakeAction::transcribe());
    EXPECT_TRUE(transcription->verifyHandoffToken(redeem, now).first);
}

TEST_F(TokenIntake, UnusableTokensAreRefused)
{
    // 501 entries are refused even though they name a single path.
    std::vector<std::string> tooMany(501, path("a.mov"));
    struct Case {
        const char* name;
        std::string nonce;
        double age;
        IntakeActionKind urlKind = IntakeActionKind::convert;
    };
    std::string redeemedAlready = mint({path("a.mov")});
    // Redeeming here consumes the claim, so its use in the table finds nothing.
    store.redeem(redeemedAlready);
    // The cases are 501 files, one second past the 30 s life, already used, and a preset or action
    // that differs from the URL's. They also include a transcribe token carrying a preset and text
    // that is not a nonce.
    const Case cases[] = {
        {"501 files", mint(tooMany), 0},
        {"31 seconds old", mint({path("a.mov")}), 31},
        {"already redeemed", redeemedAlready, 0},
        {"other preset", mint({path("a.mov")}, IntakeActionKind::convert, "mp4-h264"), 0},
        {"other action", mint({path("a.mov")}, IntakeActionKind::transcribe, ""), 0},
        {"transcription with a preset", mint({path("a.mov")}, IntakeActionKind::transcribe, "gif"), 0,
         IntakeActionKind::transcribe},
        {"not a token text", "not_a_token", 0},
    };
    double minted = now;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The time given to parse is the shared mint time plus each case's age, so only the aged
        // case is expired by time.
        auto result = URLIntakeRequest::parse(tokenURL(c.nonce, c.urlKind), redeem, kKnownPresets, minted + c.age);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, Kind::unusableHandoff);
    }
    EXPECT_EQ(test::takeAllClaims(store), 0); // each was consumed by its one attempt
}

TEST_F(TokenIntake, AnInlineURLWithATokenIsVerifiedAfterwards)
{
    std::string nonce = mint({path("a.mov")});
    // With files given inline beside a token, parse keeps the token text and leaves redemption to
    // verifyHandoffToken.
    std::string url = "kestrova://convert?preset=gif&token=" + nonce + "&" + file("a.mov");
    auto result = URLIntakeRequest::parse(url, redeem, kKnownPresets, now);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->token, nonce);
    // Not redeemed by parse: the claim is still there to verify.
    EXPECT_EQ(result->verifyHandoffToken(redeem, now), (std::pair<bool, std::string>{true, "ok"}));
    // The first verification redeemed the claim, so a second one finds the token unusable.
    EXPECT_EQ(result->verifyHandoffToken(redeem, now), (std::pair<bool, std::string>{false, "token-unusable"}));

    std::string twoFiles = mint({path("a.mov"), path("b.mp4")});
    auto fewer = URLIntakeRequest::parse("kestrova://convert?preset=gif&token=" + twoFiles + "&" + file("a.mov"), redeem,
                                         kKnownPresets, now);
    ASSERT_TRUE(fewer);
    // The token covers two files but the URL names one, so the fingerprints differ.
    EXPECT_EQ(fewer->verifyHandoffToken(redeem, now), (std::pair<bool, std::string>{false, "token-mismatch"}));
}

TEST(URLIntakeReason, LogDescriptions)
{
    // This detail is sixty characters with a space. The description turns the space into ? and
    // cuts the text to 48 characters.
    std::string sixty = "a b" + std::string(57, 'c');
    struct Case {
        Reason reason;
        std::string text;
    };
    // Letters, digits, dot, underscore and hyphen stay. The two-byte character after h survives,
    // while the three-byte one after the hyphen and the slash each become ?. The expected text is
    // split into two literals so the question marks and bracket are not read as a trigraph.
    const Case cases[] = {
        {{Kind::unknownPreset}, "unknown-preset(<none>)"},
        {{Kind::unknownPreset, sixty}, "unknown-preset(a?b" + std::string(45, 'c') + ")"},
        {{Kind::unknownPreset, "h\xc3\xa9llo_v2.0-\xe2\x9c\x93/"}, "unknown-preset(h\xc3\xa9llo_v2.0-?" "?)"},
        {{Kind::fileCountOutOfRange, std::nullopt, 65}, "file-count-out-of-range(65)"},
        {{Kind::noValidVideoFiles, std::nullopt, 1}, "no-valid-video-files(1 candidate)"},
        {{Kind::noValidVideoFiles, std::nullopt, 0}, "no-valid-video-files(0 candidates)"},
        {{Kind::noValidVideoFiles, std::nullopt, 3}, "no-valid-video-files(3 candidates)"},
        {{Kind::unknownAction, "Convert"}, "unknown-action(Convert)"},
        {{Kind::actionCarriesPreset, "transcribe"}, "action-carries-preset(transcribe)"},
        {{Kind::malformedURL}, "malformed-url"},
        {{Kind::oversizedURL}, "oversized-url"},
        {{Kind::unusableHandoff}, "unusable-handoff"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.reason.logDescription(), c.text);
}

TEST(IntakeURL, BuildsAndReadsWithOneCodec)
{
    // One codec both builds and splits. In values it percent-encodes +, space, &, = and %,
    // percent-encodes non-ASCII text as UTF-8 and leaves slashes alone. A nullopt value yields a
    // bare key.
    std::vector<IntakeURLQueryItem> items = {{"preset", "a+b c&d=e%"}, {"file", "/Vidéos/x?.mov"}, {"flag", std::nullopt}};
    std::string url = buildIntakeURL("kestrova", "convert", items);
    EXPECT_EQ(url, "kestrova://convert?preset=a%2Bb%20c%26d%3De%25&file=/Vid%C3%A9os/x%3F.mov&flag");
    auto parts = splitIntakeURL(url);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme, "kestrova");
    EXPECT_EQ(parts->host, "convert");
    // Splitting decodes back to exactly the items given, including the valueless flag.
    EXPECT_EQ(parts->query, items);
    auto plus = splitIntakeURL("kestrova://convert?preset=a+b");
    ASSERT_TRUE(plus);
    EXPECT_EQ((*plus->query)[0].value, "a+b"); // never a space
}

} // namespace
} // namespace kestrova::handoff
