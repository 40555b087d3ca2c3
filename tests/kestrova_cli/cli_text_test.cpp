// The tool's lines about files: names with control characters quoted so they keep to their line,
// and a failure's text reduced to its sentence.
#include "kestrova_cli/cli_text.h"

#include "tests/support/media_fixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrova::cli {
namespace {

// Each case expects either the name itself or its $'…' form. Every quoted form is also run through
// bash, which must print the original bytes, so the quoting is checked against the shell itself.
TEST(PrintedNames, ControlCharactersAreQuotedAndTheShellReadsThemBack)
{
    struct Case {
        std::string name;
        std::string printed; // empty: printed unchanged
    };
    const Case cases[] = {
        {"/videos/clip.mp4", ""},
        {"/videos/Caf\u00e9 \u2013 \u6771\u4eac.mp4", ""},
        {"/videos/back\\slash 'quoted'.mp4", ""},
        {"/videos/new\nline.mp4", "$'/videos/new\\nline.mp4'"},
        {"/videos/tab\there.mp4", "$'/videos/tab\\there.mp4'"},
        {"/videos/esc\x1b[31mape.mp4", "$'/videos/esc\\x1b[31mape.mp4'"},
        {"/videos/del\x7f.mp4", "$'/videos/del\\x7f.mp4'"},
        {"/videos/it's\r\\n.mp4", "$'/videos/it\\'s\\r\\\\n.mp4'"},
        {"/videos/csi\u009b2J.mp4", "$'/videos/csi\\u009b2J.mp4'"},
        {"/videos/latin1 \xe9t\xe9.mp4", "$'/videos/latin1 \\xe9t\\xe9.mp4'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed);
        const std::string printed = printableName(c.name);
        EXPECT_EQ(printed, c.printed.empty() ? c.name : c.printed);
        // Whatever the case, no raw newline, carriage return or escape byte survives, so a name
        // can neither split the tool's line nor reach the terminal as a control sequence.
        EXPECT_EQ(printed.find_first_of("\n\r\x1b"), std::string::npos);
        if (c.printed.empty())
            continue;
        // Pasted into a shell, the quoted form is the name again.
        const auto echoed = test::runCommand({"env", "LC_ALL=C.UTF-8", "bash", "-c", "printf %s " + printed});
        EXPECT_EQ(echoed.output, c.name);
    }
}

// Traced cases: text after the first blank line is dropped; lines of one paragraph are joined with
// "; "; leading blank lines and carriage returns are skipped; control characters are escaped;
// blank-only text gives an empty line.
TEST(PrintedFailures, OneLineHoldingTheSentence)
{
    struct Case {
        std::string text;
        std::string line;
    };
    const Case cases[] = {
        {"This file isn't a video Kestrova can read.\n\n[mov,mp4 @ 0x5581] moov atom not found\n/v/x.mp4: Invalid data "
         "found when processing input\n",
         "This file isn't a video Kestrova can read."},
        {"Error opening input\nConversion failed!\n", "Error opening input; Conversion failed!"},
        {"\n\r\nlate words\r\n\r\nmore", "late words"},
        {"a\x1b[2Jb\tc", "a\\x1b[2Jb\\tc"},
        {"\n\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(failureLine(c.text), c.line);
    }
}

} // namespace
} // namespace kestrova::cli
