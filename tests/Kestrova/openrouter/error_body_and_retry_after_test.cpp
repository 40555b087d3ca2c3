// Reading what an answer says beyond its status: the error body's verdict and Retry-After.
#include "Kestrova/openrouter/error_body_verdict.h"
#include "Kestrova/openrouter/retry_after.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

namespace kestrova::openrouter {
namespace {

using Verdict = std::optional<ErrorBodyVerdict>;

// Grows the text to exactly size bytes with spaces, so a boundary row can hit an exact byte count.
// For example, the 32-byte privacyCode padded to 65536 gains 65,504 spaces. A size below the
// text's length would cut the JSON short instead, so callers pass only larger sizes.
std::string padded(std::string json, std::size_t size)
{
    // JSON ignores trailing white space, so the size changes and the meaning does not.
    json.resize(size, ' ');
    return json;
}

// The rows show how the verdict is reached. Codes match in any case but only as strings: a numeric
// 402 gives no verdict. Phrases are found anywhere in the message. A provider name made only of
// white space counts as none. A refusal outranks a named provider. A message of the wrong type
// spoils the whole verdict. Bodies over 65,536 bytes get no verdict even when they carry a refusal
// code.
TEST(ClassifyErrorBody, TellsRefusalsFromProviderFailures)
{
    // Shared by the two size rows so that only the length differs between them, and the
    // 65,537-byte miss can come from the size alone.
    const std::string privacyCode = R"({"error":{"code":"data_policy"}})";
    struct Row {
        const char* name;
        std::string body;
        Verdict verdict;
    };
    const Row rows[] = {
        {"empty", "", std::nullopt},
        {"not JSON", "<html><body>502 Bad Gateway</body></html>", std::nullopt},
        {"error null", R"({"error":null})", std::nullopt},
        {"no error", R"({"message":"data policy"})", std::nullopt},
        {"code in capitals", R"({"error":{"code":"DATA_POLICY"}})", ErrorBodyVerdict::privacyRouting},
        {"each code", R"({"error":{"code":"no_allowed_providers"}})", ErrorBodyVerdict::privacyRouting},
        {"numeric code", R"({"error":{"code":402,"message":"Payment required"}})", std::nullopt},
        {"phrase anywhere, any case", R"({"error":{"code":"x","message":"Sorry: No Endpoints FOUND here"}})",
         ErrorBodyVerdict::privacyRouting},
        {"phrase data_collection", R"({"error":{"message":"data_collection=deny left nothing"}})",
         ErrorBodyVerdict::privacyRouting},
        {"blank provider", R"({"error":{"message":"boom","metadata":{"provider_name":" \n\t"}}})", std::nullopt},
        {"named provider", R"({"error":{"message":"boom","metadata":{"provider_name":"Azure"}}})",
         ErrorBodyVerdict::providerFailure},
        {"refusal wins over a provider",
         R"({"error":{"code":"data_policy","metadata":{"provider_name":"Azure"}}})", ErrorBodyVerdict::privacyRouting},
        {"message of the wrong type", R"({"error":{"message":5,"metadata":{"provider_name":"Azure"}}})", std::nullopt},
        {"exactly 65,536 bytes", padded(privacyCode, 65536), ErrorBodyVerdict::privacyRouting},
        {"65,537 bytes", padded(privacyCode, 65537), std::nullopt},
    };
    // Streaming row.name makes a failing expectation name its row, since all rows share one loop.
    for (const auto& row : rows)
        EXPECT_EQ(classifyErrorBody(row.body), row.verdict) << row.name;
}

// Formats a moment in the fixed GMT form that parseRetryAfter must accept. gmtime_r breaks the
// time down in UTC whatever the machine's zone is. The %a and %b names come out in English under
// the C locale the process starts in. Sixty-four bytes holds the 29 characters of a date such as
// "Thu, 15 Jan 2027 08:00:30 GMT".
std::string httpDate(std::chrono::system_clock::time_point when)
{
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

// A date is turned into seconds as its distance from now, so now plus 30 seconds reads as 30.0 and
// a date in the past reads as nothing. A plain number may be padded with spaces or tabs and may
// carry a plus sign. A newline, a unit, a negative value, nan, an ISO form, a numeric zone or day
// 32 each give nothing.
TEST(ParseRetryAfter, ReadsSecondsAndDates)
{
    // Whole seconds, so a date written from it reads back exactly.
    auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    struct Row {
        std::string value;
        std::optional<double> seconds;
    };
    const Row rows[] = {
        {"120", 120.0},
        {"  2.5\t", 2.5},
        {"0", 0.0},
        {"+7", 7.0},
        {"-3", std::nullopt},
        {"nan", std::nullopt},
        {"", std::nullopt},
        {"\n5", std::nullopt},
        {"5 s", std::nullopt},
        {httpDate(now + std::chrono::seconds(30)), 30.0},
        {"  " + httpDate(now + std::chrono::seconds(90)), 90.0},
        {httpDate(now - std::chrono::seconds(30)), std::nullopt},
        {"2027-01-15T08:00:30Z", std::nullopt},
        {"Fri, 15 Jan 2027 08:00:30 +0000", std::nullopt},
        {"Fri, 32 Jan 2027 08:00:30 GMT", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(parseRetryAfter(row.value, now), row.seconds) << "[" << row.value << "]";
}

// A decimal comma locale must not change how the header's number reads.
TEST(ParseRetryAfter, IgnoresTheProcessLocale)
{
    // The name is copied into a string because the pointer setlocale returns can be overwritten by
    // the next setlocale call.
    std::string previous = std::setlocale(LC_ALL, nullptr);
    // A failed setlocale leaves the locale as it was, so skipping here needs no restore.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    // Both parses run while the decimal comma locale is in force; the result for "2,5" shows the
    // comma is not taken as a decimal separator.
    auto seconds = parseRetryAfter("2.5", std::chrono::system_clock::now());
    auto comma = parseRetryAfter("2,5", std::chrono::system_clock::now());
    // Restored before the expectations so later tests run in the original locale whatever these
    // results are.
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(seconds, 2.5);
    EXPECT_EQ(comma, std::nullopt);
}

} // namespace
} // namespace kestrova::openrouter
