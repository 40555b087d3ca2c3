// Every job kind into a team's folder (2775, another group), where another member may give any
// folder of the user's one of our hidden names: the jobs' sweeps take only what a crashed run
// of ours left there, never a folder of the user's, however old and whatever its owner file says.
// Here because this program links both the conversion job and the frame export job.
#include "converter_engine/conversion_job.h"
#include "converter_engine/frame_export/frame_extraction_job.h"
#include "converter_engine/made_folder_records.h"
#include "tests/converter_engine/frame_export/every_job_kind.h"

#include "kestrova_base/files/folder_owner.h"
#include "tests/support/helper_tools.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/privileged_fixtures.h"
#include "tests/support/temp_dir.h"

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <map>

namespace kestrova::engine {
namespace {

namespace fs = std::filesystem;
using test::folderEntries;
using test::helperTools;

using kinds::JobKind;
using kinds::JobKindCase;
constexpr const auto& kJobKinds = kinds::kEveryJobKind;

struct JobHooks {
    std::function<void()> staged;           // once the staging folder exists: frames before extraction
    std::function<void()> beforePublishing; // conversions once their output is complete
};

std::string failureText(const JobFailure& failure)
{
    return failure.step + ": " + failure.stderrTail;
}

// One job of the kind into `destination`; the published file or frames folder.
std::expected<fs::path, JobFailure> runJob(JobKind kind, const fs::path& source, const fs::path& destination,
                                            const fs::path& workRoot, const JobHooks& hooks = {})
{
    return kinds::runJobOfKind(kind, {.source = source,
                                      .destination = destination,
                                      .workRoot = workRoot,
                                      .plentyOfRoom = true,
                                      .afterStaging = hooks.staged,
                                      .beforePublishing = hooks.beforePublishing});
}

// Everything under a folder: each entry's path, type, mode and contents.
std::map<std::string, std::string> treeOf(const fs::path& folder)
{
    std::map<std::string, std::string> tree;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        std::string what = std::to_string(st.st_mode);
        if (S_ISREG(st.st_mode))
            what += " " + test::readFile(it->path());
        tree[fs::relative(it->path(), folder).string()] = what;
    }
    return tree;
}

void ageTo(const fs::path& path, std::chrono::seconds age)
{
    const auto when = std::chrono::system_clock::now() - age;
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    struct timespec times[2] = {{since, 0}, {since, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::vector<std::string> madeRecordsIn(const fs::path& workRoot)
{
    std::vector<std::string> records;
    for (const std::string& name : folderEntries(workRoot))
        if (name.starts_with(kMadeFolderRecordPrefix))
            records.push_back(name);
    return records;
}

// A team's folder of the user's (2775, a group the user's files do not get otherwise), so that
// every kind stages inside it, and the user's private work root beside it.
struct TeamFolder {
    TeamFolder()
    {
        fs::create_directory(team);
        fs::create_directory(work);
        fs::permissions(work, fs::perms::owner_all, fs::perm_options::replace);
        const struct group* users = ::getgrnam("users");
        EXPECT_EQ(::chown(team.c_str(), ::geteuid(), users ? users->gr_gid : 4242), 0);
        EXPECT_EQ(::chmod(team.c_str(), 02775), 0);
        test::makeClip(clip, 3.0, true, 25, "160x120");
    }

    test::TempDir dir;
    fs::path team = dir / "team";
    fs::path work = dir / "work";
    fs::path clip = dir / "clip.mp4";
};

// The user's "Project X" (2755, files and a subfolder) and an earlier frames export (0700, frames
// and frames.json), each renamed by another member to each name a sweep looks at, at every age
// and with no owner file, a live owner or a dead one: no job of any kind takes any of them.
TEST(SharedDestination, TheUsersFoldersUnderOurNamesOutliveEveryKind)
{
    if (!test::runningAsRoot())
        KESTROVA_ROOT_CASE_UNAVAILABLE("a team's folder of another group needs root");
    TeamFolder t;
    enum class Owner { none, live, dead };
    struct Content {
        const char* name;
        mode_t mode;
        std::vector<const char*> files;
    };
    const Content contents[] = {{"project", 02755, {"notes.txt", "sub/deep.txt"}},
                                {"export", 0700, {"000001.jpg", "000002.jpg", "frames.json"}}};
    const std::chrono::seconds ages[] = {std::chrono::seconds(0), std::chrono::hours(7), std::chrono::hours(48)};
    std::vector<base::UniqueFd> liveOwners;
    std::vector<std::string> names;
    for (const char* form : {".kestrova-staging-%08x", ".converting-%08x-frames"}) {
        for (const Content& content : contents) {
            for (const auto age : ages) {
                for (const Owner owner : {Owner::none, Owner::live, Owner::dead}) {
                    char name[64];
                    std::snprintf(name, sizeof name, form, 0xdeadbe00u + unsigned(names.size()));
                    const fs::path folder = t.team / name;
                    fs::create_directory(folder);
                    for (const char* file : content.files) {
                        fs::create_directories((folder / file).parent_path());
                        test::writeFile(folder / file, std::string(content.name) + " " + file);
                    }
                    ASSERT_EQ(::chmod(folder.c_str(), content.mode), 0);
                    if (owner != Owner::none) {
                        auto lock = base::claimFolderOwnership(folder);
                        ASSERT_TRUE(lock);
                        if (owner == Owner::live)
                            liveOwners.push_back(std::move(*lock));
                    }
                    for (const auto& entry : fs::recursive_directory_iterator(folder))
                        ageTo(entry.path(), age);
                    ageTo(folder, age);
                    names.push_back(name);
                }
            }
        }
    }
    std::ranges::sort(names);
    const auto before = treeOf(t.team);

    for (const JobKindCase& k : kJobKinds) {
        SCOPED_TRACE(k.name);
        auto published = runJob(k.kind, t.clip, t.team, t.work);
        ASSERT_TRUE(published) << failureText(published.error());
        // What is published carries no proof that could make it a leftover once renamed back.
        EXPECT_FALSE(fs::exists(*published / kMadeFolderTokenName));
        fs::remove_all(*published);
        EXPECT_EQ(folderEntries(t.team), names);
        EXPECT_EQ(treeOf(t.team), before);
        EXPECT_EQ(folderEntries(t.work), std::vector<std::string>{});
    }
}

// A run killed once its folder in the team's folder exists leaves it there with its proof; the
// next job of any kind takes it, unless something was put in it since, which stays. Either way
// the record goes.
TEST(SharedDestination, ACrashedRunsOwnLeftoverGoesUnlessSomethingWasAddedToIt)
{
    if (!test::runningAsRoot())
        KESTROVA_ROOT_CASE_UNAVAILABLE("a team's folder of another group needs root");
    TeamFolder t;
    struct Case {
        JobKind crashed;
        bool added; // a subfolder put in the leftover since
        JobKind next;
    };
    const Case cases[] = {{JobKind::convert, false, JobKind::audio}, {JobKind::frames, false, JobKind::cut},
                          {JobKind::convert, true, JobKind::frames}, {JobKind::frames, true, JobKind::convert}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.crashed == JobKind::frames ? "frames" : "conversion") + " killed"
                     + (c.added ? ", a subfolder added" : ""));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const auto die = [] { ::raise(SIGKILL); };
            (void)runJob(c.crashed, t.clip, t.team, t.work, {.staged = die, .beforePublishing = die});
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run never made its folder";
        const std::vector<std::string> left = folderEntries(t.team);
        ASSERT_EQ(left.size(), 1u);
        const fs::path leftover = t.team / left[0];
        EXPECT_TRUE(fs::exists(leftover / kMadeFolderTokenName));
        ASSERT_EQ(madeRecordsIn(t.work).size(), 1u);
        if (c.added) {
            fs::create_directory(leftover / "added");
            test::writeFile(leftover / "added" / "kept.txt", "kept");
        }

        auto published = runJob(c.next, t.clip, t.team, t.work);
        ASSERT_TRUE(published) << failureText(published.error());
        fs::remove_all(*published);
        EXPECT_EQ(folderEntries(t.team), c.added ? left : std::vector<std::string>{});
        if (c.added) {
            EXPECT_EQ(test::readFile(leftover / "added" / "kept.txt"), "kept");
        }
        EXPECT_EQ(folderEntries(t.work), std::vector<std::string>{});
        fs::remove_all(leftover);
    }
}

} // namespace
} // namespace kestrova::engine
