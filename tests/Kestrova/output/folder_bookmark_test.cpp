// Bookmarks of folders: found again after a rename or a move one level up, never mounted,
// and anything that is not one of ours resolves to nothing.
#include "Kestrova/queue/folder_bookmark.h"

#include "tests/Kestrova/output/output_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;

// Builds a BookmarkData from the characters of text, so hand-written or edited JSON can be fed to
// resolveFolderBookmark.
BookmarkData dataOf(std::string_view text) { return BookmarkData(text.begin(), text.end()); }

// The table shows what resolution finds. The same path gives the folder, not stale. A rename
// within the same parent, or a move to the grandparent, gives the new place, marked stale. Another
// folder put at the old path wins over the renamed original and is also stale. A removal, a move
// two levels away, a plain file in its place or a renamed parent give nothing.
TEST(FolderBookmark, FindsTheFolderAfterItMovedNearby)
{
    struct Case {
        const char* name;
        // Changes the tree after the bookmark of root/a/b/Out was made; returns where the
        // folder is expected, none when it is gone.
        std::function<std::optional<fs::path>(const fs::path& root)> change;
        // Whether the expected resolution is marked stale; it is not read when change returns
        // none.
        bool stale;
    };
    const Case cases[] = {
        {"unchanged", [](const fs::path& r) { return std::optional(r / "a/b/Out"); }, false},
        {"renamed in place",
         [](const fs::path& r) {
             fs::rename(r / "a/b/Out", r / "a/b/Renamed");
             return std::optional(r / "a/b/Renamed");
         },
         true},
        {"moved up one level",
         [](const fs::path& r) {
             fs::rename(r / "a/b/Out", r / "a/Up");
             return std::optional(r / "a/Up");
         },
         true},
        {"another folder now at the path",
         [](const fs::path& r) {
             fs::rename(r / "a/b/Out", r / "a/b/Old");
             fs::create_directory(r / "a/b/Out");
             return std::optional(r / "a/b/Out");
         },
         true},
        {"removed",
         [](const fs::path& r) {
             fs::remove(r / "a/b/Out");
             return std::optional<fs::path>();
         },
         false},
        {"moved two levels away",
         [](const fs::path& r) {
             fs::create_directories(r / "c/d");
             fs::rename(r / "a/b/Out", r / "c/d/Out");
             return std::optional<fs::path>();
         },
         false},
        {"a plain file where the folder was, folder removed",
         [](const fs::path& r) {
             fs::remove(r / "a/b/Out");
             test::writeFile(r / "a/b/Out", "x");
             return std::optional<fs::path>();
         },
         false},
        {"parent renamed",
         [](const fs::path& r) {
             fs::rename(r / "a/b", r / "a/b2");
             return std::optional<fs::path>();
         },
         false},
    };
    // Each case builds a fresh tree in its own TempDir, so a rename or removal in one case cannot
    // reach the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        fs::create_directories(dir / "a/b/Out");
        test::writeFile(dir / "a/b/sibling.txt", "x");
        auto bookmark = makeFolderBookmark(dir / "a/b/Out");
        ASSERT_TRUE(bookmark.has_value());
        // The change runs only after the bookmark is made, so the bookmark records the original
        // tree.
        std::optional<fs::path> expected = c.change(dir.path());
        std::optional<FolderBookmarkResolution> resolved = resolveFolderBookmark(*bookmark);
        // None expected means resolution must fail outright, not return a stale guess.
        if (!expected) {
            EXPECT_FALSE(resolved.has_value());
            continue;
        }
        ASSERT_TRUE(resolved.has_value());
        EXPECT_EQ(resolved->folder, *expected);
        EXPECT_EQ(resolved->stale, c.stale);
    }
}

// The stat of the real folder gives the inode and device that both bookmarks must carry. The
// trailing slash disappears from the resolved path. A bookmark made through the link resolves to
// the link path, not to the folder it points at, and neither case is stale.
TEST(FolderBookmark, IsTheFoldersOwnPathAndIdentity)
{
    test::TempDir dir;
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "real").c_str(), &st), 0);

    // A trailing separator names the same folder; a link to it resolves to the link's path
    // but carries the folder's identity.
    const std::pair<fs::path, fs::path> cases[] = {{dir / "real/", dir / "real"}, {dir / "link", dir / "link"}};
    for (const auto& [given, expected] : cases) {
        SCOPED_TRACE(given.string());
        auto bookmark = makeFolderBookmark(given);
        ASSERT_TRUE(bookmark.has_value());
        const std::string text = test::bookmarkText(*bookmark);
        // The check expects the key and its number with no space between them in the bookmark's
        // text.
        EXPECT_NE(text.find("\"ino\":" + std::to_string(st.st_ino)), std::string::npos) << text;
        EXPECT_NE(text.find("\"fsid\":" + std::to_string(st.st_dev)), std::string::npos) << text;
        auto resolved = resolveFolderBookmark(*bookmark);
        ASSERT_TRUE(resolved.has_value());
        EXPECT_FALSE(resolved->stale);
        EXPECT_EQ(resolved->folder, expected);
    }
}

// Inode numbers are reused at once, and a folder made in the same clock tick even shares
// the birth time: only the whole identity, file handle included, finds a moved folder.
TEST(FolderBookmark, ANewFolderWithTheRemovedOnesInodeIsNotTakenForIt)
{
    // The base is the real bookmark of newcomer with its path moved to a name that does not exist,
    // so resolution must search by identity. With the whole identity it finds newcomer, marked
    // stale. A birth time off by one or a changed handle finds nothing. Without both fields, the
    // file system id and inode alone still find it.
    test::TempDir dir;
    fs::create_directory(dir / "newcomer");
    auto made = makeFolderBookmark(dir / "newcomer");
    ASSERT_TRUE(made.has_value());
    nlohmann::json base = nlohmann::json::parse(test::bookmarkText(*made));
    // Without both fields on disk, the cases that change them could not show anything, so the test
    // is skipped.
    if (!base.contains("btime") || !base.contains("handle"))
        GTEST_SKIP() << "no birth time or file handle on this file system: " << base.dump();
    // As if "removed" had been bookmarked and "newcomer" got its inode.
    base["path"] = (dir / "removed").string();

    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> edit;
        bool found;
    };
    const Case cases[] = {
        {"whole identity", [](nlohmann::json&) {}, true},
        {"birth time differs", [](nlohmann::json& j) { j["btime"] = j["btime"].get<std::int64_t>() + 1; }, false},
        {"generation in the handle differs",
         [](nlohmann::json& j) {
             std::string handle = j["handle"];
             // A last character of '0' becomes '1' and any other becomes '0', so the handle always
             // differs from the real one.
             handle.back() = handle.back() == '0' ? '1' : '0';
             j["handle"] = handle;
         },
         false},
        {"made where neither is kept", [](nlohmann::json& j) { j.erase("btime"); j.erase("handle"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits a copy, so base stays whole for the next case.
        nlohmann::json edited = base;
        c.edit(edited);
        std::optional<FolderBookmarkResolution> resolved = resolveFolderBookmark(dataOf(edited.dump()));
        // Found means the newcomer's path, marked stale because the path in the bookmark was not
        // where it was found.
        if (c.found)
            EXPECT_EQ(resolved, (FolderBookmarkResolution{dir / "newcomer", true}));
        else
            EXPECT_EQ(resolved, std::nullopt);
    }
}

// Bookmark creation fails with an errno value: ENOENT for a missing path, ENOTDIR for a plain
// file, and EINVAL for a relative path or a name that is not UTF-8.
TEST(FolderBookmark, IsNotMadeForWhatIsNoFolder)
{
    test::TempDir dir;
    test::writeFile(dir / "file", "x");
    // The badly named folder really exists, so its failure comes from the name and not from a
    // missing path.
    fs::create_directory(dir / std::string("bad\xff"));
    struct Case {
        const char* name;
        fs::path path;
        int error;
    };
    const Case cases[] = {
        {"missing", dir / "missing", ENOENT},
        {"a plain file", dir / "file", ENOTDIR},
        {"relative", "relative/folder", EINVAL},
        {"a name that is not UTF-8", dir / std::string("bad\xff"), EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bookmark = makeFolderBookmark(c.path);
        ASSERT_FALSE(bookmark.has_value());
        EXPECT_EQ(bookmark.error().code, c.error);
    }
}

// Each text must resolve to nothing. The list covers an empty text, text that is not JSON, an
// array, a relative path, a missing ino, a negative or fractional fsid, a path that is not a
// string, a path holding a NUL, an fsid given as a string, a btime that is not a number, and a
// text of more than 70,000 bytes.
TEST(FolderBookmark, DataThatIsNoBookmarkResolvesToNothing)
{
    test::TempDir dir;
    const std::string folder = dir.path().string();
    // The path names the existing temporary folder, so a rejection cannot come from the path being
    // absent.
    const std::string padded = "{\"path\":\"" + folder + "\",\"fsid\":1,\"ino\":2,\"pad\":\"" + std::string(70000, 'x') + "\"}";
    const std::string cases[] = {
        "",
        "not json",
        "[]",
        "{\"path\":\"relative\",\"fsid\":1,\"ino\":2}",
        "{\"path\":\"" + folder + "\",\"fsid\":1}",
        "{\"path\":\"" + folder + "\",\"fsid\":-1,\"ino\":2}",
        "{\"path\":\"" + folder + "\",\"fsid\":1.5,\"ino\":2}",
        "{\"path\":7,\"fsid\":1,\"ino\":2}",
        "{\"path\":\"" + folder + "\\u0000/x\",\"fsid\":1,\"ino\":2}",
        "{\"path\":\"" + folder + "\",\"fsid\":\"1\",\"ino\":2}",
        "{\"path\":\"" + folder + "\",\"fsid\":1,\"ino\":2,\"btime\":\"x\"}",
        padded,
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 80));
        EXPECT_FALSE(resolveFolderBookmark(dataOf(text)).has_value());
    }
    // The same shape with a well-formed identity does resolve: the cases above fail for their
    // form alone (another folder at the path counts as stale).
    auto resolved = resolveFolderBookmark(dataOf("{\"path\":\"" + folder + "\",\"fsid\":1,\"ino\":2}"));
    ASSERT_TRUE(resolved.has_value());
    // An identity of 1 and 2 cannot match the real folder, so the folder found at the path is
    // reported as stale rather than refused.
    EXPECT_TRUE(resolved->stale);
}

} // namespace
} // namespace kestrova::app
