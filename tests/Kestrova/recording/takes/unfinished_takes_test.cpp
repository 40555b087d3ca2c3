// Discovery of unfinished takes on real folders: only private, unheld, unpublished take
// folders with a manifest are offered, and a bad root gives an empty list.
#include "Kestrova/recording/storage/publishing_markers.h"
#include "Kestrova/recording/takes/unfinished_takes.h"

#include "tests/Kestrova/recording/takes/takes_test_support.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kestrova::app::recording_folders {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

fs::path takeWithManifest(const fs::path& root)
{
    const auto folder = makeTakeFolder(root);
    EXPECT_TRUE(folder);
    test::writeFile(*folder / "take.json", "{}");
    ::chmod((*folder / "take.json").c_str(), 0600);
    return *folder;
}

TEST(UnfinishedTakes, OffersOnlyFreeUnpublishedTakesWithAManifest)
{
    TempDir dir;
    const fs::path root = dir / "root";
    ASSERT_TRUE(ensurePrivateRoot(root));
    const fs::path offered = takeWithManifest(root);

    const fs::path notUuid = root / "Unfinished Recording not-a-uuid";
    fs::create_directory(notUuid);
    ::chmod(notUuid.c_str(), 0700);
    test::writeFile(notUuid / "take.json", "{}");

    const fs::path fileNotFolder = root / "Unfinished Recording 0A1B2C3D-0000-4000-8000-000000000001";
    test::writeFile(fileNotFolder, "{}");

    const fs::path shared = takeWithManifest(root);
    ::chmod(shared.c_str(), 0750);

    const fs::path noManifest = *makeTakeFolder(root);

    // A manifest that is a link to one elsewhere, or a folder, is none: recovery refuses them.
    const fs::path linkedManifest = *makeTakeFolder(root);
    fs::create_symlink(offered / "take.json", linkedManifest / "take.json");
    const fs::path folderManifest = *makeTakeFolder(root);
    fs::create_directory(folderManifest / "take.json");

    const fs::path held = takeWithManifest(root);
    auto lease = acquireLease(held);
    ASSERT_TRUE(lease);

    const fs::path published = takeWithManifest(root);
    {
        auto publishing = acquireLease(published);
        ASSERT_TRUE(publishing);
        const auto marker = beginPublishing(**publishing);
        ASSERT_TRUE(marker);
        ASSERT_TRUE(finishPublishing(**publishing, *marker));
    }

    // A non-empty "take.published" is no proof of publication.
    const fs::path badMarker = takeWithManifest(root);
    test::writeFile(badMarker / "take.published", "x");
    ::chmod((badMarker / "take.published").c_str(), 0600);

    auto found = unfinishedTakes(root);
    std::sort(found.begin(), found.end());
    std::vector<fs::path> expected{offered, badMarker};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);

    // Once the holder lets go, its take is offered too.
    lease->reset();
    EXPECT_TRUE(isUnfinishedTake(held));
    // The probe's lock is gone after it answered.
    EXPECT_TRUE(acquireLease(held));
}

TEST(UnfinishedTakes, AMissingOrSharedRootGivesAnEmptyList)
{
    TempDir dir;
    EXPECT_TRUE(unfinishedTakes(dir / "missing").empty());
    const fs::path root = dir / "root";
    ASSERT_TRUE(ensurePrivateRoot(root));
    takeWithManifest(root);
    ASSERT_EQ(unfinishedTakes(root).size(), 1u);
    ::chmod(root.c_str(), 0755);
    EXPECT_TRUE(unfinishedTakes(root).empty());
}

} // namespace
} // namespace kestrova::app::recording_folders
