/*
 * Tests ActionRequest::run in-process, with every dependency it takes through Options replaced by
 * recording fakes. Each test checks the exit status, the one user notification on failure, the
 * exact log lines and the URLs handed to openApp. The failures cover a bad item, an empty
 * selection, too many files, an unknown action, non-video items, a rejected transport, an open
 * failure, a watchdog timeout and a replaced executable. The success path shows the sorted paths
 * going inline when the application never answers.
 */
#include "KestrovaAction/action_request.h"

#include "KestrovaAction/transport_decision.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <mutex>

namespace kestrova::handoff {
namespace {

namespace fs = std::filesystem;

// A request run in-process: an install with two actions, an application that never answers
// (so the selection goes by URL), and a clock that moves only when the client sleeps.
class ActionRequestRun : public ::testing::Test {
protected:
    // The install holds two descriptors: gif (convert with preset gif) and transcribe.
    ActionRequestRun()
    {
        fs::create_directories(dir / "share/kestrova/actions");
        kestrova::test::writeFile(dir / "share/kestrova/actions/gif.json",
                                  R"({"id":"com.kestrova.app.action.gif","actionKind":"convert","presetID":"gif"})");
        kestrova::test::writeFile(dir / "share/kestrova/actions/transcribe.json",
                                  R"({"id":"com.kestrova.app.action.transcribe","actionKind":"transcribe"})");
        router.addSink(sink);
        options.installRoot = dir.path();
        options.actionID = "com.kestrova.app.action.gif";
        // Only absolute paths load, so an sftp item counts as a provider failure.
        options.loader = [](const std::string& item) -> std::optional<std::string> {
            return item.starts_with("/") ? std::optional(item) : std::nullopt;
        };
        // Video means a .mov suffix here, so /v/notes.txt and /v/folder fail the check.
        options.isVideoFile = [](const std::string& path) { return path.ends_with(".mov"); };
        // No socket is ever found, so every registration attempt fails. With the fake clock, the
        // client reaches its deadline at once and falls back to an inline URL.
        options.client.socketLocation = [] { return std::optional<fs::path>(); };
        options.client.launchContainingApp = [this] { ++launches; };
        options.client.uptime = [this] { return now; };
        options.client.sleep = [this](double seconds) { now += static_cast<std::uint64_t>(seconds * 1e9); };
        options.client.makeRequestID = [] { return std::string("6F9619FF-8B86-4011-B42D-00C04FC964FF"); };
        options.client.logger = base::Logger("com.kestrova.app", "handoff", &router);
        options.logger = options.client.logger;
        // Succeeds and records each URL, so tests can assert what would have been opened.
        options.openApp = [this](const std::string& url) -> base::SysResult<void> {
            opened.push_back(url);
            return {};
        };
        options.notifyFailure = [this](const HandoffError& error) { notified.push_back(error.errorText()); };
    }

    // Matches a whole log message exactly, not a substring.
    bool logged(const std::string& line) const
    {
        auto messages = sink->messages();
        return std::find(messages.begin(), messages.end(), line) != messages.end();
    }

    kestrova::test::TempDir dir;
    base::LogRouter router;
    std::shared_ptr<base::MemoryLogSink> sink = std::make_shared<base::MemoryLogSink>();
    std::uint64_t now = 1'000'000'000;
    int launches = 0;
    std::vector<std::string> opened;
    std::vector<std::string> notified;
    ActionRequest::Options options;
};

// Paths like /videos/clip-1000.mov end in .mov, so they pass the fake video check and reach the
// count and transport checks.
std::vector<std::string> manyFiles(int count)
{
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i)
        files.push_back("/videos/clip-" + std::to_string(1000 + i) + ".mov");
    return files;
}

TEST_F(ActionRequestRun, RefusesWhatCannotBeHandedOff)
{
    struct Row {
        const char* name;
        std::string actionID;
        std::vector<std::string> items;
        int status;
        std::string logLine;
    };
    // The 65-file row passes every earlier check and fails only at the transport, because an
    // inline URL allows at most 64 files. Its log line includes the URL's byte count, so it is
    // checked after the loop.
    const std::vector<Row> rows = {
        {"an item not in place", "com.kestrova.app.action.gif", {"/v/a.mov", "sftp://host/b.mov"}, 10,
         "1 of 2 provider(s) failed to load or were non-in-place (action=gif)"},
        {"no items", "com.kestrova.app.action.gif", {}, 14, "no in-place file URLs in selection (action=gif providers=0)"},
        {"501 files", "com.kestrova.app.action.gif", manyFiles(501), 11, "handoff failed: selectionTooLarge(501)"},
        {"an unknown action", "com.kestrova.app.action.nope", {"/v/a.mov"}, 15,
         "unresolvable KestrovaActionKind/KestrovaPresetID appex=com.kestrova.app.action.nope"},
        {"items that are not videos", "com.kestrova.app.action.gif", {"/v/notes.txt", "/v/a.mov", "/v/folder"}, 20,
         "2 of 3 item(s) are not video files (action=gif)"},
        {"65 files without a token", "com.kestrova.app.action.gif", manyFiles(65), 16, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sink->clear();
        notified.clear();
        options.actionID = row.actionID;
        options.items = row.items;
        EXPECT_EQ(ActionRequest::run(options), row.status);
        // Each refusal notifies the user exactly once.
        ASSERT_EQ(notified.size(), 1u);
        if (!row.logLine.empty()) {
            EXPECT_TRUE(logged(row.logLine)) << ::testing::PrintToString(sink->messages());
        }
    }
    // notified.back() comes from the last row, the rejected transport.
    EXPECT_EQ(notified.back(),
              "Kestrova could not securely hand off this selection. Reopen Kestrova and try the Quick Action again.");
    std::string url = handoffURL(IntakeAction::convert("gif"), std::nullopt, manyFiles(65));
    EXPECT_TRUE(logged("transport rejected action=gif files=65 inlineBytes=" + std::to_string(url.size())));
    // No refused request ever reaches openApp.
    EXPECT_TRUE(opened.empty());
}

TEST_F(ActionRequestRun, WithoutAnAnswerTheSortedPathsGoInline)
{
    options.actionID = "com.kestrova.app.action.transcribe";
    // The items arrive as b.mov then "a b.mov". The URL lists "a b.mov" first, so run sorts the
    // paths before building it.
    options.items = {"/v/b.mov", "/v/a b.mov"};
    EXPECT_EQ(ActionRequest::run(options), 0);
    EXPECT_EQ(launches, 1);
    EXPECT_EQ(opened, std::vector<std::string>{"kestrova://convert?action=transcribe&file=/v/a%20b.mov&file=/v/b.mov"});
    EXPECT_TRUE(logged("intake token unavailable — degrading to inline URL (action=action.transcribe files=2)"));
    EXPECT_TRUE(logged("built handoff action=action.transcribe files=2 transport=inline"));
    EXPECT_TRUE(notified.empty());

    // A failed open ends with status 12, and the sentence carries the failure's text.
    options.openApp = [](const std::string&) -> base::SysResult<void> { return base::sysFailure("posix_spawn /x", ENOENT); };
    EXPECT_EQ(ActionRequest::run(options), 12);
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_EQ(notified[0], "Kestrova could not open to receive the files: posix_spawn /x: No such file or directory");
}

TEST_F(ActionRequestRun, ASlowSelectionTimesOut)
{
    // Shared with the loading thread, which may finish after the test has returned.
    auto gate = std::make_shared<std::mutex>();
    gate->lock();
    options.items = {"/v/a.mov"};
    // The loader blocks on the gate for every item, so the 50 ms watchdog fires with nothing
    // loaded or dropped.
    options.watchdog = std::chrono::milliseconds(50);
    options.loader = [gate](const std::string& item) -> std::optional<std::string> {
        std::lock_guard wait(*gate);
        return item;
    };
    EXPECT_EQ(ActionRequest::run(options), 13);
    EXPECT_TRUE(logged("watchdog fired action=gif providers=1 loaded=0 dropped=0"));
    // Releasing the gate lets the abandoned loading thread finish.
    gate->unlock();
}

TEST_F(ActionRequestRun, AReplacedHelperRefusesBeforeLoading)
{
    bool loaded = false;
    options.items = {"/v/a.mov"};
    options.loader = [&](const std::string& item) -> std::optional<std::string> {
        loaded = true;
        return item;
    };
    // The replaced-executable check comes before loading: run exits with 19 and the loader is
    // never called.
    options.executableReplaced = [] { return true; };
    EXPECT_EQ(ActionRequest::run(options), 19);
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(logged("Quick Action process is running code replaced by an update; exiting"));
}

} // namespace
} // namespace kestrova::handoff
