/*
 * Tests how helper programs are found. A bundle needs executable ffmpeg, ffprobe and gifsicle
 * under libexec/kestrova. `folderProblems` names each missing or non-executable program. `locate`
 * builds its result from the bundle alone, yet its error lists both the environment folder and the
 * bundle, and an external toolchain replaces only ffmpeg and ffprobe.
 */
#include "converter_engine/tools.h"

#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace kestrova::engine {
namespace {

namespace fs = std::filesystem;

// Writes a minimal shell script; `perms` lets a test create a program that exists but cannot be
// run.
void makeProgram(const fs::path& path, fs::perms perms = fs::perms::owner_all)
{
    test::writeFile(path, "#!/bin/sh\n");
    fs::permissions(path, perms);
}

// A bundle root whose helpers folder holds the named executables.
fs::path makeBundle(const test::TempDir& dir, const std::string& name, std::initializer_list<const char*> programs)
{
    auto root = dir / name;
    fs::create_directories(root / "libexec/kestrova");
    for (const char* program : programs)
        makeProgram(root / "libexec/kestrova" / program);
    return root;
}

TEST(Tools, BundledNeedsAllThreeExecutables)
{
    test::TempDir dir;
    auto complete = makeBundle(dir, "complete", {"ffmpeg", "ffprobe", "gifsicle"});
    auto tools = Tools::bundled(complete);
    ASSERT_TRUE(tools);
    EXPECT_EQ(*tools, (Tools{complete / "libexec/kestrova/ffmpeg", complete / "libexec/kestrova/ffprobe",
                             complete / "libexec/kestrova/gifsicle", std::nullopt}));

    auto partial = makeBundle(dir, "partial", {"ffmpeg", "ffprobe"});
    EXPECT_EQ(Tools::bundled(partial), std::nullopt);
    auto locked = makeBundle(dir, "locked", {"ffmpeg", "gifsicle"});
    // An ffprobe without execute permission makes the bundle as unusable as a missing one.
    makeProgram(locked / "libexec/kestrova/ffprobe", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Tools::bundled(locked), std::nullopt);
}

TEST(Tools, FolderProblemsNameEachProgram)
{
    test::TempDir dir;
    const auto folder = dir / "helpers";
    fs::create_directories(folder);
    // Problems are listed in the order ffmpeg, ffprobe, gifsicle, after the label and the folder.
    EXPECT_EQ(Tools::folderProblems(folder, "label"),
              "label (" + folder.string() + "): ffmpeg missing, ffprobe missing, gifsicle missing");

    makeProgram(folder / "ffmpeg");
    makeProgram(folder / "ffprobe", fs::perms::owner_read);
    fs::create_symlink(dir / "nowhere", folder / "gifsicle"); // dangling counts as missing
    EXPECT_EQ(Tools::folderProblems(folder, "bundled Helpers"),
              "bundled Helpers (" + folder.string() + "): ffprobe not executable, gifsicle missing");

    fs::remove(folder / "gifsicle");
    // A directory in a program's place counts as "not executable", not as missing.
    fs::create_directory(folder / "gifsicle");
    fs::permissions(folder / "ffprobe", fs::perms::owner_all);
    EXPECT_EQ(Tools::folderProblems(folder, "x"), "x (" + folder.string() + "): gifsicle not executable");

    fs::remove(folder / "gifsicle");
    fs::create_symlink(folder / "ffmpeg", folder / "gifsicle"); // a link to an executable is fine
    // With all three usable, there is nothing to report, so the result is nullopt.
    EXPECT_EQ(Tools::folderProblems(folder, "x"), std::nullopt);
}

TEST(Tools, LocateLooksOnlyAtTheBundleAndListsBothPlaces)
{
    test::TempDir dir;
    auto incomplete = makeBundle(dir, "app", {"ffmpeg", "ffprobe"});
    auto envFolder = makeBundle(dir, "env", {"ffmpeg", "ffprobe", "gifsicle"}) / "libexec/kestrova";
    const std::string helpers = (incomplete / "libexec/kestrova").string();

    struct Case {
        const char* name;
        std::optional<std::string> variable;
        std::string environmentLine;
        bool fromEnvironment;
    };
    const Case cases[] = {
        {"unset", std::nullopt, "CONVERTER_TOOLS_DIR: not set", false},
        {"complete", envFolder.string(), "CONVERTER_TOOLS_DIR (" + envFolder.string() + "): OK", true},
        {"incomplete", helpers, "CONVERTER_TOOLS_DIR (" + helpers + "): gifsicle missing", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolPlaces places{incomplete, c.variable};
        // `fromEnvironment` succeeds for a complete folder, yet `locate` still fails in every
        // case, because it relies only on the incomplete bundle. Its error lists both places as
        // indented lines.
        EXPECT_EQ(Tools::fromEnvironment(places).has_value(), c.fromEnvironment);
        auto located = Tools::locate(places);
        ASSERT_FALSE(located);
        EXPECT_EQ(located.error().description(), "ffmpeg/ffprobe/gifsicle not found. Checked:\n"
                                                 "  \xE2\x80\xA2 " + c.environmentLine + "\n"
                                                 "  \xE2\x80\xA2 bundled Helpers (" + helpers + "): gifsicle missing");
    }

    auto complete = makeBundle(dir, "good", {"ffmpeg", "ffprobe", "gifsicle"});
    ToolPlaces places{complete, std::nullopt};
    auto located = Tools::locate(places);
    ASSERT_TRUE(located);
    EXPECT_EQ(*located, Tools::bundled(complete));
    // With nothing to report, each place gets a short status line without a path.
    EXPECT_EQ(Tools::diagnosticLines(places),
              (std::vector<std::string>{"CONVERTER_TOOLS_DIR: not set", "bundled Helpers: OK"}));
}

TEST(Tools, RunningProgramFindsTheBuildTreeHelpers)
{
    // Test binaries live in <build>/tests, beside <build>/libexec/kestrova.
    EXPECT_EQ(fs::canonical(ToolPlaces::current().helpersFolder()), fs::canonical(test::helpersDir()));
    auto tools = Tools::bundledInMainBundle();
    ASSERT_TRUE(tools);
    EXPECT_EQ(tools->ffprobe.filename(), "ffprobe");
}

TEST(Tools, ExternalToolchainReplacesFfmpegAndFfprobe)
{
    const ExternalSoftwareHEVCToolchain record{
        "/opt/x", {"/opt/x/bin/ffmpeg", std::string(64, 'a'), "7.1"}, {"/opt/x/bin/ffprobe", std::string(64, 'b'), "7.1"}};
    const Tools base{"/a/ffmpeg", "/a/ffprobe", "/a/gifsicle", std::nullopt};
    // `tools` keeps the base gifsicle, takes ffmpeg and ffprobe from the record's paths, and
    // stores the record itself as the fourth member.
    EXPECT_EQ(record.tools(base), (Tools{"/opt/x/bin/ffmpeg", "/opt/x/bin/ffprobe", "/a/gifsicle", record}));
}

} // namespace
} // namespace kestrova::engine
