// Every answer of a run is accounted: costs summed exactly, answers without a cost counted,
// identifiers and languages kept only when acceptable, and the service's audio length compared
// with what was sent. The texts are the ones the queue row shows.
#include "Kestrova/transcription/settings/transcription_accounting.h"

#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>

namespace kestrova::transcription {
namespace {

using openrouter::Decimal;
using openrouter::OpenRouterResponse;

// Builds one service answer from a status, a body and an optional generation ID, leaving every
// other field at its default.
OpenRouterResponse answer(int status, std::string body, std::optional<std::string> generationID = std::nullopt)
{
    return OpenRouterResponse{.statusCode = status, .body = std::move(body), .generationID = std::move(generationID)};
}

// Dereferences the parse result without checking, so it suits only literals known to parse.
Decimal dollars(std::string_view text)
{
    return *Decimal::parse(text);
}

// details() begins with this fixed text; an accounting with nothing recorded returns exactly it.
constexpr const char* kIntro = "USD. Estimate includes chunk overlap, excludes rounding and retries. Reported costs "
                               "include received retry responses; failed or missing charges can arrive later.";

TEST(TranscriptionAccountingTest, EmptyValueHasNoSummaryAndTheFixedDetails)
{
    const TranscriptionAccounting empty;
    EXPECT_EQ(empty.summary(), "");
    EXPECT_EQ(empty.details(), kIntro);
    EXPECT_EQ(empty.durationMismatchWarning(), std::nullopt);
}

// Each case records one status-200 answer with no expected duration. Only a non-negative JSON
// number for "cost" inside an object-valued "usage" counts as reported. Anything else, including
// text, an HTML page or a number too large for any range, adds one unreported attempt.
TEST(TranscriptionAccountingTest, CostsAreSummedOrCountedAsUnreported)
{
    struct Case {
        const char* what;
        std::string body;
        // nullopt means no reported sum at all, which is different from a reported zero.
        std::optional<Decimal> reported; // after one answer
        std::int64_t unreported;
        std::string summary;
    };
    // The summaries show that amounts keep at least two decimals and every significant digit: 0
    // prints "$0.00", and 0.0123 stays "$0.0123".
    const Case cases[] = {
        {"a cost", R"({"usage":{"cost":0.0123}})", dollars("0.0123"), 0, "Reported $0.0123"},
        {"zero counts as reported", R"({"usage":{"cost":0}})", dollars("0"), 0, "Reported $0.00"},
        {"negative is unreported", R"({"usage":{"cost":-0.5}})", std::nullopt, 1, "1 attempt with unreported cost"},
        {"cost as text", R"({"usage":{"cost":"0.5"}})", std::nullopt, 1, "1 attempt with unreported cost"},
        {"usage not an object", R"({"usage":[0.5]})", std::nullopt, 1, "1 attempt with unreported cost"},
        {"no cost", R"({"usage":{"seconds":3}})", std::nullopt, 1, "1 attempt with unreported cost"},
        {"an HTML page", "<html><body>Bad gateway</body></html>", std::nullopt, 1, "1 attempt with unreported cost"},
        {"a cost past any range", R"({"usage":{"cost":1e400}})", std::nullopt, 1, "1 attempt with unreported cost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TranscriptionAccounting accounting;
        accounting.record(answer(200, c.body), std::nullopt);
        EXPECT_EQ(accounting.reportedUSD, c.reported);
        EXPECT_EQ(accounting.unreportedAttempts, c.unreported);
        EXPECT_EQ(accounting.summary(), c.summary);
    }
}

TEST(TranscriptionAccountingTest, RetriedAnswersAddUpExactly)
{
    TranscriptionAccounting accounting;
    accounting.estimatedUSD = dollars("0.24");
    // A failed status still has its reported cost added and its generation ID kept.
    accounting.record(answer(502, R"({"error":{"message":"busy"},"usage":{"cost":0.1}})", "gen-1"), 1200);
    accounting.record(answer(200, R"({"text":"hi","usage":{"cost":0.2}})", "gen-2"), 1200);
    // Both the missing answer and the non-JSON "oops" count as unreported, which gives the 2
    // below.
    accounting.record(std::nullopt, 1200);
    accounting.record(answer(500, "oops"), 1200);
    // Decimal addition makes 0.1 + 0.2 exactly 0.3, so the summary prints "$0.30".
    EXPECT_EQ(accounting.reportedUSD, dollars("0.3")); // not 0.30000000000000004
    EXPECT_EQ(accounting.unreportedAttempts, 2);
    EXPECT_EQ(accounting.summary(), "Estimated $0.24 \xC2\xB7 Reported $0.30 \xC2\xB7 2 attempts with unreported cost");
    EXPECT_EQ(accounting.generationIDs, (std::vector<std::string>{"gen-1", "gen-2"}));

    TranscriptionAccounting tiny;
    tiny.record(answer(200, R"({"usage":{"cost":0.00000012}})"), std::nullopt);
    EXPECT_EQ(tiny.summary(), "Reported $0.00000012");
}

// A missing answer only raises the unreported count: comparing against an otherwise default value
// shows that no duration check ran, even with 30 seconds expected.
TEST(TranscriptionAccountingTest, NoAnswerOnlyCountsAsUnreported)
{
    TranscriptionAccounting accounting;
    accounting.record(std::nullopt, 30);
    TranscriptionAccounting expected;
    expected.unreportedAttempts = 1;
    EXPECT_EQ(accounting, expected);

    TranscriptionAccounting html;
    // Even with an unreadable body, the answer's generation ID is kept.
    html.record(answer(502, "<html>Bad gateway</html>", "gen-html"), 30);
    expected.generationIDs = {"gen-html"};
    EXPECT_EQ(html, expected);
}

// The cases accept letters, digits, '-', '_' and ':' up to 128 characters. They reject 129
// characters, spaces, dots, slashes, non-ASCII and the empty string. Recording each answer twice
// checks that a repeated ID is stored once.
TEST(TranscriptionAccountingTest, KeepsOnlyPlainGenerationIDsOnce)
{
    const std::string longest(128, 'a');
    struct Case {
        std::string id;
        bool kept;
    };
    const Case cases[] = {
        {"gen-abc_123:XYZ", true}, {longest, true},          {longest + "a", false},      {"gen 1", false},
        {"gen.1", false},          {"gen-\xC3\xA9", false},  {"", false},                 {"gen/1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        TranscriptionAccounting accounting;
        accounting.record(answer(200, "{}", c.id), std::nullopt);
        accounting.record(answer(200, "{}", c.id), std::nullopt);
        EXPECT_EQ(accounting.generationIDs, c.kept ? std::vector<std::string>{c.id} : std::vector<std::string>{});
    }
}

TEST(TranscriptionAccountingTest, KeepsUpToSixteenPlainLanguages)
{
    TranscriptionAccounting accounting;
    // Duplicates are compared by exact text, so "EN" is kept beside "en" and only the second "en"
    // is dropped. "pt_BR", "de1", the empty code and the 17-letter code are rejected.
    for (const char* language : {"en", "EN", "en", "zh-Hant-TW", "pt_BR", "de1", "", "abcdefghijklmnopq"})
        accounting.record(answer(200, std::string(R"({"language":")") + language + R"("})"), std::nullopt);
    // A non-string language and a non-2xx answer add nothing.
    accounting.record(answer(200, R"({"language":7})"), std::nullopt);
    accounting.record(answer(404, R"({"language":"fr"})"), std::nullopt);
    EXPECT_EQ(accounting.detectedLanguages, (std::vector<std::string>{"en", "EN", "zh-Hant-TW"}));

    TranscriptionAccounting many;
    std::vector<std::string> expected;
    // Seventeen valid codes, "xa" to "xq", are recorded; only the first 16 are kept, in arrival
    // order.
    for (char letter = 'a'; letter <= 'q'; ++letter) {
        const std::string code = std::string("x") + letter;
        many.record(answer(200, R"({"language":")" + code + R"("})"), std::nullopt);
        if (expected.size() < 16)
            expected.push_back(code);
    }
    EXPECT_EQ(many.detectedLanguages, expected);
    EXPECT_EQ(many.detectedLanguages.back(), "xp"); // the 17th, "xq", is dropped
}

TEST(TranscriptionAccountingTest, ComparesReportedDurationWithTheTolerance)
{
    struct Case {
        double expected;
        const char* duration;
        std::int64_t mismatches;
    };
    // At 1200 expected seconds, an offset of 12 passes and 12.5 is a mismatch. At 30, an offset of
    // 1 passes and 1.5 is a mismatch. A negative or string duration, an expected length of 0, or
    // no expected length (the video case) is never counted.
    const Case cases[] = {
        {1200, "1212", 0}, {1200, "1212.5", 1}, {1200, "1188", 0}, {1200, "1187.5", 1}, {30, "31", 0},
        {30, "31.5", 1},   {30, "28.5", 1},     {30, "-5", 0},     {30, "\"40\"", 0},   {0, "40", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.expected) + " vs " + c.duration);
        TranscriptionAccounting accounting;
        accounting.record(answer(200, std::string(R"({"duration":)") + c.duration + "}"), c.expected);
        EXPECT_EQ(accounting.durationMismatchCount, c.mismatches);
    }
    TranscriptionAccounting video;
    video.record(answer(200, R"({"duration":5000})"), std::nullopt);
    EXPECT_EQ(video.durationMismatchCount, 0);
}

TEST(TranscriptionAccountingTest, OnlySuccessfulAnswersReportAudio)
{
    TranscriptionAccounting accounting;
    // A non-2xx answer contributes neither audio seconds nor a duration comparison.
    accounting.record(answer(500, R"({"duration":99,"usage":{"seconds":99}})"), 30);
    EXPECT_EQ(accounting.reportedAudioSeconds, 0);
    EXPECT_EQ(accounting.durationMismatchCount, 0);

    accounting.record(answer(200, R"({"usage":{"seconds":61.5}})"), std::nullopt);
    // Negative seconds are ignored, as is the second 1e308, whose addition would overflow. The
    // total therefore stays finite.
    accounting.record(answer(200, R"({"usage":{"seconds":-3}})"), std::nullopt);
    accounting.record(answer(200, R"({"usage":{"seconds":1e308}})"), std::nullopt);
    accounting.record(answer(200, R"({"usage":{"seconds":1e308}})"), std::nullopt); // the sum would overflow
    EXPECT_EQ(accounting.reportedAudioSeconds, 61.5 + 1e308);
}

TEST(TranscriptionAccountingTest, DetailsAndWarningTexts)
{
    TranscriptionAccounting accounting;
    // Both answers disagree with what was sent: 1300 against 1200, and 40 against 30. That gives
    // "2 parts". The audio total is 61.25 + 0.5 = 61.75, and languages and IDs keep arrival order.
    accounting.record(answer(200, R"({"language":"en","duration":1300,"usage":{"seconds":61.25,"cost":0.01}})",
                             "gen-a"),
                      1200);
    accounting.record(answer(200, R"({"language":"de","duration":40,"usage":{"seconds":0.5}})", "gen-b"), 30);
    EXPECT_EQ(accounting.details(), std::string(kIntro)
                                        + "\nProvider-reported audio across successful attempts: 61.75 seconds."
                                          "\nDetected languages: en, de"
                                          "\nGeneration IDs:\ngen-a\ngen-b");
    EXPECT_EQ(accounting.durationMismatchWarning(),
              "The provider reported a different audio duration for 2 parts. Review the transcript against the "
              "recording; this does not necessarily mean speech is missing.");

    TranscriptionAccounting one;
    one.record(answer(200, R"({"duration":40})"), 30);
    // A single mismatch uses the singular "part".
    EXPECT_EQ(one.durationMismatchWarning(),
              "The provider reported a different audio duration for 1 part. Review the transcript against the "
              "recording; this does not necessarily mean speech is missing.");
}

// A decimal-comma locale must change neither how answers read nor how seconds print.
TEST(TranscriptionAccountingTest, IgnoresTheProcessLocale)
{
    // The name is copied because the pointer setlocale returns may be overwritten by the next
    // call.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    TranscriptionAccounting accounting;
    accounting.record(answer(200, R"({"duration":31.5,"usage":{"seconds":1234.5,"cost":0.5}})"), 30);
    const std::string details = accounting.details();
    const std::string summary = accounting.summary();
    // The previous locale is restored right after the last call made under the decimal-comma
    // locale. This keeps the rest of the test process on its previous locale.
    std::setlocale(LC_ALL, previous.c_str());
    // The mismatch shows that 31.5 was read with a dot despite the locale; 31 would have passed
    // the tolerance.
    EXPECT_EQ(accounting.durationMismatchCount, 1);
    EXPECT_EQ(summary, "Reported $0.50");
    EXPECT_NE(details.find("audio across successful attempts: 1234.50 seconds."), std::string::npos) << details;
}

} // namespace
} // namespace kestrova::transcription
