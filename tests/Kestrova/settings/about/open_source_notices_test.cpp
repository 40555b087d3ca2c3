// What the notices read from the programs' own output, and what they then say.
#include "Kestrova/settings/about/bundled_license.h"
#include "Kestrova/settings/about/open_source_notices.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace kestrova::app {
namespace {

// Each reader takes a program's captured output and returns only what it finds where it expects
// it; anything else gives nullopt rather than a guess.
TEST(OpenSourceNotices, VersionsAndLicenceAreReadFromTheProgramsOutput)
{
    EXPECT_EQ(ffmpegVersionFromOutput("ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\n"
                                      "built with gcc 12\n"),
              "5.1.9-0+deb12u1");
    // The "ffmpeg version" line is present but not first, and the result is still nullopt, so a
    // match on a later line is not taken.
    EXPECT_EQ(ffmpegVersionFromOutput("built with gcc 12\nffmpeg version 5.1\n"), std::nullopt);
    // The version is the token after the "Gifsicle" banner; an error message without that banner
    // (next line) gives nullopt.
    EXPECT_EQ(gifsicleVersionFromOutput("LCDF Gifsicle 1.93\nCopyright (C) 1997-2021 Eddie Kohler\n"), "1.93");
    EXPECT_EQ(gifsicleVersionFromOutput("gifsicle: unknown option\n"), std::nullopt);

    // One captured licence paragraph and the short name expected from it, or nullopt when none of
    // the known wordings is present.
    struct Case {
        const char* output;
        std::optional<std::string> licence;
    };
    // Each paragraph breaks its lines at a different point, so the wording must be matched across
    // line feeds. "either version N ... or (at your option) any later version" gives "or later",
    // while the LGPL 3 text without that clause gives a plain "LGPLv3".
    const Case cases[] = {
        {"ffmpeg is free software; you can redistribute it and/or modify\nit under the terms of the GNU General "
         "Public License as published by\nthe Free Software Foundation; either version 2 of the License, or\n(at "
         "your option) any later version.\n",
         "GPLv2 or later"},
        {"under the terms of the GNU General Public License as published by\nthe Free Software Foundation; either "
         "version 3 of the License, or\n(at your option) any later version.",
         "GPLv3 or later"},
        {"under the terms of the GNU Lesser General Public\nLicense as published by the Free Software Foundation; "
         "either\nversion 2.1 of the License, or (at your option) any later version.",
         "LGPLv2.1 or later"},
        {"under the terms of the GNU Lesser General Public License as published by the Free Software Foundation; "
         "version 3 of the License.",
         "LGPLv3"},
        {"nonfree and unredistributable", std::nullopt},
    };
    // The output is printed with any failure so the misread paragraph can be seen.
    for (const auto& c : cases)
        EXPECT_EQ(ffmpegLicenseFromOutput(c.output), c.licence) << c.output;
}

TEST(OpenSourceNotices, TheFFmpegTitleKeepsTheVersionBeforeItsFirstHyphen)
{
    struct Case {
        std::optional<std::string> version;
        const char* title;
    };
    // Everything from the first hyphen on is cut: "5.1.9-0+deb12u1" becomes "FFmpeg 5.1.9". An
    // empty version, one that is all hyphens (nothing before the first one), or no version at all
    // gives the bare "FFmpeg".
    const Case cases[] = {{"7.1-static", "FFmpeg 7.1"},
                          {"5.1.9-0+deb12u1", "FFmpeg 5.1.9"},
                          {"6.0", "FFmpeg 6.0"},
                          {"", "FFmpeg"},
                          {"---", "FFmpeg"},
                          {std::nullopt, "FFmpeg"}};
    // value_or("none") labels the nullopt case in the failure message.
    for (const auto& c : cases)
        EXPECT_EQ(ffmpegNoticeTitle(c.version), c.title) << c.version.value_or("none");
}

TEST(OpenSourceNotices, SayOnlyWhatHoldsOnThisSystem)
{
    const auto notices = openSourceNotices({.ffmpeg = "5.1.9-0+deb12u1",
                                            .ffmpegLicense = "GPLv2 or later",
                                            .gifsicle = "1.93",
                                            .qt = "6.4.2",
                                            .curl = "7.88.1"});
    // Six notices come back; notices 1 and 5 have no version reading and are not checked by title
    // here.
    ASSERT_EQ(notices.size(), 6u);
    EXPECT_EQ(notices[0].title, "FFmpeg 5.1.9");
    // The licence read from ffmpeg's output is placed in the first notice's sentence, together
    // with kSourceDownloadPage.
    EXPECT_NE(notices[0].text.find("licensed under the GPLv2 or later"), std::string::npos);
    EXPECT_NE(notices[0].text.find(kSourceDownloadPage), std::string::npos);
    EXPECT_EQ(notices[2].title, "Gifsicle 1.93");
    EXPECT_EQ(notices[3].title, "Qt 6.4.2");
    EXPECT_EQ(notices[4].title, "libcurl 7.88.1");
    for (const auto& notice : notices) {
        // None of these words may appear in any notice's text.
        for (const char* false_on_linux : {"HEVC", "Auto-update", "Apple", "bundles"})
            EXPECT_EQ(notice.text.find(false_on_linux), std::string::npos) << notice.title;
    }
    // Without readings nothing is made up.
    const auto bare = openSourceNotices({});
    EXPECT_EQ(bare[0].title, "FFmpeg");
    EXPECT_EQ(bare[2].title, "Gifsicle");
    // Without a licence reading the FFmpeg text uses a general sentence instead of naming a
    // licence.
    EXPECT_NE(bare[0].text.find("licensed under the license its build states"), std::string::npos);
}

// readLicenseText joins the relative name to each root in order and returns the first file that
// reads as text.
TEST(BundledLicenses, TheFirstReadableRootWins)
{
    kestrova::test::TempDir dir;
    std::filesystem::create_directories(dir / "a/common-licenses");
    std::filesystem::create_directories(dir / "b/common-licenses");
    kestrova::test::writeFile(dir / "a/common-licenses/GPL-2", "\xff\xfe not UTF-8");
    kestrova::test::writeFile(dir / "b/common-licenses/GPL-2", "second");
    kestrova::test::writeFile(dir / "b/common-licenses/GPL-3", "third");
    std::filesystem::create_directory(dir / "a/common-licenses/GPL-3"); // a folder is no text
    const std::vector<std::filesystem::path> roots{dir / "a", dir / "b"};
    EXPECT_EQ(readLicenseText("common-licenses/GPL-2", roots), "second");
    // In root a, GPL-3 is a folder and is passed over, so root b gives "third".
    EXPECT_EQ(readLicenseText("common-licenses/GPL-3", roots), "third");
    // A name found in no root, or an empty list of roots (next line), gives nullopt.
    EXPECT_EQ(readLicenseText("common-licenses/LGPL-3", roots), std::nullopt);
    EXPECT_EQ(readLicenseText("common-licenses/GPL-3", {}), std::nullopt);
}

// Runs against licenseRoots() on the machine itself, so it passes only where every file named in
// kBundledLicenses is installed and readable.
TEST(BundledLicenses, DebianInstallsEveryListedText)
{
    for (const auto& info : kBundledLicenses)
        EXPECT_TRUE(readLicenseText(info.file, licenseRoots())) << info.file;
}

} // namespace
} // namespace kestrova::app
