/*
 * Tests that parseCommandLine checks --start against the time grammar. Accepted text is kept word
 * for word in trim.start, and rejected text gives an exact error message that quotes it.
 */
#include "kestrova_cli/cli_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrova::cli {
namespace {

std::expected<CommandLine, std::string> parse(std::string_view command, std::vector<std::string_view> arguments)
{
    return parseCommandLine(command, arguments);
}

TEST(CommandLineOptions, TimesFollowTheTrimFieldGrammar)
{
    struct Case {
        std::string_view text;
        bool accepted;
    };
    // A fraction is allowed only on the last field, and a minutes or seconds field must be below
    // 60. Signs, exponents, blanks, a trailing point, inf and an empty text are refused.
    constexpr Case cases[] = {
        {"30", true},      {"1:30", true},    {"01:02:03.5", true}, {"0:59.999", true},
        {"-0:30", false},  {"+30", false},    {"1e1", false},       {"", false},
        {"1::30", false},  {"0:60", false},   {"1:2:3:4", false},   {" 30", false},
        {"30.", false},    {"inf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string option = "--start=" + std::string(c.text);
        auto line = parse("convert", {"--preset", "mp4-h264", option, "in.mp4"});
        EXPECT_EQ(line.has_value(), c.accepted);
        if (line) {
            EXPECT_EQ(line->trim.start, std::string(c.text));
        } else {
            EXPECT_EQ(line.error(), "--start: not a time (SS, MM:SS or HH:MM:SS): '" + std::string(c.text) + "'");
        }
    }
    // A value that looks like an option is still read as the time it claims to be, and refused.
    auto negative = parse("cut", {"--start", "-0:30", "--end", "0:32", "in.mp4"});
    // "-0:30", given as its own argument after --start, is taken as the value rather than as an
    // option, and the grammar refuses it.
    ASSERT_FALSE(negative);
    EXPECT_EQ(negative.error(), "--start: not a time (SS, MM:SS or HH:MM:SS): '-0:30'");
}

} // namespace
} // namespace kestrova::cli
