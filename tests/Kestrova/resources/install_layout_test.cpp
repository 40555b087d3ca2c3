// cmake --install into a fresh prefix gives the bundle layout: programs, tool links, the
// bundle's information file, a valid desktop entry and the icon; the installed tool finds
// its helpers there and draws contact sheets with the installed module.
#include "presets_model/bundle_info.h"

#include "kestrova_base/log/logger.h"
#include "kestrova_base/processes/process_runner.h"

#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Every test in this suite reads the same installed tree under root(), so a test that changes
// files there changes what later tests see.
class InstallLayout : public ::testing::Test {
protected:
    // The install runs once for the whole suite rather than once per test; a failed install is
    // reported here with cmake's output.
    static void SetUpTestSuite()
    {
        // The folder is made with new so it lives across all tests of the suite, and
        // TearDownTestSuite deletes it.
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

// lstat does not follow links, so a symlink to a program fails here; the installed programs must
// be real files that the current user may execute.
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
    // The previews' player, opened by the app beside its helpers.
    EXPECT_TRUE(fs::is_regular_file(root() / "libexec/kestrova/kestrova-video-preview.so"));
#endif
#ifdef KESTROVA_TEST_HAS_KESTROVA_ACTION
    EXPECT_TRUE(isExecutableRegularFile(root() / "libexec/kestrova/kestrova-action"));
#endif
    // Each helper tool is installed as a link to the system copy, for example
    // libexec/kestrova/ffprobe pointing at /usr/bin/ffprobe.
    for (const char* tool : {"ffmpeg", "ffprobe", "gifsicle"}) {
        SCOPED_TRACE(tool);
        const fs::path link = root() / "libexec/kestrova" / tool;
        // This is an ASSERT so that read_symlink, which throws on a path that is not a link, never
        // runs; the first missing link ends the test.
        ASSERT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), fs::path("/usr/bin") / tool);
    }
    EXPECT_TRUE(fs::is_regular_file(root() / "share/icons/hicolor/scalable/apps/com.kestrova.app.svg"));
    // The Quick Actions the helper and the registrar read.
    EXPECT_TRUE(fs::is_regular_file(root() / "share/kestrova/actions/h264.json"));
}

TEST_F(InstallLayout, TheInstalledToolFindsItsHelpers)
{
    // The tool's "tools" command reports whether it found its helpers beside itself in the
    // installed folder.
    auto listed = test::runCommand({(root() / "libexec/kestrova/kestrova").string(), "tools"});
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_NE(listed.output.find("bundled Helpers: OK"), std::string::npos) << listed.output;
}

// The drawing module is loaded from the installed helpers folder: without it the export
// still succeeds but publishes no sheet and warns.
TEST_F(InstallLayout, TheInstalledToolPublishesContactSheets)
{
    EXPECT_TRUE(fs::is_regular_file(root() / "libexec/kestrova/kestrova-contact-sheet.so"));
    test::TempDir work;
    // The clip is two seconds long, so the interval mode with at most three frames has frames to
    // draw the sheet from.
    const fs::path clip = test::makeClip(work / "clip.mp4", 2.0, false);
    fs::create_directories(work / "out");
    auto exported = test::runCommand({(root() / "libexec/kestrova/kestrova").string(), "frames", "--mode", "interval",
                                      "--max-frames", "3", "--max-size", "64", "--output-dir",
                                      (work / "out").string(), clip.string()});
    ASSERT_EQ(exported.exitCode, 0) << exported.output;
    // The skip marker must not appear in either place: the run's output here, and the published
    // frames.json below.
    EXPECT_EQ(exported.output.find("contact-sheet-skipped"), std::string::npos) << exported.output;
    // The published folder is named after the clip's stem, so clip.mp4 gives clip-frames.
    const fs::path published = work / "out" / "clip-frames";
    ASSERT_TRUE(fs::is_regular_file(published / "frames.json")) << exported.output;
    EXPECT_TRUE(fs::is_regular_file(published / "contact-sheet.jpg")) << exported.output;
    EXPECT_EQ(test::readFile(published / "frames.json").find("contact-sheet-skipped"), std::string::npos);
}

#ifdef KESTROVA_TEST_HAS_KESTROVA_APP
// The installed app, run alone (no session bus) on the offscreen platform: it finds the
// tools in its own helpers folder, and SIGTERM ends it with status 0.
TEST_F(InstallLayout, TheInstalledAppStartsAndFindsItsTools)
{
    // When the journal takes the log lines, none reach stdout, so the lines this test waits for
    // could never appear.
    if (base::JournalLogSink::available())
        GTEST_SKIP() << "the app's log lines go to the journal here";
    test::TempDir home;
    base::ProcessRunner runner;
    std::mutex lock;
    std::condition_variable changed;
    std::string output;
    std::optional<base::ProcessRunner::RunStatus> status;
    bool ended = false;
    // runner.run blocks until the app ends, so it runs on its own thread while this thread waits
    // on the output.
    std::thread app([&] {
        base::ProcessRunner::RunRequest request;
        request.executable = root() / "bin/kestrova-app";
        request.mergeStderr = true;
        // HOME and the XDG folders all point into the temporary home, and the bus address names a
        // socket that does not exist, so the app starts alone.
        request.environment = base::ProcessRunner::Environment{
            {"QT_QPA_PLATFORM", "offscreen"},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()},
            {"HOME", home.path().string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_CACHE_HOME", (home / "cache").string()},
            {"XDG_RUNTIME_DIR", (home / "runtime").string()}};
        // Each chunk of output is appended under the lock and wakes the waiting thread, which then
        // searches the whole text so far.
        request.onStdout = [&](std::string_view bytes) {
            std::lock_guard guard(lock);
            output.append(bytes);
            changed.notify_all();
        };
        auto result = runner.run(std::move(request));
        std::lock_guard guard(lock);
        // A status is kept only when both the run and its inner result hold one; ended is set in
        // every case so the wait stops.
        if (result && *result)
            status = **result;
        ended = true;
        changed.notify_all();
    });
    const std::string found = "engine tools found in " + (root() / "libexec/kestrova").string();
    {
        std::unique_lock guard(lock);
        // The wait ends early when the app exits before printing the line, so a crash is reported
        // at once rather than after 60 seconds.
        changed.wait_for(guard, std::chrono::seconds(60),
                         [&] { return ended || output.find(found) != std::string::npos; });
    }
    // Cancel is called whether or not the line appeared, so join below cannot hang on an app that
    // is still running.
    runner.cancel(10.0);
    app.join();
    EXPECT_NE(output.find(found), std::string::npos) << output;
    EXPECT_NE(output.find("launch role=gui"), std::string::npos) << output;
    // An empty status means the run itself failed.
    ASSERT_TRUE(status) << output;
    EXPECT_EQ(status->exitCode, 0) << output;
}
#endif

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
    // An exit code of 0 alone would still allow hints, so the output must also be empty.
    auto validated = test::runCommand({"/usr/bin/desktop-file-validate", entry.string()});
    EXPECT_EQ(validated.exitCode, 0) << validated.output;
    EXPECT_EQ(validated.output, "") << "warnings or hints";

    const std::string text = test::readFile(entry);
    // Searching with the newlines on both sides means the key must fill a whole line with exactly
    // this value.
    EXPECT_NE(text.find("\nExec=kestrova-app %U\n"), std::string::npos);
    EXPECT_NE(text.find("\nIcon=com.kestrova.app\n"), std::string::npos);
    // Each type is matched with its trailing semicolon, as it is written in the entry's list.
    for (const char* type : {"x-scheme-handler/kestrova;", "video/mp4;", "video/quicktime;", "video/x-matroska;",
                             "video/webm;", "video/mpeg;", "video/x-msvideo;", "video/mp2t;"}) {
        SCOPED_TRACE(type);
        EXPECT_NE(text.find(type), std::string::npos);
    }
}

} // namespace
} // namespace kestrova
