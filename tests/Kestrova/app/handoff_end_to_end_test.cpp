// A file-manager Quick Action end to end in the build tree (laid out like an install): the
// action helper hands a clip to the running kestrova-app over the authenticated socket, and
// the app validates the handoff, trusts its token and queues the clip.
#include "kestrova_base/log/logger.h"
#include "kestrova_base/processes/process_runner.h"
#include "tests/support/background_child.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace kestrova::app {
namespace {

// Polls the child's collected output until the text appears or the limit passes, and returns false
// on timeout; it is used both to wait for the app to come up and to wait for the intake line.
bool waitForText(const test::BackgroundChild& app, const std::string& text, std::chrono::seconds limit)
{
    return test::waitUntil([&] { return app.output().find(text) != std::string::npos; }, limit);
}

TEST(HandoffEndToEnd, QuickActionClipReachesTheQueueAsATrustedRequest)
{
    // When the journal sink is available, the app's lines do not show up in the captured output,
    // so every text wait below would time out.
    if (base::JournalLogSink::available())
        GTEST_SKIP() << "the app's log lines go to the journal here";
    test::TempDir dir;
    const auto runtime = dir / "runtime";
    std::filesystem::create_directories(runtime);
    // The runtime folder is made owner-only before the app starts, because the test then expects
    // the app to publish its authenticated socket there without complaint.
    ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
    const auto clip = test::makeClip(dir / "clip.mp4", 1.0, false);
    // The bus address points at a socket that does not exist, and HOME and the XDG folders all sit
    // under the temp dir. The same environment goes to the helper, so both processes resolve the
    // same runtime folder.
    const base::ProcessRunner::Environment environment{
        {"QT_QPA_PLATFORM", "offscreen"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()},
        {"HOME", dir.path().string()},
        {"XDG_CONFIG_HOME", (dir / "config").string()},
        {"XDG_DATA_HOME", (dir / "data").string()},
        {"XDG_CACHE_HOME", (dir / "cache").string()},
        {"XDG_RUNTIME_DIR", runtime.string()}};

    const std::filesystem::path appPath = KESTROVA_APP_PATH;
    // Two levels above the app binary is the tree root; for example, <root>/bin/kestrova-app gives
    // <root>, under which the helper is found at libexec/kestrova as in an install.
    const auto root = appPath.parent_path().parent_path();
    {
        // The app lives only in this block, so its destruction ends the process before the
        // child-process check at the end.
        test::BackgroundChild app(appPath, {}, environment);
        // The helper is started only after the launch line appears; before that, there may be no
        // socket to hand the clip to.
        ASSERT_TRUE(waitForText(app, "launch role=gui", std::chrono::seconds(60))) << app.output();
        EXPECT_EQ(app.output().find("could not publish authenticated intake socket"), std::string::npos)
            << app.output();

        base::ProcessRunner helper;
        base::ProcessRunner::RunRequest request;
        request.executable = root / "libexec/kestrova/kestrova-action";
        // The "--" separates the helper's options from the clip paths that follow.
        request.arguments = {"--action-id", "com.kestrova.app.action.h264", "--", clip.string()};
        request.environment = environment;
        request.timeoutSeconds = 60;
        request.mergeStderr = true;
        std::string helperOutput;
        request.onStdout = [&](std::string_view bytes) { helperOutput.append(bytes); };
        auto status = helper.run(std::move(request));
        // The result has two layers, and both must hold a value before the exit code can be read.
        ASSERT_TRUE(status && *status);
        EXPECT_EQ((*status)->exitCode, 0) << helperOutput;

        // One line carries the whole verdict: the action id is mapped to mp4-h264, one file yields
        // one candidate, and the token is trusted with good provenance.
        EXPECT_TRUE(waitForText(app,
                                "kestrova:// intake action=mp4-h264 files=1 candidates=1 trusted=true provenance=ok",
                                std::chrono::seconds(30)))
            << app.output();
        EXPECT_NE(app.output().find("authenticated IPC delivery reached app"), std::string::npos);
        EXPECT_EQ(app.output().find("enqueued nothing"), std::string::npos) << app.output();
    }
    // No child may outlive the block; a leftover app or helper would show up here.
    EXPECT_EQ(test::childProcesses(), std::vector<int>{});
}

} // namespace
} // namespace kestrova::app
