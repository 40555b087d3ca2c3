// The descriptor writer: new files, replaced files, and names it must not write through.
#include "Kestrova/finder/atomic_file.h"

#include "converter_engine/platform/sys_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace kestrova::test {
namespace {

// Writes go through a directory descriptor: the first call creates the file with the given mode,
// and the second replaces both its contents and its mode.
TEST(WriteFileAtomically, CreatesReplacesAndRefusesLinksAndFolders)
{
    TempDir dir;
    // The folder is opened with O_DIRECTORY, so every write below is resolved relative to this
    // descriptor.
    auto fd = platform::openAt(AT_FDCWD, dir.path().string(), O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(fd);
    ASSERT_TRUE(app::writeFileAtomically(fd->get(), "script", "one", 0700));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "script").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Rewriting with 0600 shows the mode comes from each call, not from the file being replaced.
    ASSERT_TRUE(app::writeFileAtomically(fd->get(), "script", "two", 0600));
    EXPECT_EQ(readFile(dir / "script"), "two");
    ASSERT_EQ(::stat((dir / "script").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    writeFile(dir / "target", "keep");
    std::filesystem::create_symlink(dir / "target", dir / "link");
    auto linked = app::writeFileAtomically(fd->get(), "link", "x", 0600);
    ASSERT_FALSE(linked);
    // A name that is a symbolic link fails with ELOOP, and the link's target keeps its old
    // contents, so the link is not written through.
    EXPECT_EQ(linked.error().code, ELOOP);
    EXPECT_EQ(readFile(dir / "target"), "keep");
    std::filesystem::create_directory(dir / "folder");
    // A name that is a folder is refused as well.
    EXPECT_FALSE(app::writeFileAtomically(fd->get(), "folder", "x", 0600));
    // No temporary file is left behind.
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"folder", "link", "script", "target"}));
}

} // namespace
} // namespace kestrova::test
