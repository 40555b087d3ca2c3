// A folder made inside one that others may write in, reached only through its descriptor: a
// stand-in for another user swaps its name for a link to a folder of ours, or for another
// folder of ours, and neither is ever touched; what the held folder is used for still works.
#include "kestrova_base/files/held_folder.h"

#include "kestrova_base/files/sys_file.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrova::base {
namespace {

namespace fs = std::filesystem;
using test::folderEntries;
using test::readFile;
using test::writeFile;

// A folder of the user's that must come out of every case as it went in.
struct Precious {
    explicit Precious(const fs::path& where) : folder(where)
    {
        fs::create_directories(folder / "inner");
        writeFile(folder / "notes.txt", "mine");
        writeFile(folder / "inner" / "deep.txt", "deeper");
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    }

    void expectUntouched() const
    {
        EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"inner", "notes.txt"}));
        EXPECT_EQ(readFile(folder / "notes.txt"), "mine");
        EXPECT_EQ(readFile(folder / "inner" / "deep.txt"), "deeper");
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0750u);
    }

    fs::path folder;
};

UniqueFd openFolder(const fs::path& folder)
{
    auto fd = openAt(AT_FDCWD, folder.string(), O_PATH | O_DIRECTORY);
    EXPECT_TRUE(fd) << folder;
    return fd ? std::move(*fd) : UniqueFd();
}

// Swapped between its creation and its opening: the job's folder is refused and what took its
// name is left as it is, a link and its target as much as another folder of ours.
TEST(HeldFolder, WhatTookTheNameBeforeItWasOpenedIsRefusedAndLeftAlone)
{
    test::TempDir dir;
    const fs::path team = dir / "team";
    fs::create_directory(team);
    const Precious documents(dir / "Documents");
    const Precious project(team / "project");
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link" : "another folder of ours");
        const UniqueFd teamFd = openFolder(team);
        auto made = HeldFolder::make(teamFd.get(), ".staging", {.afterMade = [&](int, const std::string& name) {
                                         fs::rename(team / name, team / "aside");
                                         if (link)
                                             fs::create_directory_symlink(documents.folder, team / name);
                                         else
                                             fs::rename(project.folder, team / name);
                                     }});
        ASSERT_FALSE(made);
        // Told apart from a permission error: the user may write here, another took the name.
        EXPECT_EQ(made.error().code, EEXIST);
        if (!link)
            fs::rename(team / ".staging", project.folder);
        documents.expectUntouched();
        project.expectUntouched();
        fs::remove(team / ".staging");
        fs::remove(team / "aside");
    }
}

// Swapped once it is held: our own calls and the tools we start write into the held folder, and
// its removal empties it and never follows the name.
TEST(HeldFolder, OnceHeldItsNameIsNeverFollowed)
{
    test::TempDir dir;
    const fs::path team = dir / "team";
    fs::create_directory(team);
    const Precious documents(dir / "Documents");
    const UniqueFd teamFd = openFolder(team);
    auto held = HeldFolder::make(teamFd.get(), ".staging");
    ASSERT_TRUE(held) << held.error().message();
    struct stat st {};
    ASSERT_EQ(::stat((team / ".staging").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    fs::rename(team / ".staging", team / "aside");
    fs::create_directory_symlink(documents.folder, team / ".staging");
    writeFile(held->path() / "ours.txt", "in the held folder");
    const auto child = test::runCommand({"/bin/sh", "-c", "echo written > \"$1/tool.txt\"", "sh", held->path().string()});
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_EQ(folderEntries(team / "aside"), (std::vector<std::string>{"ours.txt", "tool.txt"}));

    held->remove();
    documents.expectUntouched();
    EXPECT_EQ(folderEntries(team), (std::vector<std::string>{".staging", "aside"}));
    EXPECT_EQ(folderEntries(team / "aside"), std::vector<std::string>{}) << "emptied through its descriptor";
}

TEST(HeldFolder, RenameNeverReplacesAndMovesOnlyWhatIsStillOurs)
{
    test::TempDir dir;
    const fs::path team = dir / "team";
    fs::create_directories(team / "taken");
    const Precious documents(dir / "Documents");
    const UniqueFd teamFd = openFolder(team);
    {
        auto held = HeldFolder::make(teamFd.get(), ".converting-00000001-frames");
        ASSERT_TRUE(held);
        writeFile(held->path() / "frames.json", "{}");
        auto taken = held->renameTo(teamFd.get(), "taken");
        ASSERT_FALSE(taken);
        EXPECT_EQ(taken.error().code, EEXIST);
        ASSERT_TRUE(held->renameTo(teamFd.get(), "frames"));
        held->keep();
    }
    EXPECT_EQ(readFile(team / "frames" / "frames.json"), "{}");
    EXPECT_EQ(folderEntries(team), (std::vector<std::string>{"frames", "taken"}));

    // Its name swapped for a link before the rename, or right between the check and the rename.
    // Before, the link is never moved. After the check, the rename moves the link within the
    // folder, as whoever made it could; it is never moved back, nor given as ours.
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "swapped after the check" : "swapped before");
        auto held = HeldFolder::make(teamFd.get(), ".converting-00000002-frames");
        ASSERT_TRUE(held);
        const auto swap = [&] {
            fs::rename(team / held->name(), team / "aside");
            fs::create_directory_symlink(documents.folder, team / held->name());
        };
        if (!late)
            swap();
        auto renamed = held->renameTo(teamFd.get(), "published",
                                      [&](int from, const std::string& fromName, int to, const std::string& toName) {
                                          if (late)
                                              swap();
                                          return renameNoReplaceAt(from, fromName, to, toName);
                                      });
        ASSERT_FALSE(renamed);
        EXPECT_EQ(renamed.error().code, ESTALE);
        const fs::path link = team / (late ? "published" : held->name());
        const fs::path free = team / (late ? held->name() : "published");
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::symlink_status(free).type(), fs::file_type::not_found);
        held->remove();
        documents.expectUntouched();
        EXPECT_TRUE(fs::is_directory(team / "aside"));
        fs::remove(link);
        fs::remove(team / "aside");
    }
}

// Someone who may write in the destination moves the just published folder aside and puts a
// folder of the user's under its name, between our rename and our look at the name. Nothing
// of the user's is moved (into the private folder the staging folder came from, which is
// emptied later, or anywhere), and the folder we published is never emptied: it holds the
// user's output, wherever it lies now. Held in a private folder is how the work root's drive
// stages; held in the destination itself, another drive's.
TEST(HeldFolder, APublishedFolderIsNeverEmptiedAndWhatTookItsNameNeverMoved)
{
    for (const bool heldPrivately : {true, false}) {
        for (const bool swapped : {false, true}) {
            SCOPED_TRACE(std::string(heldPrivately ? "held in a private folder" : "held in the destination")
                         + (swapped ? ", the name taken over after the rename" : ""));
            test::TempDir dir;
            const fs::path team = dir / "team";
            const fs::path work = dir / "work";
            fs::create_directory(team);
            fs::create_directory(work);
            const Precious project(team / "Project X");
            const UniqueFd teamFd = openFolder(team);
            const UniqueFd workFd = openFolder(work);
            // The member's two renames, right after ours.
            const FolderRename rename = [&](int from, const std::string& fromName, int to, const std::string& toName) {
                auto done = renameNoReplaceAt(from, fromName, to, toName);
                if (swapped) {
                    fs::rename(team / toName, team / "aside");
                    fs::rename(project.folder, team / toName);
                }
                return done;
            };
            {
                const int heldIn = heldPrivately ? workFd.get() : teamFd.get();
                auto held = HeldFolder::make(heldIn, ".converting-00000003-frames");
                ASSERT_TRUE(held);
                writeFile(held->path() / "frame-0001.png", "frame");
                auto renamed = held->renameTo(teamFd.get(), "clip-frames", rename);
                EXPECT_EQ(renamed ? 0 : renamed.error().code, swapped ? ESTALE : 0);
                held->remove();
            }
            const fs::path ours = team / (swapped ? "aside" : "clip-frames");
            EXPECT_EQ(folderEntries(ours), std::vector<std::string>{"frame-0001.png"});
            EXPECT_EQ(readFile(ours / "frame-0001.png"), "frame");
            EXPECT_EQ(folderEntries(work), std::vector<std::string>{});
            if (swapped) {
                Precious atTheName = project;
                atTheName.folder = team / "clip-frames";
                atTheName.expectUntouched();
                EXPECT_EQ(folderEntries(team), (std::vector<std::string>{"aside", "clip-frames"}));
            } else {
                project.expectUntouched();
                EXPECT_EQ(folderEntries(team), (std::vector<std::string>{"Project X", "clip-frames"}));
            }
        }
    }
}

} // namespace
} // namespace kestrova::base
