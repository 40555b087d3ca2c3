/*
 * Exercises the atomic file writer and the folder maker against real temporary folders, checking
 * each outcome by reading back contents, permission bits and folder listings. The writer is driven
 * both by path and relative to an open folder descriptor, with options that refuse an existing
 * name, veto a replacement, set an exact mode or run a hook just before the temporary file is
 * claimed. Each refusal must leave the earlier file intact and no temporary file behind. The
 * folder tests check that only the missing part of a chain is created, owner-only, and that a file
 * in the chain stops it.
 */
#include "kestrova_base/files/atomic_file.h"
#include "kestrova_base/files/make_folders.h"

#include "kestrova_base/files/sys_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace kestrova::base {
namespace {

// Keeps the permission, set-id and sticky bits of the file's mode and drops the file-type bits, so
// results compare directly with octal modes like 0600.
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
    // A new file with no mode option comes out owner-only (0600).
    ASSERT_TRUE(writeFileAtomically(file, "one"));
    EXPECT_EQ(test::readFile(file), "one");
    EXPECT_EQ(modeOf(file), 0600u);
    // A second write to the same name replaces the contents.
    ASSERT_TRUE(writeFileAtomically(file, "two"));
    EXPECT_EQ(test::readFile(file), "two");

    struct Case {
        const char* name;
        AtomicWriteOptions options;
        int error;
    };
    // Two ways to refuse: not replacing an existing name fails with EEXIST, and a mayReplace
    // callback that rejects the existing file's stat fails with EPERM.
    const Case cases[] = {
        {"exclusive claim of a taken name", {.replaceExisting = false}, EEXIST},
        {"replacement refused", {.mayReplace = [](const struct stat&) { return false; }}, EPERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = writeFileAtomically(file, "three", c.options);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, c.error);
        // After either refusal the previous contents stay.
        EXPECT_EQ(test::readFile(file), "two");
    }
    // Only the target name remains, so neither the successful writes nor the refusals left a
    // temporary file.
    EXPECT_EQ(test::folderEntries(dir.path()), std::vector<std::string>{"state.json"});

    // A missing folder fails before anything is made.
    auto missing = writeFileAtomically(dir / "no-such-folder" / "x", "x");
    // A missing parent folder is reported as ENOENT, not created.
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
}

// Relative to an open folder, with the mode set exactly: new files, replaced files, and names
// it must not write through.
TEST(AtomicFile, CreatesReplacesAndRefusesLinksAndFolders)
{
    test::TempDir dir;
    auto fd = openAt(AT_FDCWD, dir.path().string(), O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(fd);
    // With exactMode the requested 0700 is the result, checked through stat below.
    ASSERT_TRUE(writeFileAtomically(fd->get(), "script", "one", {.mode = 0700, .exactMode = true}));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "script").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Replacing an existing file takes the newly requested mode, 0600, instead of keeping the old
    // 0700.
    ASSERT_TRUE(writeFileAtomically(fd->get(), "script", "two", {.mode = 0600, .exactMode = true}));
    EXPECT_EQ(test::readFile(dir / "script"), "two");
    ASSERT_EQ(::stat((dir / "script").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    test::writeFile(dir / "target", "keep");
    std::filesystem::create_symlink(dir / "target", dir / "link");
    // A symbolic link at the final name is refused with ELOOP and its target keeps its contents.
    auto linked = writeFileAtomically(fd->get(), "link", "x", {.mode = 0600, .exactMode = true});
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().code, ELOOP);
    EXPECT_EQ(test::readFile(dir / "target"), "keep");
    std::filesystem::create_directory(dir / "folder");
    // A folder under the name is refused as well.
    EXPECT_FALSE(writeFileAtomically(fd->get(), "folder", "x", {.mode = 0600, .exactMode = true}));
    // No temporary file is left behind.
    EXPECT_EQ(test::folderEntries(dir.path()), (std::vector<std::string>{"folder", "link", "script", "target"}));
}

// In a folder others may write in, our temporary file can be renamed away and something else
// put under its name just before the claim: that is never renamed into place nor removed, and
// the write fails instead of reporting what it did not write.
TEST(AtomicFile, ATemporaryFileSwappedBeforeTheClaimIsNotClaimed)
{
    test::TempDir dir;
    // Runs once claiming a free name and once replacing an older file, with the same planted swap.
    for (const bool replaceExisting : {false, true}) {
        SCOPED_TRACE(replaceExisting ? "replacing" : "exclusive");
        const auto file = dir / "transcript.txt";
        if (replaceExisting)
            test::writeFile(file, "older");
        AtomicWriteOptions options;
        options.replaceExisting = replaceExisting;
        // The beforeClaim hook runs after the temporary file exists and before it is put in place;
        // it renames every entry starting with the temporary prefix away and writes a different
        // file under the same name.
        options.beforeClaim = [&]() -> SysResult<void> {
            for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
                const std::string name = entry.path().filename().string();
                if (name.starts_with(".kestrova-")) {
                    std::filesystem::rename(entry.path(), dir / "moved-away");
                    test::writeFile(entry.path(), "someone else's");
                }
            }
            return {};
        };
        auto written = writeFileAtomically(file, "ours", options);
        ASSERT_FALSE(written);
        // The writer notices the temporary name no longer holds its own file and fails with
        // ESTALE.
        EXPECT_EQ(written.error().code, ESTALE);
        // The destination is unchanged: the older file stays, or nothing appears.
        if (replaceExisting)
            EXPECT_EQ(test::readFile(file), "older");
        else
            EXPECT_FALSE(std::filesystem::exists(file));
        std::vector<std::string> planted;
        for (const std::string& name : test::folderEntries(dir.path()))
            if (name.starts_with(".kestrova-"))
                planted.push_back(name);
        // Exactly one planted file remains under the temporary name, with the planted contents, so
        // the writer neither moved nor removed it.
        ASSERT_EQ(planted.size(), 1u);
        EXPECT_EQ(test::readFile(dir / planted[0]), "someone else's");
        // Cleans up so the second pass starts with an empty folder.
        std::filesystem::remove(dir / planted[0]);
        std::filesystem::remove(dir / "moved-away");
        std::filesystem::remove(file);
    }
}

TEST(MakeFolders, MakesTheMissingChainOwnerOnlyAndKeepsWhatExists)
{
    test::TempDir dir;
    std::filesystem::create_directory(dir / "kept");
    ASSERT_EQ(::chmod((dir / "kept").c_str(), 0755), 0);
    // Only kept/a and kept/a/b are made, each 0700; kept keeps its 0755.
    ASSERT_TRUE(makeFolders(dir / "kept" / "a" / "b"));
    EXPECT_EQ(modeOf(dir / "kept"), 0755u);
    EXPECT_EQ(modeOf(dir / "kept" / "a"), 0700u);
    EXPECT_EQ(modeOf(dir / "kept" / "a" / "b"), 0700u);
    // Calling again on a chain that already exists succeeds.
    ASSERT_TRUE(makeFolders(dir / "kept" / "a" / "b"));
    test::writeFile(dir / "file", "");
    // A regular file in the middle of the path stops the chain with ENOTDIR.
    auto blocked = makeFolders(dir / "file" / "c");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().code, ENOTDIR);
}

} // namespace
} // namespace kestrova::base
