/*
 * Runs the built helper program as a child process against a fake application copied into a
 * temporary install tree. The fake application's behaviour is set by KESTROVA_FAKE_APP_MODE, and
 * it appends one JSON line per event to a record file: first its argv at launch, then any delivery
 * it received. The tests cover delivery to a running application, launching and retrying, the
 * inline-URL fallback, and exit statuses. They also check failure reporting, through a mock
 * notification server on a private D-Bus or on standard error when no server answers.
 */
#include "intake_handoff/install_root.h"
#include "intake_handoff/intake_url.h"
#include "intake_handoff/url_intake_request.h"
#include "tests/intake_handoff/handoff_test_support.h"
#include "tests/support/wait_until.h"
#include "tests/support/private_bus.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <fstream>

namespace kestrova::handoff {
namespace {

namespace fs = std::filesystem;
using namespace kestrova::handoff::test;

// Names the h264 descriptor written by the fixture, whose preset is mp4-h264.
constexpr const char* kH264 = "com.kestrova.app.action.h264";

// Waits for the first Notify call on a mock notification server, then prints its arguments.
constexpr const char* kNotificationMock = R"(
import json, subprocess, sys, time
import dbus
from dbusmock import DBusTestCase
server, obj = DBusTestCase.spawn_server_template('notification_daemon', {}, stdout=subprocess.DEVNULL)
mock = dbus.Interface(obj, 'org.freedesktop.DBus.Mock')
print('ready', flush=True)
deadline = time.monotonic() + 20
calls = []
while time.monotonic() < deadline:
    calls = [c for c in mock.GetCalls() if c[1] == 'Notify']
    if calls:
        break
    time.sleep(0.05)
print(json.dumps([str(a) for a in calls[0][2][:5]]) if calls else 'none', flush=True)
server.terminate()
server.wait()
)";

// A test install tree with the real helper and the fake application, a private runtime
// folder for the socket, and a clip reached through a link.
class HelperProgram : public ::testing::Test {
protected:
    // The helper and fake application go to the paths install_root derives from root, next to the
    // action descriptors.
    HelperProgram()
    {
        root = dir / "install";
        fs::create_directories(root / "bin");
        fs::create_directories(helpersFolder(root));
        fs::create_directories(root / "share/kestrova/actions");
        fs::copy_file(KESTROVA_ACTION_PROGRAM, actionHelperPath(root));
        fs::copy_file(KESTROVA_FAKE_APP, applicationPath(root));
        kestrova::test::writeFile(root / "share/kestrova/actions/h264.json",
                                  R"({"id":"com.kestrova.app.action.h264","actionKind":"convert","presetID":"mp4-h264"})");
        // Canonicalized only after the tree exists, since canonical requires existing paths.
        root = fs::canonical(root);
        fs::create_directories(dir / "run");
        // XDG_RUNTIME_DIR points here, so the socket lives in a folder only the owner can use.
        fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(dir / "media");
        kestrova::test::writeFile(dir / "media" / "clip.mov", "");
        // Selections pass the link. A socket delivery and the application's URL parsing yield the
        // resolved clip path, while the inline URL itself carries the link path.
        fs::create_symlink(dir / "media" / "clip.mov", dir / "link.mov");
        clip = fs::canonical(dir / "media" / "clip.mov").string();
        // Built from the canonical folder so that it matches, as a string, the paths the helper
        // and application report.
        link = (fs::canonical(dir.path()) / "link.mov").string();
    }

    // By default the bus address points nowhere, so no notification server answers.
    // KESTROVA_LOG_STDERR puts the helper's log lines into the captured output that the tests
    // search.
    ClientProcess::Environment environment(const std::string& mode, const std::string& bus = "unix:path=/nonexistent")
    {
        return {{"XDG_RUNTIME_DIR", (dir / "run").string()},
                {"KESTROVA_FAKE_APP_RECORD", (dir / "record.jsonl").string()},
                {"KESTROVA_FAKE_APP_MODE", mode},
                {"KESTROVA_LOG_STDERR", "1"},
                {"DBUS_SESSION_BUS_ADDRESS", bus}};
    }

    ClientProcess::Ended runHelper(const std::vector<std::string>& items, const ClientProcess::Environment& env,
                                   const std::string& actionID = kH264)
    {
        // The helper requires "--" between its options and the items; without it the program exits
        // with status 2.
        std::vector<std::string> arguments = {"--action-id", actionID, "--"};
        arguments.insert(arguments.end(), items.begin(), items.end());
        ClientProcess helper(actionHelperPath(root), arguments, env, 1);
        return helper.wait();
    }

    // The fake application's record, one JSON object per line.
    std::vector<nlohmann::json> records() const
    {
        std::vector<nlohmann::json> lines;
        std::ifstream in(dir / "record.jsonl");
        for (std::string line; std::getline(in, line);)
            lines.push_back(nlohmann::json::parse(line));
        return lines;
    }

    // Waits (bounded) for a launched application to write its first lines.
    std::vector<nlohmann::json> waitForRecords(std::size_t count) const
    {
        kestrova::test::waitUntil([&] { return records().size() >= count; });
        return records();
    }

    // Waits (bounded) for the launched application to write its delivery.
    std::optional<nlohmann::json> deliveryRecord() const
    {
        std::optional<nlohmann::json> delivery;
        // Scans every line and keeps the last delivery seen; it returns nullopt if none appears
        // before waitUntil gives up.
        kestrova::test::waitUntil([&] {
            for (const auto& line : records())
                if (line.contains("delivery"))
                    delivery = line["delivery"];
            return delivery.has_value();
        });
        return delivery;
    }

    kestrova::test::TempDir dir;
    fs::path root;
    std::string clip;
    std::string link;
};

TEST_F(HelperProgram, HandsTheSelectionToTheRunningApplication)
{
    // The application starts in serve mode and prints "ready" once it listens, so the helper finds
    // it on its first try.
    ClientProcess app(applicationPath(root), {}, environment("serve"));
    ASSERT_EQ(app.readLine(), "ready");
    auto helper = runHelper({link}, environment("serve"));
    EXPECT_EQ(helper.status, 0) << helper.output;
    EXPECT_EQ(app.wait().status, 0);
    auto lines = records();
    // The record has two lines: the application's own launch with no arguments, then the delivery
    // with the resolved clip path and preset.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["argv"], nlohmann::json::array());
    EXPECT_EQ(lines[1]["delivery"]["files"], nlohmann::json::array({clip}));
    EXPECT_EQ(lines[1]["delivery"]["preset"], "mp4-h264");
    EXPECT_NE(helper.output.find("handoff delivered by authenticated app IPC (action=mp4-h264)"), std::string::npos)
        << helper.output;
}

TEST_F(HelperProgram, StartsTheApplicationAndRetriesUntilItAnswers)
{
    auto started = std::chrono::steady_clock::now();
    // Nothing is running, so the helper launches the application and keeps retrying until its
    // socket answers about 1 s later. The whole run must stay well under the client's 10 s
    // deadline.
    auto helper = runHelper({link}, environment("serve-after-1s"));
    auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(helper.status, 0) << helper.output;
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    auto delivery = deliveryRecord();
    ASSERT_TRUE(delivery);
    EXPECT_EQ((*delivery)["files"], nlohmann::json::array({clip}));
    EXPECT_EQ(records()[0]["argv"], nlohmann::json::array()); // launched without a URL
}

TEST_F(HelperProgram, FallsBackToAnInlineURLWhenNothingListens)
{
    // In never-listen mode every attempt fails at connect, so the helper launches the application
    // a second time with an inline URL as its only argument.
    auto helper = runHelper({link}, environment("never-listen"));
    EXPECT_EQ(helper.status, 0) << helper.output;
    EXPECT_NE(helper.output.find("authenticated IPC unavailable phase=connect"), std::string::npos) << helper.output;
    auto lines = waitForRecords(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["argv"], nlohmann::json::array());
    ASSERT_EQ(lines[1]["argv"].size(), 1u);
    std::string url = lines[1]["argv"][0];
    auto parts = splitIntakeURL(url);
    ASSERT_TRUE(parts && parts->query);
    EXPECT_EQ(*parts->query, (std::vector<IntakeURLQueryItem>{{"preset", "mp4-h264"}, {"file", link}}));
    // Rebuilding the URL from its parts must reproduce it exactly.
    EXPECT_EQ(buildIntakeURL("kestrova", "convert", *parts->query), url);
    // The application's parser resolves the link in the URL to the canonical clip path.
    auto request = URLIntakeRequest::parse(url, {}, {"mp4-h264"});
    ASSERT_TRUE(request);
    EXPECT_EQ(request->files, std::vector<std::string>{clip});
}

TEST_F(HelperProgram, FailuresExitWithTheirCodeAndNotifyTheUser)
{
    // A private session bus prints its address on its first output line, and the mock notification
    // server is started on that bus.
    ClientProcess bus("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address=1"}, {}, 2);
    std::string address = bus.readLine();
    ASSERT_FALSE(address.empty());
    ClientProcess mock("/usr/bin/python3", {"-c", kNotificationMock}, {{"DBUS_SESSION_BUS_ADDRESS", address}});
    ASSERT_EQ(mock.readLine(), "ready");

    auto helper = runHelper({link, "sftp://host/clip.mov"}, environment("never-listen", address));
    // One of two items is not in place, so the helper exits with 10. Because the notification went
    // through, the sentence is not also printed on standard error.
    EXPECT_EQ(helper.status, 10) << helper.output;
    EXPECT_NE(helper.output.find("handoff failed: providerFailure(loaded: 1, total: 2)"), std::string::npos);
    EXPECT_EQ(helper.output.find("Kestrova: Kestrova could read only"), std::string::npos) << helper.output;
    auto notified = nlohmann::json::parse(mock.readLine(), nullptr, false);
    // These are the first five Notify arguments: application name, replaced id, icon, summary and
    // body.
    EXPECT_EQ(notified, nlohmann::json::array({"Kestrova", "0", "com.kestrova.app", "Kestrova",
                                               "Kestrova could read only 1 of 2 selected items. No files were added; "
                                               "please try again."}));
    mock.wait();

    // Without a notification server the failure still ends the same way.
    struct Row {
        std::vector<std::string> items;
        std::string actionID;
        int status;
    };
    // An empty selection exits with 14 and an unknown action with 15.
    const Row rows[] = {{{}, kH264, 14}, {{link}, "com.kestrova.app.action.unknown", 15}};
    for (const auto& row : rows) {
        auto ended = runHelper(row.items, environment("never-listen"), row.actionID);
        EXPECT_EQ(ended.status, row.status) << ended.output;
    }
    // Both refusals happen before any launch, so the fake application never writes its record.
    EXPECT_TRUE(records().empty()); // the application was never started
}

// The server answers before the application looks at the files, and the application drops
// folders, FIFOs and other files silently: the helper refuses them itself, says so on
// standard error when no notification server answers, and exits with the failure's status.
TEST_F(HelperProgram, RefusesWhatIsNotAVideoAndTellsTheUserOnStandardError)
{
    fs::create_directories(dir / "bus");
    // The bus answers but offers no notification service, so the helper falls back to printing its
    // sentence on standard error.
    kestrova::test::PrivateBus bus(dir / "bus"); // no notification service on it
    ASSERT_FALSE(bus.address().empty()) << bus.output();
    kestrova::test::writeFile(dir / "media" / "notes.txt", "text");
    ASSERT_EQ(::mkfifo((dir / "media" / "pipe.mov").c_str(), 0600), 0);
    ClientProcess app(applicationPath(root), {}, environment("serve", bus.address()));
    ASSERT_EQ(app.readLine(), "ready");

    struct Row {
        const char* name;
        std::vector<std::string> items;
        const char* sentence;
    };
    const Row rows[] = {
        {"a folder", {(dir / "media").string()}, "1 of the 1 selected items is not one."},
        {"a text file", {(dir / "media" / "notes.txt").string()}, "1 of the 1 selected items is not one."},
        {"a FIFO", {(dir / "media" / "pipe.mov").string()}, "1 of the 1 selected items is not one."},
        {"a video with a text file", {link, (dir / "media" / "notes.txt").string()}, "1 of the 2 selected items is not one."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto helper = runHelper(row.items, environment("serve", bus.address()));
        EXPECT_EQ(helper.status, 20) << helper.output;
        EXPECT_NE(helper.output.find(std::string("\nKestrova: Kestrova Quick Actions accept only video files, and ")
                                     + row.sentence + " No files were added."),
                  std::string::npos)
            << helper.output;
    }
    auto lines = records();
    // The single line is the application's own start. The helper refused every row before handing
    // anything over.
    ASSERT_EQ(lines.size(), 1u); // started, and never handed anything
    EXPECT_FALSE(lines[0].contains("delivery"));
}

TEST_F(HelperProgram, RefusesACommandLineWithoutTheSeparator)
{
    // Without "--" the command line is refused with status 2.
    ClientProcess helper(actionHelperPath(root), {"--action-id", kH264, link}, environment("never-listen"), 1);
    EXPECT_EQ(helper.wait().status, 2);
}

} // namespace
} // namespace kestrova::handoff
