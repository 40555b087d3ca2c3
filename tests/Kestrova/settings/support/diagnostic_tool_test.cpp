// The bounded tool runner: whatever a tool does wrong, the report gets nothing rather than a
// partial or garbled text, and no child is left behind.
#include "Kestrova/settings/support/diagnostic_tool.h"

#include "tests/support/child_process_test.h"
#include "tests/support/fake_tool.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace kestrova::app {
namespace {

class DiagnosticToolTest : public test::ChildProcessTest {
protected:
    test::TempDir dir;
};

TEST_F(DiagnosticToolTest, GivesOutputOnlyWhenTheWholeRunIsSound)
{
    struct Case {
        const char* name;
        const char* body;
        bool requireZeroExit;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"merged streams", "echo out; echo err >&2", false, "out\nerr\n"},
        {"non-zero exit allowed", "echo partial; exit 3", false, "partial\n"},
        {"non-zero exit required away", "echo partial; exit 3", true, std::nullopt},
        {"invalid UTF-8", "printf 'ok \\377\\376\\n'", false, std::nullopt},
        {"over 4 MiB", "head -c 5000000 /dev/zero | tr '\\0' a", false, std::nullopt},
        {"killed by a signal", "echo x; kill -9 $$", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tool = test::writeScript(dir / "tool", c.body);
        EXPECT_EQ(runDiagnosticTool(tool, {}, c.requireZeroExit), c.expected);
    }
}

TEST_F(DiagnosticToolTest, NothingForAProgramThatCannotRun)
{
    EXPECT_EQ(runDiagnosticTool(dir / "missing", {}, false), std::nullopt);
    test::writeFile(dir / "plain", "#!/bin/sh\necho hi\n"); // not executable
    EXPECT_EQ(runDiagnosticTool(dir / "plain", {}, false), std::nullopt);
}

TEST_F(DiagnosticToolTest, ASleeperPastTheTimeOutGivesNothingAndIsKilled)
{
    // Prints first, so a runner that kept partial output would be caught too.
    const auto tool = test::writeScript(dir / "sleeper", "echo started; exec sleep 20");
    EXPECT_EQ(runDiagnosticTool(tool, {}, false, 0.5), std::nullopt);
    // The fixture fails when the sleeper outlives the run.
}

TEST(NonEmptyLines, DropsEmptyLines)
{
    EXPECT_EQ(nonEmptyLines("a\n\nb\n"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(nonEmptyLines(""), std::vector<std::string>{});
    EXPECT_EQ(nonEmptyLines("last"), std::vector<std::string>{"last"});
}

} // namespace
} // namespace kestrova::app
