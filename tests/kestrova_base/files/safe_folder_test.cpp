// The one walk up a folder's ancestry under its two rules: the work folders' (root's sticky /tmp
// passes above the folder, only write entries of an ACL count, the volume must enforce
// ownership) and the recordings' (nothing above may be writable by anyone else, any named ACL
// entry or a default ACL refuses).
#include "kestrova_base/files/safe_folder.h"

#include "tests/support/media_fixtures.h"
#include "tests/support/privileged_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrova::base {
namespace {

namespace fs = std::filesystem;

std::optional<FolderFault> faultOf(const fs::path& folder, const FolderWalkRule& rule)
{
    auto unsafe = firstUnsafeFolderUp(folder, rule);
    return unsafe ? std::optional(unsafe->fault) : std::nullopt;
}

TEST(SafeFolderWalk, EachRuleRefusesWhatItMust)
{
    struct Case {
        const char* name;
        mode_t parentMode;
        std::optional<uid_t> parentOwner;
        std::vector<std::string> parentAcl; // setfacl arguments
        mode_t folderMode;
        std::optional<FolderFault> workFolders;
        std::optional<FolderFault> nobodyElseWrites;
    };
    const Case cases[] = {
        {"a private chain", 0755, {}, {}, 0700, std::nullopt, std::nullopt},
        {"a sticky ancestor of root's, like /tmp", 01777, {}, {}, 0700, std::nullopt, FolderFault::writableByOthers},
        {"the folder itself sticky and open to all", 0755, {}, {}, 01777, FolderFault::writableByOthers,
         FolderFault::writableByOthers},
        {"an ancestor open to all, not sticky", 0777, {}, {}, 0700, FolderFault::writableByOthers,
         FolderFault::writableByOthers},
        {"a group-writable ancestor", 0775, {}, {}, 0700, FolderFault::writableByOthers,
         FolderFault::writableByOthers},
        {"a sticky ancestor of another user", 01777, test::kNobodyUid, {}, 0700, FolderFault::notOwned,
         FolderFault::notOwned},
        {"an ancestor another user may read", 0755, {}, {"-m", "u:65534:r-x"}, 0700, std::nullopt,
         FolderFault::aclLetsOthersIn},
        {"an ancestor another user may write", 0755, {}, {"-m", "u:65534:rwx"}, 0700,
         FolderFault::aclLetsOthersIn, FolderFault::aclLetsOthersIn},
        {"an ancestor with a default ACL", 0755, {}, {"-d", "-m", "u:65534:r-x"}, 0700, std::nullopt,
         FolderFault::aclLetsOthersIn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path parent = dir / "shared";
        const fs::path folder = parent / "home" / "work";
        fs::create_directories(folder);
        ASSERT_EQ(::chmod((parent / "home").c_str(), 0755), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        if (!c.parentAcl.empty()) {
            std::vector<std::string> argv{"setfacl"};
            argv.insert(argv.end(), c.parentAcl.begin(), c.parentAcl.end());
            argv.push_back(parent.string());
            auto set = test::runCommand(argv);
            if (set.exitCode != 0)
                GTEST_SKIP() << "setfacl unavailable: " << set.output;
        }
        if (c.parentOwner) {
            if (::geteuid() != 0)
                continue; // only root can give a folder away
            ASSERT_EQ(::chown(parent.c_str(), *c.parentOwner, static_cast<gid_t>(-1)), 0);
        }
        ASSERT_EQ(::chmod(parent.c_str(), c.parentMode), 0);

        EXPECT_EQ(faultOf(folder, kWorkFolderWalk), c.workFolders);
        EXPECT_EQ(faultOf(folder, kNobodyElseWritesWalk), c.nobodyElseWrites);
        EXPECT_EQ(isSafeDirectory(folder), !c.workFolders);
        // The folder at fault is named, whichever rule found it.
        if (auto unsafe = firstUnsafeFolderUp(folder, kNobodyElseWritesWalk)) {
            EXPECT_EQ(unsafe->folder, c.folderMode == 01777 ? folder : parent);
        }
    }
}

TEST(SafeFolderWalk, APathThatIsNotThereOrNotAbsoluteFailsBothRules)
{
    test::TempDir dir;
    for (const auto& rule : {kWorkFolderWalk, kNobodyElseWritesWalk}) {
        EXPECT_EQ(faultOf("relative/path", rule), FolderFault::notAbsolute);
        EXPECT_EQ(faultOf(dir / "missing", rule), FolderFault::missing);
        // Trailing slashes name the folder itself.
        EXPECT_EQ(faultOf(dir.path().string() + "//", rule), std::nullopt);
    }
}

} // namespace
} // namespace kestrova::base
