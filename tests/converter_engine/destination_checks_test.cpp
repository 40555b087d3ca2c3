/*
 * Tests the preflight checks made before a conversion writes anywhere: destination existence and
 * free space, startup-disk room for a network copy, local-volume detection, trim ranges against
 * the source duration, the GIF signature test, byte-count wording and FAT32 handling. The
 * freeSpace helper injects a fixed capacity through VolumeOverrides, so space cases do not depend
 * on the real disk. The last tests loop-mount small ext4 and FAT images to run the same checks
 * against real file systems, including refusal when publication staging is attempted on FAT.
 */
#include "converter_engine/destination_checks.h"

#include "converter_engine/publication_staging.h"
#include "kestrova_base/text/byte_count_text.h"
#include "tests/support/privileged_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace kestrova::engine {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

// Every path reports the same capacity; nullopt simulates a volume whose free space cannot be
// read.
VolumeOverrides freeSpace(std::optional<std::int64_t> bytes)
{
    VolumeOverrides overrides;
    overrides.availableCapacity = [bytes](const fs::path&) { return bytes; };
    return overrides;
}

TEST(DestinationCheck, ExistenceAndFreeSpace)
{
    TempDir dir;
    writeFile(dir / "file.mp4", "x");
    const std::string missingText = "Destination folder does not exist: ";
    const std::string lowText = "Destination volume is critically low on free space (< 50 MB available): ";
    struct Case {
        const char* what;
        fs::path folder;
        bool checkSpace;
        std::optional<std::int64_t> free;
        std::optional<std::string> text;
    };
    // The threshold is 52,428,800 bytes (50 × 1,048,576): 52,428,799 fails and exactly 52,428,800
    // passes, so only less-than is low. A regular file is reported as missing, space is ignored
    // when not asked for, and an unreadable capacity passes.
    const Case cases[] = {
        {"missing", dir / "missing", false, std::nullopt, missingText + (dir / "missing").string()},
        {"a regular file", dir / "file.mp4", false, std::nullopt, missingText + (dir / "file.mp4").string()},
        {"10 MB free, space not asked", dir.path(), false, 10'000'000, std::nullopt},
        {"10 MB free", dir.path(), true, 10'000'000, lowText + dir.path().string()},
        {"one byte short", dir.path(), true, 52'428'799, lowText + dir.path().string()},
        {"exactly 50 MiB", dir.path(), true, 52'428'800, std::nullopt},
        {"unreadable free space", dir.path(), true, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto checked = checkDestination(c.folder, c.checkSpace, freeSpace(c.free));
        if (!c.text) {
            EXPECT_TRUE(checked);
            continue;
        }
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), (JobFailure{"preflight", std::nullopt, *c.text, false}));
    }
}

TEST(DestinationCheck, StartupDiskRoomForANetworkCopy)
{
    TempDir dir;
    const fs::path source = dir / "big.mov";
    writeFile(source, "");
    // The file is resized to 3,000,000,000 bytes without writing its contents.
    fs::resize_file(source, 3'000'000'000); // sparse: only its size matters

    std::vector<std::string> warnings;
    auto warn = [&](const std::string& text) { warnings.push_back(text); };
    // 2 GB free against a 3 GB source only warns and still passes.
    EXPECT_TRUE(checkStartupDiskSpace(dir.path(), source, warn, freeSpace(2'000'000'000)));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "The startup disk has less free space (2 GB) than this video's size (3 GB). Saving to a "
                           "network destination encodes to the startup disk first, so a large export may run out of "
                           "room.");

    // 40,000,000 bytes free is a hard failure under step "scratch", not a warning.
    auto full = checkStartupDiskSpace(dir.path(), source, warn, freeSpace(40'000'000));
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(),
              (JobFailure{"scratch", std::nullopt,
                          "The startup disk is out of free space. Saving to a network destination encodes to the "
                          "startup disk first, so it needs room there even when the destination has plenty.",
                          false}));
    // None of these three calls adds a warning: unreadable capacity passes, a missing source has
    // no size to compare, and a null warn callback is tolerated.
    EXPECT_TRUE(checkStartupDiskSpace(dir.path(), source, warn, freeSpace(std::nullopt)));
    EXPECT_TRUE(checkStartupDiskSpace(dir.path(), dir / "missing", warn, freeSpace(60'000'000)));
    EXPECT_TRUE(checkStartupDiskSpace(dir.path(), source, nullptr, freeSpace(60'000'000)));
    EXPECT_EQ(warnings.size(), 1u);
}

TEST(DestinationCheck, LocalVolumeAndOverride)
{
    TempDir dir;
    EXPECT_TRUE(isLocalVolume(dir.path()));
    EXPECT_TRUE(isLocalVolume(dir / "missing")) << "an unreadable volume counts as local";
    EXPECT_FALSE(isLocalVolume("/proc/self")) << "an unknown file system is not local";
    VolumeOverrides network;
    network.localVolume = [](const fs::path&) { return false; };
    EXPECT_FALSE(isLocalVolume(dir.path(), network));
    // Without overrides the real capacity of the temporary folder is read, and it must be above
    // zero.
    EXPECT_TRUE(availableCapacity(dir.path()).value_or(0) > 0);
}

TEST(TrimCheck, AgainstEndAndDuration)
{
    struct Case {
        std::optional<std::string> start;
        std::optional<std::string> end;
        std::optional<double> duration;
        std::optional<std::string> text;
    };
    // A missing start is treated as 0, and so is an unparseable start like "abc" when compared
    // with an end. "1:00" means 60 seconds. An end past the duration, an unparseable end, or a
    // missing or zero duration raises no failure; a start of 60 fails against 59.5 seconds while
    // 59.9 passes against 60.
    const Case cases[] = {
        {"0:30", "0:10", 60, "Trim start (0:30) is at or after trim end (0:10) — the range selects nothing."},
        {"10", "10", 60, "Trim start (10) is at or after trim end (10) — the range selects nothing."},
        {std::nullopt, "0", 60, "Trim start (0) is at or after trim end (0) — the range selects nothing."},
        {"abc", "0", 60, "Trim start (abc) is at or after trim end (0) — the range selects nothing."},
        {"90", std::nullopt, 60, "Trim start (90) is at or past the source duration (60s) — the range selects no frames."},
        {"60", std::nullopt, 59.5, "Trim start (60) is at or past the source duration (59.5s) — the range selects no frames."},
        {"1:00", std::nullopt, 60, "Trim start (1:00) is at or past the source duration (60s) — the range selects no frames."},
        {"10", "200", 60, std::nullopt},
        {"abc", std::nullopt, 60, std::nullopt},
        {"10", "xyz", 60, std::nullopt},
        {"90", std::nullopt, std::nullopt, std::nullopt},
        {"90", std::nullopt, 0, std::nullopt},
        {std::nullopt, std::nullopt, 60, std::nullopt},
        {"59.9", std::nullopt, 60, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start.value_or("-") + " / " + c.end.value_or("-"));
        auto result = validateTrimAgainstDuration(c.start, c.end, c.duration);
        if (!c.text) {
            EXPECT_EQ(result, std::nullopt);
            continue;
        }
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, (JobFailure{"trim", std::nullopt, *c.text, false}));
    }
}

TEST(TrimCheck, DurationTexts)
{
    struct Case {
        double seconds;
        const char* text;
    };
    // Whole values print without decimals and others with one decimal place (12.34 gives 12.3s,
    // 0.04 gives 0.0s); 1e19 is printed in full digits rather than exponent form.
    const Case cases[] = {{60, "60s"}, {59.5, "59.5s"}, {12.34, "12.3s"}, {0.04, "0.0s"}, {3600, "3600s"},
                          {1e19, "10000000000000000000.0s"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trimDurationText(c.seconds), c.text);
    }
}

TEST(FileHelpers, GifSignatureAndByteCounts)
{
    TempDir dir;
    // Only a full six-byte GIF87a or GIF89a signature passes; five bytes, another format's header
    // or a missing file all fail.
    writeFile(dir / "a.gif", "GIF89a rest");
    writeFile(dir / "b.gif", "GIF87a");
    writeFile(dir / "short.gif", "GIF89");
    writeFile(dir / "png.gif", "\x89PNG\r\n");
    EXPECT_TRUE(isGIFFile(dir / "a.gif"));
    EXPECT_TRUE(isGIFFile(dir / "b.gif"));
    EXPECT_FALSE(isGIFFile(dir / "short.gif"));
    EXPECT_FALSE(isGIFFile(dir / "png.gif"));
    EXPECT_FALSE(isGIFFile(dir / "missing.gif"));

    struct Case {
        std::int64_t bytes;
        const char* text;
    };
    // Units step by 1000, not 1024, and values round to the nearest shown figure: 999,999 bytes
    // reads as 1 MB, 1499 as 1 KB, and the 50 MiB threshold as 52.4 MB.
    const Case cases[] = {{0, "Zero KB"},          {1, "1 byte"},           {999, "999 bytes"},
                          {1000, "1 KB"},          {1499, "1 KB"},          {52'428'800, "52.4 MB"},
                          {40'000'000, "40 MB"},   {999'999, "1 MB"},       {2'000'000'000, "2 GB"},
                          {3'210'000'000, "3.21 GB"}, {1'500'000'000'000, "1.5 TB"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base::formatFileByteCount(c.bytes), c.text);
    }
}

TEST(DestinationVolumes, SmallExt4ImageIsLowOnSpace)
{
    TempDir dir;
    // The image is too small to leave 50 MiB free, so the folder exists but fails the space check.
    test::LoopMount small(dir / "small.img", dir / "small", 40, {"mkfs.ext4", "-q"});
    KESTROVA_REQUIRE_MOUNT(small);
    EXPECT_TRUE(checkDestination(dir / "small", false));
    auto low = checkDestination(dir / "small", true);
    ASSERT_FALSE(low);
    EXPECT_EQ(low.error().stderrTail,
              "Destination volume is critically low on free space (< 50 MB available): " + (dir / "small").string());
    EXPECT_EQ(fileSystemTypeName(dir / "small"), "ext4");
    // ext4 gets no FAT32 warning.
    EXPECT_EQ(fat32Warning(fileSystemTypeName(dir / "small")), std::nullopt);
}

TEST(DestinationVolumes, FatDriveWarnsThenIsRefusedAtStaging)
{
    TempDir dir;
    // The owner options mount the FAT image as root-owned.
    test::LoopMount fat(dir / "fat.img", dir / "fat", 40, {"mkfs.vfat"}, "uid=0,gid=0");
    KESTROVA_REQUIRE_MOUNT(fat);
    auto warning = fat32Warning(fileSystemTypeName(dir / "fat"));
    ASSERT_TRUE(warning);
    EXPECT_EQ(*warning, "The destination is a FAT32 (MS-DOS) drive; files larger than 4 GB will fail to save. Use an "
                        "exFAT or Linux-formatted (ext4, XFS or Btrfs) drive for large videos.");
    // FAT does not enforce permissions, so staging must refuse it, and it must leave nothing
    // behind in the folder.
    EXPECT_TRUE(permissionsNotEnforced(dir / "fat"));
    auto staged = makePublicationNamespace(dir / "fat", {});
    ASSERT_FALSE(staged);
    ASSERT_TRUE(std::holds_alternative<JobFailure>(staged.error()));
    EXPECT_EQ(std::get<JobFailure>(staged.error()),
              (JobFailure{"destination", EOPNOTSUPP,
                          "This destination cannot protect unfinished media. Choose a Linux-formatted (ext4, XFS or "
                          "Btrfs) local drive with ownership enabled.",
                          false}));
    EXPECT_TRUE(fs::is_empty(dir / "fat"));
}

TEST(DestinationVolumes, FatWarningTexts)
{
    // The type names match case-sensitively: "msdos" and "vfat" warn, while "MSDOS", exFAT and an
    // unknown type do not.
    EXPECT_TRUE(fat32Warning("msdos"));
    EXPECT_TRUE(fat32Warning("vfat"));
    EXPECT_FALSE(fat32Warning("MSDOS"));
    EXPECT_FALSE(fat32Warning("exfat"));
    EXPECT_FALSE(fat32Warning(std::nullopt));
}

} // namespace
} // namespace kestrova::engine
