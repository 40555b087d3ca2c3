// The folder a job opened at its start: whatever another member does to its path afterwards, what
// is made, told or removed through it happens in that folder, and its path is known to name
// another folder exactly when it does.
#include "kestrova_base/files/destination_folder.h"

#include "kestrova_base/files/sys_file.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

namespace kestrova::base {
namespace {

namespace fs = std::filesystem;
using test::folderEntries;
using test::readFile;
using test::writeFile;

struct stat linkStatus(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

TEST(DestinationFolder, ItsPathNamesItUntilTheFolderIsRenamedAwaySwappedOrGone)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& out, const fs::path& other)> change;
        bool stillThere;
    };
    const Case cases[] = {
        {"untouched", [](const fs::path&, const fs::path&) {}, true},
        {"renamed away", [](const fs::path& out, const fs::path& other) { fs::rename(out, other); }, false},
        {"renamed away and made again",
         [](const fs::path& out, const fs::path& other) {
             fs::rename(out, other);
             fs::create_directory(out);
         },
         false},
        {"swapped for a link to another folder",
         [](const fs::path& out, const fs::path& other) {
             fs::rename(out, other.parent_path() / "moved");
             fs::create_directory(other);
             fs::create_directory_symlink(other, out);
         },
         false},
        {"removed", [](const fs::path& out, const fs::path&) { fs::remove(out); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        fs::create_directory(dir / "out");
        auto folder = DestinationFolder::open(dir / "out");
        ASSERT_TRUE(folder);
        c.change(dir / "out", dir / "other");
        EXPECT_EQ(folder->stillAtItsPath(), c.stillThere);
        EXPECT_EQ(folder->shownPath("clip.mp4"), dir / "out" / "clip.mp4");
    }
}

// A link the user chose is followed once, at the start; from then on the folder it named is the
// one reached, whatever the link names later.
TEST(DestinationFolder, WhatIsMadeGoesIntoTheFolderOpenedAtTheStart)
{
    test::TempDir dir;
    fs::create_directory(dir / "chosen");
    fs::create_directory(dir / "Documents");
    writeFile(dir / "Documents" / "notes.txt", "mine");
    fs::create_directory_symlink(dir / "chosen", dir / "out");
    auto folder = DestinationFolder::open(dir / "out");
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->stillAtItsPath());

    fs::remove(dir / "out");
    fs::create_directory_symlink(dir / "Documents", dir / "out");
    EXPECT_FALSE(folder->stillAtItsPath());
    EXPECT_FALSE(folder->nameTaken("notes.txt"));
    auto made = folder->makeFolder(".staging");
    ASSERT_TRUE(made);
    auto file = openAt(made->fd(), "partial", O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_TRUE(file);
    ASSERT_TRUE(linkFdAt(file->get(), folder->fd(), "clip.mp4"));
    EXPECT_TRUE(folder->nameTaken("clip.mp4"));
    EXPECT_EQ(folderEntries(dir / "chosen"), (std::vector<std::string>{".staging", "clip.mp4"}));
    EXPECT_EQ(folderEntries(dir / "Documents"), std::vector<std::string>{"notes.txt"});
    // Volume facts and the tools reach the same folder, never the one the path names now.
    EXPECT_EQ(linkStatus(folder->reach() / "clip.mp4").st_ino, linkStatus(dir / "chosen" / "clip.mp4").st_ino);
}

// Only the file it recorded goes: a folder or another file that took the name stays.
TEST(DestinationFolder, RemovesOnlyTheFileItRecorded)
{
    test::TempDir dir;
    fs::create_directory(dir / "out");
    auto folder = DestinationFolder::open(dir / "out");
    ASSERT_TRUE(folder);
    writeFile(dir / "out" / "clip.mp4", "ours");
    const struct stat ours = linkStatus(dir / "out" / "clip.mp4");

    fs::rename(dir / "out" / "clip.mp4", dir / "out" / "aside.mp4");
    writeFile(dir / "out" / "clip.mp4", "someone else's");
    EXPECT_FALSE(folder->removeOwnFile("clip.mp4", ours));
    EXPECT_EQ(readFile(dir / "out" / "clip.mp4"), "someone else's");

    fs::remove(dir / "out" / "clip.mp4");
    fs::create_directories(dir / "out" / "clip.mp4" / "inner");
    EXPECT_FALSE(folder->removeOwnFile("clip.mp4", ours));
    EXPECT_TRUE(fs::is_directory(dir / "out" / "clip.mp4" / "inner"));
    EXPECT_FALSE(folder->removeOwnFile("../out/aside.mp4", ours));

    EXPECT_TRUE(folder->removeOwnFile("aside.mp4", ours));
    EXPECT_EQ(folderEntries(dir / "out"), std::vector<std::string>{"clip.mp4"});
}

} // namespace
} // namespace kestrova::base
