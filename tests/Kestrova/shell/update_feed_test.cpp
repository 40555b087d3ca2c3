// The feed document, version order, the start rule and download kinds, as tables.
#include "Kestrova/shell/update_download_kind.h"
#include "Kestrova/shell/update_feed.h"

#include <gtest/gtest.h>

namespace kestrova::app {
namespace {

using Location = presets::InstallContext::InstallLocation;

// One parser input. A present version means parsing must succeed with that displayVersion;
// otherwise it must fail with code.
struct ParseCase {
    std::string body;
    std::optional<std::string> version; // absent: fails with `code`
    // The default covers every row whose body is not a readable JSON object: empty, an array,
    // truncated text, a stray non-UTF-8 byte and over-deep nesting.
    UpdateFeedErrorCode code = UpdateFeedErrorCode::notJSONObject;
};

TEST(UpdateFeed, ParsesOnlyAVersionAndAnHttpsPage)
{
    // Each accepting row shares this page, which the loop compares with the parsed URL.
    const std::string page = R"("page":"https://kestrova.example/download")";
    // Extra keys and a build are accepted, and the version may have one to three parts.
    // Non-numeric or empty parts, a suffix, nine parts, a missing or non-https page, a page with
    // user info, or a build with a space are each refused with their own code.
    const ParseCase cases[] = {
        {R"({"version":"2.0.1","build":"201",)" + page + "}", "2.0.1"},
        {R"({"version":"3",)" + page + "}", "3"},
        {R"({"version":"2.0",)" + page + R"(,"extra":[1,2]})", "2.0"},
        {"", std::nullopt},
        {"[1]", std::nullopt},
        {R"({"version":"2.0")", std::nullopt},
        {"{\"version\":\"2.0\",\"page\":\"https://k.example/\xff\"}", std::nullopt},
        {R"({"page":"https://kestrova.example/"})", std::nullopt, UpdateFeedErrorCode::invalidVersion},
        {R"({"version":2,)" + page + "}", std::nullopt, UpdateFeedErrorCode::invalidVersion},
        {R"({"version":"2.0-beta",)" + page + "}", std::nullopt, UpdateFeedErrorCode::invalidVersion},
        {R"({"version":"2..0",)" + page + "}", std::nullopt, UpdateFeedErrorCode::invalidVersion},
        {R"({"version":"1.2.3.4.5.6.7.8.9",)" + page + "}", std::nullopt, UpdateFeedErrorCode::invalidVersion},
        {R"({"version":"2.0"})", std::nullopt, UpdateFeedErrorCode::invalidPage},
        {R"({"version":"2.0","page":"http://kestrova.example/"})", std::nullopt, UpdateFeedErrorCode::invalidPage},
        {R"({"version":"2.0","page":"file:///etc/passwd"})", std::nullopt, UpdateFeedErrorCode::invalidPage},
        {R"({"version":"2.0","page":"https://user:pw@kestrova.example/"})", std::nullopt,
         UpdateFeedErrorCode::invalidPage},
        {R"({"version":"2.0","build":"2 0",)" + page + "}", std::nullopt, UpdateFeedErrorCode::invalidBuild},
        {std::string(kMaxUpdateFeedBytes + 1, ' '), std::nullopt, UpdateFeedErrorCode::responseTooLarge},
        // Eight levels in all are read; a ninth is refused like any text that is no object.
        {R"({"version":"2.0",)" + page + R"(,"extra":[[[[[[[1]]]]]]]})", "2.0"},
        {R"({"version":"2.0",)" + page + R"(,"extra":)" + std::string(20'000, '[') + std::string(20'000, ']') + "}",
         std::nullopt},
    };
    for (const ParseCase& c : cases) {
        // Only the first 80 characters are traced, because two bodies are tens of thousands of
        // characters long.
        SCOPED_TRACE(c.body.substr(0, 80));
        auto parsed = parseUpdateFeed(c.body);
        if (c.version) {
            ASSERT_TRUE(parsed.has_value()) << parsed.error().description;
            EXPECT_EQ(parsed->displayVersion, *c.version);
            EXPECT_EQ(parsed->page, QUrl("https://kestrova.example/download"));
        } else {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error().domain, "UpdateFeed");
            // The error code is compared as a long, so the enum is cast before the check.
            EXPECT_EQ(parsed.error().code, static_cast<long>(c.code));
        }
    }
}

TEST(UpdateFeed, OrdersVersionsNumerically)
{
    struct Case {
        const char* offered;
        const char* current;
        bool newer;
    };
    const Case cases[] = {
        {"1.10", "1.9", true},   {"1.9", "1.10", false}, {"2.0.0", "1.99.99", true}, {"1.2", "1.2.0", false},
        {"1.2.0.1", "1.2", true}, {"1.4.2", "1.4.2", false}, {"2.0", "dev", false},  {"2.0", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.offered) + " vs " + c.current);
        EXPECT_EQ(isNewerRelease({c.offered, std::nullopt, QUrl()}, c.current), c.newer);
    }
}

// Starting needs all three: an https URL with a host, a bundle, and any install location except
// applications.
TEST(UpdateFeed, StartsOnlyWithAnHttpsFeedABundleAndNoSystemInstall)
{
    struct Case {
        const char* url;
        bool bundle;
        Location location;
        bool starts;
    };
    const Case cases[] = {
        {"https://updates.kestrova.example/feed.json", true, Location::shared, true},
        {"https://updates.kestrova.example/feed.json", true, Location::otherBundle, true},
        {"https://updates.kestrova.example/feed.json", true, Location::development, true},
        {"https://updates.kestrova.example/feed.json", true, Location::applications, false},
        {"https://updates.kestrova.example/feed.json", false, Location::shared, false},
        {"http://updates.kestrova.example/feed.json", true, Location::shared, false},
        {"", true, Location::shared, false},
        {"https://", true, Location::shared, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(updateFeedShouldStart(c.url, c.bundle, c.location), c.starts);
    }
}

TEST(UpdateFeed, TheDownloadPageOpenerRefusesAllButHttps)
{
    // http, file, a custom scheme and an empty URL are each refused, so the opener returns false
    // without opening anything.
    for (const char* page : {"http://kestrova.example/download", "file:///etc/passwd", "kestrova://convert", ""}) {
        SCOPED_TRACE(page);
        EXPECT_FALSE(openUpdateDownloadPage(QUrl(page)));
    }
}

// Only an exact lowercase ".delta" or ".zip" suffix names a kind. Any other suffix is "unknown". A
// URL without a file name, or no URL at all, gives "missing-filename".
TEST(UpdateDownloadKind, NamesTheKindByTheCaseSensitiveSuffix)
{
    struct Case {
        std::optional<QUrl> url;
        UpdateDownloadKind expected;
    };
    const Case cases[] = {
        {QUrl("https://k.example/u/Kestrova-2.0.delta"), {"delta", "Kestrova-2.0.delta"}},
        {QUrl("https://k.example/u/Kestrova-2.0.zip"), {"full", "Kestrova-2.0.zip"}},
        {QUrl("https://k.example/u/Kestrova-2.0.ZIP"), {"unknown", "Kestrova-2.0.ZIP"}},
        {QUrl("https://k.example/u/Kestrova-2.0.DELTA"), {"unknown", "Kestrova-2.0.DELTA"}},
        {QUrl("https://k.example/u/Kestrova-2.0.dmg"), {"unknown", "Kestrova-2.0.dmg"}},
        {QUrl("https://k.example/u/"), {"unknown", "missing-filename"}},
        {QUrl("https://k.example"), {"unknown", "missing-filename"}},
        {std::nullopt, {"unknown", "missing-filename"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url ? c.url->toString().toStdString() : "no URL");
        EXPECT_EQ(updateDownloadKind(c.url), c.expected);
    }
}

} // namespace
} // namespace kestrova::app
