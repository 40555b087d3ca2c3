// The one ISO 8601 stamp: UTC to the second whatever the process's zone, fractions dropped
// towards the earlier second, and calendar edges.
#include "kestrova_base/text/iso_stamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace kestrova::base {
namespace {

using namespace std::chrono;

system_clock::time_point at(milliseconds sinceEpoch)
{
    return system_clock::time_point(duration_cast<system_clock::duration>(sinceEpoch));
}

TEST(IsoStamp, UtcToTheSecond)
{
    struct Case {
        milliseconds sinceEpoch;
        const char* text;
    };
    const Case cases[] = {
        {0ms, "1970-01-01T00:00:00Z"},
        {1'700'000'000'000ms, "2023-11-14T22:13:20Z"},
        {1'700'000'000'999ms, "2023-11-14T22:13:20Z"},
        {951'782'400'000ms, "2000-02-29T00:00:00Z"}, // a leap day
        {1'798'761'599'000ms, "2026-12-31T23:59:59Z"},
        {-1ms, "1969-12-31T23:59:59Z"},              // before 1970 the earlier second
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isoStamp(at(c.sinceEpoch)), c.text);
    }
}

TEST(IsoStamp, IgnoresTheProcessTimeZone)
{
    const char* old = std::getenv("TZ");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("TZ", "Pacific/Kiritimati", 1);
    ::tzset();
    const std::string text = isoStamp(at(1'700'000'000'000ms));
    if (saved)
        ::setenv("TZ", saved->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    EXPECT_EQ(text, "2023-11-14T22:13:20Z");
}

} // namespace
} // namespace kestrova::base
