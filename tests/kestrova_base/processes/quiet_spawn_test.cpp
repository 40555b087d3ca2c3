// A program started with its output going nowhere: it runs with /dev/null for its standard
// streams, a detached one is never our child (not even a zombie for a moment after the call),
// one tied to us is ours to reap, and what cannot be started is reported by name.
#include "kestrova_base/processes/quiet_spawn.h"

#include "kestrova_base/processes/sys_process.h"

#include "tests/support/child_process_test.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

namespace kestrova::base {
namespace {

// Writes where its standard streams lead and its parent, then says something on each output;
// the report appears whole, by a rename.
constexpr const char* kReportScript =
    "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); "
    "printf '%s\\n%s\\n' \"$streams\" $PPID > \"$1.part\"; mv \"$1.part\" \"$1\"; "
    "echo said on stdout; echo said on stderr >&2";

struct Report {
    std::vector<std::string> streams;
    pid_t parent = -1;
};

Report readReport(const std::filesystem::path& file)
{
    std::istringstream in(test::readFile(file));
    Report report;
    std::string line;
    for (int stream = 0; stream < 3 && std::getline(in, line); ++stream)
        report.streams.push_back(line);
    in >> report.parent;
    return report;
}

class QuietSpawnTest : public test::ChildProcessTest {
protected:
    std::vector<std::string> reportArguments() const { return {"-c", kReportScript, "sh", report.string()}; }

    test::TempDir dir;
    std::filesystem::path report = dir / "report";
};

const std::vector<std::string> kNowhere{"/dev/null", "/dev/null", "/dev/null"};

TEST_F(QuietSpawnTest, ADetachedProgramRunsWithItsOutputGoingNowhereAndIsNeverOurs)
{
    ASSERT_TRUE(launchDetached("/bin/sh", reportArguments()));
    // Nothing of ours is left to reap the moment the call returns: no child, no zombie.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    ASSERT_TRUE(test::waitForFile(report));
    const Report seen = readReport(report);
    EXPECT_EQ(seen.streams, kNowhere);
    EXPECT_NE(seen.parent, ::getpid());
}

TEST_F(QuietSpawnTest, AProgramThatSurvivesUsIsOursToReap)
{
    auto pid = spawnQuietly({.program = "/bin/sh", .arguments = reportArguments(), .tie = QuietSpawn::Tie::survivesUs});
    ASSERT_TRUE(pid);
    auto pidfd = pidfdOpen(*pid);
    ASSERT_TRUE(pidfd);
    auto exit = reapPidfd(pidfd->get());
    ASSERT_TRUE(exit);
    EXPECT_EQ(*exit, (ChildExit{0, false}));

    const Report seen = readReport(report);
    EXPECT_EQ(seen.streams, kNowhere);
    EXPECT_EQ(seen.parent, ::getpid());
}

TEST_F(QuietSpawnTest, WhatCannotBeStartedIsReportedByName)
{
    test::writeFile(dir / "not-a-program", "#!/bin/sh\n");
    struct Case {
        std::filesystem::path program;
        int code;
    };
    const Case cases[] = {
        {"/nonexistent/program", ENOENT},
        {dir / "not-a-program", EACCES},
        {"sh", EINVAL}, // never searched for: the caller names the program it found
    };
    for (const Case& c : cases) {
        for (QuietSpawn::Tie tie : {QuietSpawn::Tie::detached, QuietSpawn::Tie::survivesUs}) {
            SCOPED_TRACE(c.program.string() + (tie == QuietSpawn::Tie::detached ? " detached" : " survives us"));
            auto spawned = spawnQuietly({.program = c.program, .arguments = {}, .tie = tie});
            ASSERT_FALSE(spawned);
            EXPECT_EQ(spawned.error(), (SysError{"spawn " + c.program.string(), c.code}));
        }
        auto launched = launchDetached(c.program);
        ASSERT_FALSE(launched);
        EXPECT_EQ(launched.error().code, c.code);
    }
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

} // namespace
} // namespace kestrova::base
