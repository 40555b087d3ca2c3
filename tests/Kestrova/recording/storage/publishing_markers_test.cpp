// The publishing markers on a real take folder: begun twice is one marker, finishing and
// removing only touch the marker that was begun, and only an empty private file counts as
// published.
#include "Kestrova/recording/storage/publishing_markers.h"
#include "Kestrova/recording/storage/take_folders.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace kestrova::app::recording_folders {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Each test gets a fresh take folder inside its own temporary directory, plus a lease on that
// folder; every marker call below goes through that lease.
class Markers : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto made = makeTakeFolder(dir / "root");
        // A fatal assertion in SetUp keeps the test body from running, so take and lease are never
        // read from a failed result.
        ASSERT_TRUE(made);
        take = *made;
        auto acquired = acquireLease(take);
        ASSERT_TRUE(acquired);
        lease = *acquired;
    }

    // Both markers are plain entries directly inside the take folder, addressed by the
    // kPublishingMarkerName and kPublishedMarkerName constants.
    fs::path marker(std::string_view name) const { return take / std::string(name); }

    TempDir dir;
    fs::path take;
    LeaseRef lease;
};

TEST_F(Markers, BeginningTwiceReusesTheMarkerAndGivesTheSameIdentity)
{
    auto first = beginPublishing(*lease);
    auto second = beginPublishing(*lease);
    ASSERT_TRUE(first && second);
    // The second begin finds the existing marker and reuses it, so both calls report the same
    // device and inode pair.
    EXPECT_EQ(*first, *second);
    struct stat st {};
    ASSERT_EQ(::lstat(marker(kPublishingMarkerName).c_str(), &st), 0);
    EXPECT_EQ(Identity::of(st), *first);
    // Only the permission bits are compared: the marker must be exactly 0600 and hold zero bytes.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(Markers, BeginningRefusesAMarkerThatIsNotAnEmptyPrivateFile)
{
    // The mode here is right but the size is not, and that alone is enough for begin to refuse
    // with EACCES.
    test::writeFile(marker(kPublishingMarkerName), "not empty");
    ASSERT_EQ(::chmod(marker(kPublishingMarkerName).c_str(), 0600), 0);
    auto begun = beginPublishing(*lease);
    ASSERT_FALSE(begun);
    EXPECT_EQ(std::get<base::SysError>(begun.error()).code, EACCES);

    fs::remove(marker(kPublishingMarkerName));
    // The link points at a path that does not exist; begin must fail with ELOOP and must not
    // create the target by following the link.
    fs::create_symlink(dir / "elsewhere", marker(kPublishingMarkerName));
    begun = beginPublishing(*lease);
    ASSERT_FALSE(begun);
    EXPECT_EQ(std::get<base::SysError>(begun.error()).code, ELOOP);
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

TEST_F(Markers, FinishingRenamesOnlyTheMarkerThatWasBegun)
{
    auto begun = beginPublishing(*lease);
    ASSERT_TRUE(begun);
    // An inode one past the begun one stands for some other file: finishing with it fails and
    // leaves the publishing marker where it is.
    EXPECT_FALSE(finishPublishing(*lease, Identity{begun->device, begun->inode + 1}));
    EXPECT_TRUE(fs::exists(marker(kPublishingMarkerName)));
    EXPECT_FALSE(isPublished(*lease));

    EXPECT_TRUE(finishPublishing(*lease, *begun));
    EXPECT_FALSE(fs::exists(marker(kPublishingMarkerName)));
    EXPECT_TRUE(isPublished(*lease));
    // Nothing left to finish, and an existing "take.published" is never replaced.
    EXPECT_FALSE(finishPublishing(*lease, *begun));
    // A new publishing marker can still be begun, but finishing it fails because the rename would
    // overwrite the existing published marker, so the publishing marker stays.
    auto again = beginPublishing(*lease);
    ASSERT_TRUE(again);
    EXPECT_FALSE(finishPublishing(*lease, *again));
    EXPECT_TRUE(fs::exists(marker(kPublishingMarkerName)));
}

TEST_F(Markers, RemovingTouchesOnlyTheGivenMarkerAndAMissingOneCountsAsRemoved)
{
    auto begun = beginPublishing(*lease);
    ASSERT_TRUE(begun);
    ASSERT_TRUE(finishPublishing(*lease, *begun));
    const std::string published(kPublishedMarkerName);
    // The same off-by-one identity: removal refuses a published marker that is not the file it was
    // told about.
    EXPECT_FALSE(removeMarker(published, Identity{begun->device, begun->inode + 1}, *lease));
    EXPECT_TRUE(fs::exists(marker(kPublishedMarkerName)));
    EXPECT_TRUE(removeMarker(published, *begun, *lease));
    EXPECT_FALSE(fs::exists(marker(kPublishedMarkerName)));
    // The marker is already gone, and removing it again still reports success.
    EXPECT_TRUE(removeMarker(published, *begun, *lease));
}

TEST_F(Markers, OnlyAnEmptyPrivateFileOfThisUserCountsAsPublished)
{
    // Each case builds something at the published marker's path, and isPublished must return the
    // expected flag for it.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool published;
    };
    const Case cases[] = {
        {"missing", [](const fs::path&) {}, false},
        {"empty 0600", [](const fs::path& p) { test::writeFile(p, ""); fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write); }, true},
        {"not empty", [](const fs::path& p) { test::writeFile(p, "x"); fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write); }, false},
        {"0644", [](const fs::path& p) { test::writeFile(p, ""); ::chmod(p.c_str(), 0644); }, false},
        {"a link to an empty 0600 file",
         [this](const fs::path& p) {
             // The link's target is itself an empty 0600 file, yet the case still expects false
             // because the marker is a link.
             test::writeFile(dir / "target", "");
             ::chmod((dir / "target").c_str(), 0600);
             fs::create_symlink(dir / "target", p);
         },
         false},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); ::chmod(p.c_str(), 0600); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all is needed because the folder case leaves a directory behind; the link target
        // is removed too, so each case starts from an empty take.
        fs::remove_all(marker(kPublishedMarkerName));
        fs::remove(dir / "target");
        c.make(marker(kPublishedMarkerName));
        EXPECT_EQ(isPublished(*lease), c.published);
    }
}

} // namespace
} // namespace kestrova::app::recording_folders
