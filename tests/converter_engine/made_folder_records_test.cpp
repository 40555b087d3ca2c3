// What a sweep of a destination may take: only a folder that a run which died there can be shown
// to have made, and only while it holds nothing but what our runs make.
#include "converter_engine/made_folder_records.h"

#include "kestrova_base/files/folder_owner.h"
#include "kestrova_base/files/held_folder.h"
#include "kestrova_base/files/sys_file.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kestrova::engine {
namespace {

namespace fs = std::filesystem;
using test::folderEntries;
using test::TempDir;
using test::writeFile;

std::vector<std::string> recordsIn(const fs::path& workRoot)
{
    std::vector<std::string> records;
    for (const std::string& name : folderEntries(workRoot))
        if (name.starts_with(kMadeFolderRecordPrefix))
            records.push_back(name);
    return records;
}

base::UniqueFd openFolder(const fs::path& folder)
{
    auto fd = base::openAt(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY);
    EXPECT_TRUE(fd) << folder;
    return fd ? std::move(*fd) : base::UniqueFd();
}

// A folder made and recorded in `destination` by a run that is then killed, as a crash leaves
// it: the folder, its token, and an unlocked record. `fill` adds what the run wrote there.
void madeByAKilledRun(const fs::path& destination, const fs::path& workRoot, const std::string& name,
                      const std::function<void(const fs::path& folder)>& fill)
{
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        auto parent = base::openAt(AT_FDCWD, destination.string(), O_RDONLY | O_DIRECTORY);
        auto made = parent ? base::HeldFolder::make(parent->get(), name) : std::unexpected(parent.error());
        auto record = made ? recordMadeFolder(workRoot, parent->get(), *made) : std::unexpected(made.error());
        if (!record)
            ::_exit(1);
        if (fill)
            fill(destination / name);
        (void)!::write(ready[1], "x", 1);
        ::raise(SIGKILL);
        ::_exit(1);
    }
    ::close(ready[1]);
    char byte = 0;
    const ssize_t got = ::read(ready[0], &byte, 1);
    ::close(ready[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(got, 1) << "the run never recorded its folder";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

void setAge(const fs::path& path, std::chrono::system_clock::time_point when)
{
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    struct timespec times[2] = {{since, 0}, {since, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class ProvenLeftovers : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(destination);
        fs::create_directory(work);
        fs::permissions(work, fs::perms::owner_all, fs::perm_options::replace);
    }

    std::int64_t sweep(const fs::path& folder)
    {
        auto fd = openFolder(folder);
        return sweepProvenLeftovers(work, fd.get(), std::chrono::system_clock::now());
    }

    TempDir dir;
    fs::path destination = dir / "team";
    fs::path work = dir / "work";
};

// A killed run's folder goes when it holds only what a run makes; anything else about it, or in
// it, keeps it, and the record goes either way.
TEST_F(ProvenLeftovers, OnlyAKilledRunsFolderOfOurShapeGoes)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> afterTheRun; // what befell the folder since
        bool removed;
    };
    // The names copied: a braced list's array ends with the full expression that made it.
    const auto files = [](std::initializer_list<const char*> list) {
        return [names = std::vector<std::string>(list.begin(), list.end())](const fs::path& folder) {
            for (const std::string& name : names)
                writeFile(folder / name, "x");
        };
    };
    const Case cases[] = {
        {".kestrova-staging-0000000a", files({".converting-0badf00d-clip.mp4", ".owner", "policy", "ready"}), true},
        {".converting-0000000b-frames", files({"000001.jpg", "frames.json", "contact-sheet.jpg", ".kestrova-1234abcd.tmp"}),
         true},
        {".kestrova-staging-0000000c", [](const fs::path&) {}, true},
        {".kestrova-staging-0000000d",
         [](const fs::path& folder) {
             fs::create_directory(folder / "sub");
             writeFile(folder / "sub" / "deep.txt", "mine");
         },
         false},
        {".converting-0000000e-frames", files({"000001.jpg", "notes.txt"}), false},
        {".kestrova-staging-0000000f",
         [](const fs::path& folder) { fs::create_symlink("/etc/hostname", folder / ".owner"); }, false},
        // Published frames carry no token.
        {".converting-00000010-frames", [](const fs::path& folder) { fs::remove(folder / kMadeFolderTokenName); },
         false},
        {".kestrova-staging-00000011",
         [](const fs::path& folder) { writeFile(folder / kMadeFolderTokenName, std::string(32, '0') + "\n"); }, false},
        // Opened to others: what is in it may be theirs.
        {".kestrova-staging-00000012",
         [](const fs::path& folder) { fs::permissions(folder, fs::perms::group_read | fs::perms::group_exec,
                                                      fs::perm_options::add); },
         false},
    };
    for (const Case& c : cases) {
        madeByAKilledRun(destination, work, c.name, {});
        c.afterTheRun(destination / c.name);
    }
    // Another folder under the name of a killed run's, which went elsewhere meanwhile.
    madeByAKilledRun(destination, work, ".kestrova-staging-00000013", {});
    fs::rename(destination / ".kestrova-staging-00000013", dir / "moved");
    fs::create_directory(destination / ".kestrova-staging-00000013");
    fs::permissions(destination / ".kestrova-staging-00000013", fs::perms::owner_all, fs::perm_options::replace);
    fs::copy_file(dir / "moved" / kMadeFolderTokenName, destination / ".kestrova-staging-00000013" / kMadeFolderTokenName);
    ASSERT_EQ(recordsIn(work).size(), std::size(cases) + 1);

    std::int64_t expected = 0;
    for (const Case& c : cases)
        expected += c.removed ? 1 : 0;
    EXPECT_EQ(sweep(destination), expected);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(fs::symlink_status(destination / c.name)), !c.removed);
    }
    EXPECT_TRUE(fs::exists(destination / ".kestrova-staging-0000000d" / "sub" / "deep.txt"));
    EXPECT_TRUE(fs::exists(destination / ".kestrova-staging-00000013" / kMadeFolderTokenName));
    EXPECT_TRUE(fs::exists("/etc/hostname"));
    EXPECT_EQ(recordsIn(work), std::vector<std::string>{});
}

// A live run's folder stays however it looks; once the run ends well, nothing of it is left to
// sweep, and a folder it published carries no proof.
TEST_F(ProvenLeftovers, ALiveRunsFolderStaysAndAFinishedRunLeavesNoProof)
{
    auto destinationFd = openFolder(destination);
    auto made = base::HeldFolder::make(destinationFd.get(), ".converting-0000abcd-frames");
    ASSERT_TRUE(made);
    auto record = recordMadeFolder(work, destinationFd.get(), *made);
    ASSERT_TRUE(record) << record.error().message();
    EXPECT_EQ(folderEntries(destination / made->name()), std::vector<std::string>{std::string(kMadeFolderTokenName)});
    EXPECT_EQ(recordsIn(work).size(), 1u);

    EXPECT_EQ(sweep(destination), 0);
    EXPECT_TRUE(fs::exists(destination / made->name()));
    EXPECT_EQ(recordsIn(work).size(), 1u);

    // Published: the token goes before the rename, the record after it.
    ASSERT_TRUE(forgetMadeFolderToken(made->fd()));
    ASSERT_TRUE(made->renameTo(destinationFd.get(), "clip-frames"));
    made->keep();
    record->drop();
    EXPECT_EQ(recordsIn(work), std::vector<std::string>{});
    EXPECT_EQ(folderEntries(destination / "clip-frames"), std::vector<std::string>{});
    EXPECT_TRUE(forgetMadeFolderToken(openFolder(destination / "clip-frames").get())) << "nothing to forget is fine";
}

// Records are kept only in a work root nobody else may write in, and a record of a run long gone
// goes from any sweep; one of another destination stays for that destination's sweep.
TEST_F(ProvenLeftovers, RecordsLiveInAPrivateWorkRootAndNotForever)
{
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directory(elsewhere);
    madeByAKilledRun(elsewhere, work, ".kestrova-staging-00000001", {});
    const std::vector<std::string> first = recordsIn(work);
    ASSERT_EQ(first.size(), 1u);
    madeByAKilledRun(elsewhere, work, ".kestrova-staging-00000002", {});
    std::vector<std::string> second = recordsIn(work);
    std::erase(second, first[0]);
    ASSERT_EQ(second.size(), 1u);
    const auto longAgo = std::chrono::system_clock::now() - kMadeFolderRecordLifetime - std::chrono::hours(1);
    setAge(work / first[0], longAgo);
    // Ones whose run died while writing them.
    writeFile(work / (first[0] + ".new"), "");
    setAge(work / (first[0] + ".new"), longAgo);
    writeFile(work / (second[0] + ".new"), "");

    EXPECT_EQ(sweep(destination), 0);
    EXPECT_EQ(recordsIn(work), (std::vector<std::string>{second[0], second[0] + ".new"}));
    EXPECT_EQ(sweep(elsewhere), 1);
    EXPECT_EQ(folderEntries(elsewhere), std::vector<std::string>{".kestrova-staging-00000001"});
    fs::remove(work / (second[0] + ".new"));

    // A work root others may write in holds no proof: its records are not read, and none is
    // written there.
    madeByAKilledRun(destination, work, ".kestrova-staging-00000003", {});
    fs::permissions(work, fs::perms::others_all, fs::perm_options::add);
    EXPECT_EQ(sweep(destination), 0);
    auto destinationFd = openFolder(destination);
    auto made = base::HeldFolder::make(destinationFd.get(), ".kestrova-staging-00000004");
    ASSERT_TRUE(made);
    auto refused = recordMadeFolder(work, destinationFd.get(), *made);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EACCES);
    EXPECT_EQ(folderEntries(destination / made->name()), std::vector<std::string>{});
    EXPECT_EQ(recordsIn(work).size(), 1u);
    fs::permissions(work, fs::perms::others_all, fs::perm_options::remove);
    EXPECT_EQ(sweep(destination), 1);
    EXPECT_EQ(folderEntries(destination), std::vector<std::string>{".kestrova-staging-00000004"});
}

} // namespace
} // namespace kestrova::engine
