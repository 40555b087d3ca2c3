// cmake --install into a fresh prefix gives the bundle layout: programs, tool links, the
// bundle's information file, a valid desktop entry and the icon; the installed tool finds
// its helpers there.
#include "presets_model/bundle_info.h"

#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace kestrova {
namespace {

namespace fs = std::filesystem;

class InstallLayout : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new test::TempDir;
        auto installed = test::runCommand({KESTROVA_TEST_CMAKE_COMMAND, "--install", KESTROVA_TEST_BINARY_DIR,
                                           "--prefix", (s_dir->path() / "root").string()});
        ASSERT_EQ(installed.exitCode, 0) << installed.output;
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static fs::path root() { return s_dir->path() / "root"; }

    static inline test::TempDir* s_dir = nullptr;
};

bool isExecutableRegularFile(const fs::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

TEST_F(InstallLayout, ProgramsAndToolLinksLieInTheBundleFolders)
{
    EXPECT_TRUE(isExecutableRegularFile(root() / "libexec/kestrova/kestrova"));
#ifdef KESTROVA_TEST_HAS_KESTROVA_APP
    EXPECT_TRUE(isExecutableRegularFile(root() / "bin/kestrova-app"));
#endif
#ifdef KESTROVA_TEST_HAS_KESTROVA_ACTION
    EXPECT_TRUE(isExecutableRegularFile(root() / "libexec/kestrova/kestrova-action"));
#endif
    for (const char* tool : {"ffmpeg", "ffprobe", "gifsicle"}) {
        SCOPED_TRACE(tool);
        const fs::path link = root() / "libexec/kestrova" / tool;
        ASSERT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), fs::path("/usr/bin") / tool);
    }
    EXPECT_TRUE(fs::is_regular_file(root() / "share/icons/hicolor/scalable/apps/com.kestrova.app.svg"));
}

TEST_F(InstallLayout, TheInstalledToolFindsItsHelpers)
{
    auto listed = test::runCommand({(root() / "libexec/kestrova/kestrova").string(), "tools"});
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_NE(listed.output.find("bundled Helpers: OK"), std::string::npos) << listed.output;
}

TEST_F(InstallLayout, TheBundleFileNamesTheProduct)
{
    auto bundle = presets::BundleInfo::read(root());
    ASSERT_TRUE(bundle);
    EXPECT_TRUE(bundle->hasProductIdentifier());
    EXPECT_TRUE(bundle->version && !bundle->version->empty());
    EXPECT_TRUE(bundle->build && !bundle->build->empty());
}

TEST_F(InstallLayout, TheDesktopEntryValidatesAndOpensKestrovaLinksAndVideos)
{
    const fs::path entry = root() / "share/applications/com.kestrova.app.desktop";
    auto validated = test::runCommand({"/usr/bin/desktop-file-validate", entry.string()});
    EXPECT_EQ(validated.exitCode, 0) << validated.output;
    EXPECT_EQ(validated.output, "") << "warnings or hints";

    const std::string text = test::readFile(entry);
    EXPECT_NE(text.find("\nExec=kestrova-app %U\n"), std::string::npos);
    EXPECT_NE(text.find("\nIcon=com.kestrova.app\n"), std::string::npos);
    for (const char* type : {"x-scheme-handler/kestrova;", "video/mp4;", "video/quicktime;", "video/x-matroska;",
                             "video/webm;", "video/mpeg;", "video/x-msvideo;", "video/mp2t;"}) {
        SCOPED_TRACE(type);
        EXPECT_NE(text.find(type), std::string::npos);
    }
}

} // namespace
} // namespace kestrova
