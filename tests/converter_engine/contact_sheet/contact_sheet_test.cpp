/*
 * Tests contact-sheet rendering: the tile layout and label tables, then end-to-end runs that write
 * numbered stills with ffmpeg into a temporary folder, turn them into sheets through
 * writeContactSheets and decode the JPEG results as greyscale to check sizes and pixels. Folder
 * pairs the temporary directory with an open descriptor for it, and writeSheets passes that
 * descriptor along with a callback that renders each group of frames from the same directory.
 * Corrupt, missing or linked stills must leave no sheet behind, and PNG stills of mixed shapes
 * must share one layout.
 */
#include "converter_engine/contact_sheet/contact_sheet.h"

#include "converter_engine/frame_export/frame_contact_sheets.h"
#include "kestrova_base/files/sys_file.h"

#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cmath>

namespace kestrova::engine {
namespace {

using ContactSheet::Layout;

// Rows give columns, rows, tile width, tile height, sheet width and sheet height; ratio is height
// over width. Tiles are 320 wide with height from the ratio (320 × 16/9 ≈ 569), 8 pixels apart and
// from the edges, each over a 20-pixel label band: three wide tiles give 3 × 320 + 4 × 8 = 992 by
// 180 + 20 + 16 = 216. Both tall cases expect a 2576 sheet height with narrower tiles: six rows of
// 400 + 20 plus seven gaps of 8.
TEST(ContactSheetLayout, Table)
{
    struct Case {
        std::int64_t tiles;
        double ratio;
        Layout layout;
    };
    const double wide = 9.0 / 16;
    const double tall = 16.0 / 9;
    const Case cases[] = {
        {1, wide, {1, 1, 320, 180, 336, 216}},
        {1, tall, {1, 1, 320, 569, 336, 605}},
        {1, 10.0, {1, 1, 254, 2540, 270, 2576}},
        {3, wide, {3, 1, 320, 180, 992, 216}},
        {7, wide, {4, 2, 320, 180, 1320, 424}},
        {18, wide, {6, 3, 320, 180, 1976, 632}},
        {19, wide, {6, 4, 320, 180, 1976, 840}},
        {36, wide, {6, 6, 320, 180, 1976, 1256}},
        {36, tall, {6, 6, 225, 400, 1406, 2576}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tiles << " tiles, ratio " << c.ratio);
        EXPECT_EQ(ContactSheet::contactSheetLayout(c.tiles, c.ratio), c.layout);
    }
}

TEST(ContactSheetLabel, Table)
{
    struct Case {
        std::int64_t index;
        double time;
        std::string_view label;
    };
    const Case cases[] = {
        {7, 65.25, "7 \u00B7 1:05.3"},       {120, 3725.0, "120 \u00B7 1:02:05.0"},
        {1, 0, "1 \u00B7 0:00.0"},           {2, -3, "2 \u00B7 0:00.0"},
        {3, 0.05, "3 \u00B7 0:00.1"},        {4, 59.95, "4 \u00B7 1:00.0"},
        {5, 3599.94, "5 \u00B7 59:59.9"},    {6, 3599.96, "6 \u00B7 1:00:00.0"},
        {1000, 36000 * 3 + 61, "1000 \u00B7 30:01:01.0"}, {8, std::nan(""), "8 \u00B7 0:00.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ContactSheet::contactSheetLabel(c.index, c.time), c.label);
    }
}

// grey reads row y, column x from rows of width bytes, so callers check luma is not empty first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> luma; // grey decode: chroma of nearby tiles cannot bleed in
    int grey(int x, int y) const { return luma[std::size_t(y * width + x)]; }
};

// The header call gives the size, then the pixels decode straight into greyscale; a pitch of 0
// means rows packed at width bytes. A bad header leaves a zero-sized picture and a failed decode
// resets it, so empty luma signals failure. The handle is destroyed on every path.
Picture decode(const std::string& jpeg)
{
    Picture picture;
    tjhandle handle = tjInitDecompress();
    int subsampling = 0;
    int colorspace = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
    if (tjDecompressHeader3(handle, data, jpeg.size(), &picture.width, &picture.height, &subsampling, &colorspace) ==
        0) {
        picture.luma.resize(std::size_t(picture.width) * std::size_t(picture.height));
        if (tjDecompress2(handle, data, jpeg.size(), picture.luma.data(), picture.width, 0, picture.height,
                          TJPF_GRAY, 0) != 0)
            picture = {};
    }
    tjDestroy(handle);
    return picture;
}

// Stills named as the extraction pass leaves them: 000001.jpg, 000002.jpg …
std::vector<FrameManifest::Frame> makeStills(const std::filesystem::path& folder, int count,
                                             const std::string& size = "320x180", const std::string& extension = "jpg")
{
    // testsrc2 at 4 frames per second writes count stills numbered from 1 by the %06d pattern.
    // Frame i's entry has time (i - 1) × 0.25, holds until the next frame's time, and takes width
    // and height from the WxH text.
    test::runFFmpeg({"-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=4", "-frames:v", std::to_string(count),
                     (folder / ("%06d." + extension)).string()});
    const auto x = size.find('x');
    const std::int64_t width = std::stoll(size.substr(0, x));
    const std::int64_t height = std::stoll(size.substr(x + 1));
    std::vector<FrameManifest::Frame> frames;
    for (int i = 1; i <= count; ++i) {
        const double time = (i - 1) * 0.25;
        frames.push_back(FrameManifest::Frame::make({.index = i,
                                                     .file = FrameManifest::frameFileName(i, time,
                                                                                          FrameImageFormat::jpeg),
                                                     .time = time,
                                                     .pts = i,
                                                     .timeBase = "1/4",
                                                     .width = width,
                                                     .height = height,
                                                     .reason = FrameManifest::Reason::change,
                                                     .changedCells = 50,
                                                     .holdsUntil = time + 0.25,
                                                     .followingSpanPruned = false}));
    }
    return frames;
}

struct Folder {
    test::TempDir dir;
    base::UniqueFd fd;
    Folder()
        : fd(*base::openAt(AT_FDCWD, dir.path().string(), O_RDONLY | O_DIRECTORY))
    {
    }
};

ContactSheetRun writeSheets(const Folder& folder, const std::vector<FrameManifest::Frame>& frames,
                            FrameImageFormat format = FrameImageFormat::jpeg)
{
    // The callback renders the frames of one sheet from the folder in the given format and turns a
    // rendering failure into an empty optional.
    return writeContactSheets(frames, folder.fd.get(), true, [&](const std::vector<FrameManifest::Frame>& shown) {
        auto bytes = ContactSheet::renderFrames(shown, folder.dir.path(), format);
        return bytes ? std::optional<std::string>(*bytes) : std::nullopt;
    });
}

std::vector<std::string> sheetsIn(const std::filesystem::path& folder)
{
    std::vector<std::string> sheets;
    for (const std::string& name : test::folderEntries(folder)) {
        if (name.starts_with("contact-sheet"))
            sheets.push_back(name);
    }
    return sheets;
}

TEST(ContactSheet, SheetsOfWideFramesHaveTheirLayoutSizes)
{
    struct Case {
        int frames;
        std::vector<FrameManifest::Sheet> sheets;
        std::vector<std::pair<int, int>> sizes;
    };
    const Case cases[] = {
        {3, {{"contact-sheet.jpg", 1, 3}}, {{992, 216}}},
        {36, {{"contact-sheet.jpg", 1, 36}}, {{1976, 1256}}},
        {37, {{"contact-sheet-01.jpg", 1, 18}, {"contact-sheet-02.jpg", 19, 37}}, {{1976, 632}, {1976, 840}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        Folder folder;
        const auto frames = makeStills(folder.dir.path(), c.frames);
        const ContactSheetRun run = writeSheets(folder, frames);
        EXPECT_FALSE(run.skipped);
        ASSERT_EQ(run.written, c.sheets);
        for (std::size_t i = 0; i < c.sheets.size(); ++i) {
            const std::filesystem::path file = folder.dir / c.sheets[i].file;
            EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0600));
            const Picture sheet = decode(test::readFile(file));
            EXPECT_EQ(std::make_pair(sheet.width, sheet.height), c.sizes[i]);
            ASSERT_FALSE(sheet.luma.empty());
            // Background grey 0.12 in the margin, a bright label glyph in the first label band.
            EXPECT_NEAR(sheet.grey(2, 2), 31, 3);
            int brightest = 0;
            for (int y = 8 + 180; y < 8 + 180 + 20; ++y) {
                for (int x = 8; x < 8 + 100; ++x)
                    brightest = std::max(brightest, sheet.grey(x, y));
            }
            EXPECT_GT(brightest, 150);
        }
        if (c.frames == 36) {
            // The 36-frame sheet is copied beside the test binaries for viewing, overwriting any
            // earlier copy.
            const auto artifacts = std::filesystem::path(KESTROVA_TEST_BINARY_DIR) / "artifacts";
            std::filesystem::create_directories(artifacts);
            std::filesystem::copy_file(folder.dir / "contact-sheet.jpg", artifacts / "contact-sheet-36-frames.jpg",
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }
}

// A still that fails to decode skips the whole run: skipped is set, nothing is listed as written,
// no sheet file remains, even the first sheet in the 37-frame case, and the folder holds just the
// count stills.
TEST(ContactSheet, CorruptFrameLeavesNoSheet)
{
    struct Case {
        int frames;
        int corrupt; // frame number whose file is not a picture
    };
    const Case cases[] = {{3, 2}, {37, 30}}; // in the only sheet; in the second after the first was written
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        Folder folder;
        const auto frames = makeStills(folder.dir.path(), c.frames);
        char name[16];
        std::snprintf(name, sizeof name, "%06d.jpg", c.corrupt);
        test::writeFile(folder.dir / name, std::string("\xFF\xD8\xFF not really a JPEG"));
        const ContactSheetRun run = writeSheets(folder, frames);
        EXPECT_TRUE(run.skipped);
        EXPECT_TRUE(run.written.empty());
        EXPECT_EQ(sheetsIn(folder.dir.path()), std::vector<std::string>{});
        EXPECT_EQ(test::folderEntries(folder.dir.path()).size(), std::size_t(c.frames)); // stills untouched
    }
    // A missing file and a symbolic link are unreadable too.
    Folder folder;
    const auto frames = makeStills(folder.dir.path(), 2);
    std::filesystem::remove(folder.dir / "000002.jpg");
    std::filesystem::create_symlink(folder.dir / "000001.jpg", folder.dir / "000002.jpg");
    // renderFrames itself refuses the link standing where still 2 was, with unreadableFrame.
    EXPECT_EQ(ContactSheet::renderFrames(frames, folder.dir.path(), FrameImageFormat::jpeg),
              std::unexpected(ContactSheet::Failure::unreadableFrame));
}

// The portrait still is made in a subfolder, moved in as still 3 and renumbered, so two wide
// stills and one tall one share a sheet. The expected size comes from contactSheetLayout, not from
// literals.
TEST(ContactSheet, PngAndMixedSizes)
{
    Folder folder;
    auto frames = makeStills(folder.dir.path(), 2, "640x360", "png");
    std::filesystem::create_directory(folder.dir / "tall");
    auto portrait = makeStills(folder.dir / "tall", 1, "180x320", "png");
    std::filesystem::rename(folder.dir / "tall" / "000001.png", folder.dir / "000003.png");
    portrait[0].index = 3;
    frames.push_back(portrait[0]);
    auto bytes = ContactSheet::renderFrames(frames, folder.dir.path(), FrameImageFormat::png);
    ASSERT_TRUE(bytes);
    // r is the portrait's 320 / 180: tiles of 320 × 569 in one row of three.
    const Layout layout = ContactSheet::contactSheetLayout(3, 320.0 / 180);
    EXPECT_EQ(layout.tileHeight, 569);
    const Picture sheet = decode(*bytes);
    EXPECT_EQ(sheet.width, layout.sheetWidth);
    EXPECT_EQ(sheet.height, layout.sheetHeight);
    // The wide still is centred: background above and below it inside its tile.
    EXPECT_NEAR(sheet.grey(8 + 160, 8 + 20), 31, 3);
}

} // namespace
} // namespace kestrova::engine
