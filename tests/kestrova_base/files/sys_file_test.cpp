/*
 * Checks three directory-relative file calls against a real temporary directory: a rename that
 * refuses to replace an existing name, a hard link made from an open descriptor under a new name
 * only, and a tree removal that deletes links without entering them. Each test opens the directory
 * with openAt, passes that descriptor as the base for relative names, and then checks the results
 * by reading plain paths.
 */
#include "kestrova_base/files/sys_file.h"

#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace kestrova::base {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

TEST(SysFile, ExclusiveRenameNeverReplaces)
{
    TempDir dir;
    writeFile(dir / "a", "new");
    writeFile(dir / "taken", "old");
    // O_PATH is enough here because the descriptor only serves as the base for the relative names
    // and is never read.
    auto folder = openAt(AT_FDCWD, dir.path().string(), O_PATH | O_DIRECTORY);
    ASSERT_TRUE(folder);

    // The error carries the errno value in its code field, here EEXIST, and the refused rename
    // must leave both files as they were.
    auto refused = renameNoReplaceAt(folder->get(), "a", folder->get(), "taken");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EEXIST);
    EXPECT_EQ(readFile(dir / "taken"), "old");
    EXPECT_EQ(readFile(dir / "a"), "new");

    // A rename to a name not yet used moves the file, so no "a" is left behind.
    ASSERT_TRUE(renameNoReplaceAt(folder->get(), "a", folder->get(), "free"));
    EXPECT_EQ(readFile(dir / "free"), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "a"));
}

TEST(SysFile, LinksAnOpenFileUnderANewNameOnly)
{
    TempDir dir;
    writeFile(dir / "data", "payload");
    writeFile(dir / "taken", "old");
    auto file = openAt(AT_FDCWD, (dir / "data").string(), O_RDONLY);
    auto folder = openAt(AT_FDCWD, dir.path().string(), O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(file && folder);
    // Descriptors from openAt come back close-on-exec even though O_CLOEXEC is not among the flags
    // passed.
    EXPECT_EQ(fcntl(file->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

    auto taken = linkFdAt(file->get(), folder->get(), "taken");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().code, EEXIST);
    EXPECT_EQ(readFile(dir / "taken"), "old");
    // Linking under an unused name gives the same file a second name, so "copy" reads back the
    // data of "data".
    ASSERT_TRUE(linkFdAt(file->get(), folder->get(), "copy"));
    EXPECT_EQ(readFile(dir / "copy"), "payload");
}

TEST(SysFile, TreeRemovalNeverFollowsLinks)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "outside");
    writeFile(dir / "outside" / "keep", "x");
    std::filesystem::create_directories(dir / "tree" / "sub");
    writeFile(dir / "tree" / "sub" / "file", "y");
    // Both links point at "outside", one inside the tree and one at the top, and its file must
    // survive both removals.
    std::filesystem::create_directory_symlink(dir / "outside", dir / "tree" / "link");
    std::filesystem::create_directory_symlink(dir / "outside", dir / "toplink");
    auto folder = openAt(AT_FDCWD, dir.path().string(), O_PATH | O_DIRECTORY);
    ASSERT_TRUE(folder);

    ASSERT_TRUE(removeTreeAt(folder->get(), "tree"));
    // Removing a name that is itself a link removes the link, not the directory it points to.
    ASSERT_TRUE(removeTreeAt(folder->get(), "toplink"));
    EXPECT_FALSE(std::filesystem::exists(dir / "tree"));
    // exists() would follow the link to the kept "outside" directory and stay true, so is_symlink
    // checks that the link itself is gone.
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "toplink"));
    EXPECT_EQ(readFile(dir / "outside" / "keep"), "x");
}

} // namespace
} // namespace kestrova::base
