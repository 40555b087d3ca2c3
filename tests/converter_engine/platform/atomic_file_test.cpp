/*
 * Exercises writeFileAtomically: it creates a file, replaces it, refuses a write in two ways, and
 * fails on a missing folder. Each step checks the content, the 0600 mode or the error code, and at
 * the end the folder is checked for leftover files.
 */
#include "converter_engine/platform/atomic_file.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kestrova::platform {
namespace {

// Keeps only the permission bits. The stat result is not checked, so a failed call returns 0 from
// the zeroed struct.
mode_t modeOf(const std::filesystem::path& file)
{
    struct stat st {};
    ::stat(file.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(AtomicFile, WritesReplacesOrRefusesAndNeverLeavesATemporaryFile)
{
    test::TempDir dir;
    const auto file = dir / "state.json";
    ASSERT_TRUE(writeFileAtomically(file, "one"));
    EXPECT_EQ(test::readFile(file), "one");
    EXPECT_EQ(modeOf(file), 0600u);
    ASSERT_TRUE(writeFileAtomically(file, "two"));
    EXPECT_EQ(test::readFile(file), "two");

    struct Case {
        const char* name;
        AtomicWriteOptions options;
        int error;
    };
    // With replaceExisting off, a name that is taken gives EEXIST. A mayReplace callback that
    // returns false gives EPERM. In both cases the file still reads "two".
    const Case cases[] = {
        {"exclusive claim of a taken name", {.replaceExisting = false}, EEXIST},
        {"replacement refused", {.mayReplace = [](const struct stat&) { return false; }}, EPERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = writeFileAtomically(file, "three", c.options);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, c.error);
        EXPECT_EQ(test::readFile(file), "two");
    }
    // Only the target file remains, so neither the refused writes nor the successful ones left a
    // temporary file in the folder.
    EXPECT_EQ(test::folderEntries(dir.path()), std::vector<std::string>{"state.json"});

    // A missing folder fails before anything is made.
    auto missing = writeFileAtomically(dir / "no-such-folder" / "x", "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
}

} // namespace
} // namespace kestrova::platform
