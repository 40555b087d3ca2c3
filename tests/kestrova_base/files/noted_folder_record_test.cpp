// The sweep rewrites the record from a fresh read under the lock: a folder noted while it ran,
// by this process or another, must outlive it, while a cleared folder only an earlier run
// noted goes.
#include "kestrova_base/files/noted_folder_record.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace kestrova::base {
namespace {

namespace fs = std::filesystem;

TEST(NotedFolderRecord, TheSweepKeepsFoldersNotedWhileItRan)
{
    test::TempDir dir;
    const fs::path file = dir / "folders";
    const fs::path cleared = dir / "cleared"; // an earlier run's, nothing left: dropped
    const fs::path leftover = dir / "leftover";
    const fs::path mine = dir / "mine";       // this process's, nothing left yet
    const fs::path meanwhile = dir / "meanwhile";
    for (const auto& folder : {cleared, leftover, mine, meanwhile})
        fs::create_directories(folder);
    test::writeFile(leftover / ".ours-1", "x");
    test::writeFile(cleared / "not-ours", "x");
    {
        NotedFolderRecord earlierRun(file, nulSeparatedFolderList(), "note");
        ASSERT_TRUE(earlierRun.note(cleared));
        ASSERT_TRUE(earlierRun.note(leftover));
    }
    NotedFolderRecord record(file, nulSeparatedFolderList(), "note");
    ASSERT_TRUE(record.note(mine));

    std::vector<fs::path> visited;
    const auto removed = record.sweep(".ours-", [&](const fs::path& folder) {
        visited.push_back(folder);
        if (visited.size() == 1) { // another instance notes a folder mid-sweep
            NotedFolderRecord other(file, nulSeparatedFolderList(), "note");
            EXPECT_TRUE(other.note(meanwhile));
        }
        return std::int64_t{2};
    });
    EXPECT_EQ(visited, (std::vector<fs::path>{cleared, leftover, mine}));
    EXPECT_EQ(removed, 6);
    EXPECT_EQ(record.folders(), (std::vector<fs::path>{leftover, mine, meanwhile}));
}

} // namespace
} // namespace kestrova::base
