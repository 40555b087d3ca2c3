/*
 * Tests the contact-sheet helpers. contactSheetPages splits a count of stills into pages of
 * inclusive (first, last) still numbers, and contactSheetFileName names each page.
 * writeContactSheets calls the drawing callback once per page and writes each result through an
 * already opened folder descriptor with the chosen permission. When a page fails, it removes every
 * sheet that run wrote. Folder pairs a temporary directory with a descriptor on it, and stills
 * builds frames numbered from 1.
 */
#include "converter_engine/frame_export/frame_contact_sheets.h"

#include "kestrova_base/files/sys_file.h"

#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace kestrova::engine {
namespace {

using Pages = std::vector<std::pair<std::int64_t, std::int64_t>>;

TEST(FrameContactSheets, PagesAndNames)
{
    struct Case {
        std::int64_t frames;
        Pages pages;
    };
    // Worked splits: 36 stills fit one page. 37 become 1–18 and 19–37, so the second page takes
    // the odd one. 73 become 24, 24 and 25 stills. Zero stills give no pages at all.
    const Case cases[] = {
        {0, {}},
        {1, {{1, 1}}},
        {36, {{1, 36}}},
        {37, {{1, 18}, {19, 37}}},
        {72, {{1, 36}, {37, 72}}},
        {73, {{1, 24}, {25, 48}, {49, 73}}},
        {1000, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        const Pages pages = contactSheetPages(c.frames);
        // For 1000 stills the case's empty list is not compared. Only the page count (28), the
        // first page 1–35 and a last page ending at still 1000 are checked.
        if (c.frames == 1000) {
            ASSERT_EQ(pages.size(), 28u);
            EXPECT_EQ(pages.front(), std::make_pair(std::int64_t(1), std::int64_t(35)));
            EXPECT_EQ(pages.back().second, 1000);
            continue;
        }
        EXPECT_EQ(pages, c.pages);
    }
    // A single page gets no number. With several pages the number is padded to two digits, and
    // page 100 shows it grows past two when needed.
    EXPECT_EQ(contactSheetFileName(1, 1), "contact-sheet.jpg");
    EXPECT_EQ(contactSheetFileName(1, 2), "contact-sheet-01.jpg");
    EXPECT_EQ(contactSheetFileName(28, 28), "contact-sheet-28.jpg");
    EXPECT_EQ(contactSheetFileName(100, 100), "contact-sheet-100.jpg");
}

// Each still gets its own index, time and pts, and holds for one second; the drawing callbacks in
// these tests look only at the index.
std::vector<FrameManifest::Frame> stills(int count)
{
    std::vector<FrameManifest::Frame> frames;
    for (int i = 1; i <= count; ++i)
        frames.push_back(FrameManifest::Frame::make({.index = i,
                                                     .file = "f",
                                                     .time = double(i),
                                                     .pts = i,
                                                     .timeBase = "1/1",
                                                     .width = 16,
                                                     .height = 9,
                                                     .reason = FrameManifest::Reason::change,
                                                     .changedCells = 20,
                                                     .holdsUntil = double(i + 1),
                                                     .followingSpanPruned = false}));
    return frames;
}

struct Folder {
    test::TempDir dir;
    // Members initialise in declaration order, so the directory exists before this descriptor is
    // opened on it; the sheets are written relative to this descriptor.
    base::UniqueFd fd{*base::openAt(AT_FDCWD, dir.path().string(), O_RDONLY | O_DIRECTORY)};
};

TEST(FrameContactSheets, WritesEverySheetWithTheFolderPolicy)
{
    // Both permission policies: owner-only sheets must come out 0600, the others 0644.
    for (bool ownerOnly : {true, false}) {
        Folder folder;
        std::vector<std::vector<std::int64_t>> asked;
        const ContactSheetRun run =
            writeContactSheets(stills(37), folder.fd.get(), ownerOnly, [&](const auto& frames) {
                asked.emplace_back();
                for (const auto& frame : frames)
                    asked.back().push_back(frame.index);
                return std::optional<std::string>("jpeg " + std::to_string(frames.size()));
            });
        EXPECT_FALSE(run.skipped);
        EXPECT_EQ(run.written, (std::vector<FrameManifest::Sheet>{{"contact-sheet-01.jpg", 1, 18},
                                                                  {"contact-sheet-02.jpg", 19, 37}}));
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(asked[0].front(), 1);
        EXPECT_EQ(asked[0].back(), 18);
        EXPECT_EQ(asked[1].size(), 19u);
        EXPECT_EQ(test::readFile(folder.dir / "contact-sheet-02.jpg"), "jpeg 19");
        EXPECT_EQ(std::filesystem::status(folder.dir / "contact-sheet-01.jpg").permissions(),
                  std::filesystem::perms(ownerOnly ? 0600 : 0644));
    }
}

TEST(FrameContactSheets, AnyFailureRemovesWhatThisRunWrote)
{
    // The second sheet cannot be drawn: the first is removed again.
    Folder drawing;
    int calls = 0;
    // Drawing fails on the second call, after the first sheet is already on disk, so the cleanup
    // has something to remove.
    const ContactSheetRun failed = writeContactSheets(stills(40), drawing.fd.get(), true, [&](const auto&) {
        return ++calls == 2 ? std::nullopt : std::optional<std::string>("jpeg");
    });
    EXPECT_TRUE(failed.skipped);
    EXPECT_TRUE(failed.written.empty());
    EXPECT_EQ(test::folderEntries(drawing.dir.path()), std::vector<std::string>{});

    // The second name is taken: the first sheet goes, the file that was there stays.
    Folder taken;
    // A file already holding the second sheet's name must block the run without being overwritten;
    // only the run's own first sheet is removed.
    test::writeFile(taken.dir / "contact-sheet-02.jpg", "not ours");
    const ContactSheetRun blocked = writeContactSheets(stills(40), taken.fd.get(), true,
                                                       [](const auto&) { return std::optional<std::string>("jpeg"); });
    EXPECT_TRUE(blocked.skipped);
    EXPECT_EQ(test::folderEntries(taken.dir.path()), std::vector<std::string>{"contact-sheet-02.jpg"});
    EXPECT_EQ(test::readFile(taken.dir / "contact-sheet-02.jpg"), "not ours");

    // No stills: no sheet, nothing skipped.
    Folder empty;
    // With no stills the callback must never run, and skipped stays false: having nothing to do is
    // not a failure.
    const ContactSheetRun none = writeContactSheets({}, empty.fd.get(), true, [](const auto&) {
        ADD_FAILURE() << "nothing to draw";
        return std::optional<std::string>();
    });
    EXPECT_FALSE(none.skipped);
    EXPECT_TRUE(none.written.empty());
}

} // namespace
} // namespace kestrova::engine
