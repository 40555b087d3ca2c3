/*
 * Checks findProgram and splitSearchPath against real folders in a temporary directory. Lookup
 * returns the first executable regular file in search order and skips non-executables,
 * directories, dangling links, relative folders and names containing a slash; splitting drops
 * empty parts of a colon list.
 */
#include "kestrova_base/processes/program_lookup.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kestrova::base {
namespace {

namespace fs = std::filesystem;

// Three folders: the first has only things that are not programs, the second the program, the
// third a later copy that must lose to it.
TEST(ProgramLookup, FindsTheFirstExecutableFileInPathOrder)
{
    kestrova::test::TempDir dir;
    const fs::path notes = dir.path() / "notes", bin = dir.path() / "bin", later = dir.path() / "later";
    for (const auto& folder : {notes, bin, later})
        fs::create_directories(folder);
    auto file = [](const fs::path& path, fs::perms perms) {
        std::ofstream(path) << "#!/bin/sh\n";
        fs::permissions(path, perms);
    };
    const auto executable = fs::perms::owner_read | fs::perms::owner_exec;
    file(notes / "tool", fs::perms::owner_read); // not executable
    fs::create_directories(notes / "folder-tool");
    file(bin / "tool", executable);
    file(bin / "folder-tool", executable);
    file(later / "tool", executable);
    fs::create_symlink(bin / "tool", later / "linked");
    fs::create_symlink(dir.path() / "missing", bin / "dangling");

    // "relative" comes first yet is never searched, so bin wins the plain tool.
    const std::vector<fs::path> searchPath = {"relative", notes, bin, later};
    struct Row {
        const char* name;
        std::optional<fs::path> found;
    };
    // A symlink is reported by its own path in later, not by its target.
    const Row rows[] = {
        {"tool", bin / "tool"},
        {"folder-tool", bin / "folder-tool"},
        {"linked", later / "linked"},
        {"dangling", std::nullopt},
        {"absent", std::nullopt},
        {"", std::nullopt},
        {"bin/tool", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(findProgram(row.name, searchPath), row.found);
    }
    // bin given as a relative path is skipped even though it holds an executable tool.
    EXPECT_EQ(findProgram("tool", {fs::relative(bin, fs::current_path())}), std::nullopt) << "relative folders skipped";
}

TEST(ProgramLookup, SplitsPathAtColonsLeavingOutEmptyParts)
{
    // Double and trailing colons yield empty parts, which are dropped; a relative part survives
    // splitting and is left for the lookup to skip.
    EXPECT_EQ(splitSearchPath("/usr/bin::/bin:"), (std::vector<fs::path>{"/usr/bin", "/bin"}));
    EXPECT_EQ(splitSearchPath(""), std::vector<fs::path>{});
    EXPECT_EQ(splitSearchPath("relative:/opt/x"), (std::vector<fs::path>{"relative", "/opt/x"}));
}

} // namespace
} // namespace kestrova::base
