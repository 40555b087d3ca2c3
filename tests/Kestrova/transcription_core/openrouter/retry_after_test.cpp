// Reading when the service wants the next attempt: Retry-After in seconds or as a date.
#include "Kestrova/transcription_core/openrouter/retry_after.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

namespace kestrova::openrouter {
namespace {

std::string httpDate(std::chrono::system_clock::time_point when)
{
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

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
        // Outside the years the clock's nanoseconds can hold.
        {"Sun, 06 Nov 1194 08:49:37 GMT", std::nullopt},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 253'402'300'799.0 - 1'800'000'000.0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(parseRetryAfter(row.value, now), row.seconds) << "[" << row.value << "]";
}

// A decimal comma locale must not change how the header's number reads.
TEST(ParseRetryAfter, IgnoresTheProcessLocale)
{
    std::string previous = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    auto seconds = parseRetryAfter("2.5", std::chrono::system_clock::now());
    auto comma = parseRetryAfter("2,5", std::chrono::system_clock::now());
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(seconds, 2.5);
    EXPECT_EQ(comma, std::nullopt);
}

} // namespace
} // namespace kestrova::openrouter
