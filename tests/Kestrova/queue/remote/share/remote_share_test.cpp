// Saving to another computer against real services: the stand-in computer's Samba share, found
// through Avahi, mounted through GVfs with the sign-in answered as the sheet would, chosen as
// the output folder, then a conversion and a transcript saved there. Runs only inside
// run_share_tests.sh, which provides the computer, the buses and the test password.
#include "Kestrova/queue/output_settings_section.h"
#include "Kestrova/queue/remote/avahi_host_resolver.h"
#include "Kestrova/queue/remote/avahi_smb_browser.h"
#include "Kestrova/queue/remote/gio_mount_driver.h"
#include "Kestrova/queue/remote/share_mounter.h"
#include "Kestrova/queue/transcript_text_writer.h"

#include "converter_engine/conversion_job.h"
#include "tests/Kestrova/output/output_test_support.h"
#include "tests/support/helper_tools.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <errno.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;

constexpr char kTestComputer[] = "Kestrova Test Share";

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Answers the sign-in as a user would, with the given password each time.
class ScriptedPrompts final : public MountPrompts {
public:
    explicit ScriptedPrompts(std::string password) : m_password(std::move(password)) {}
    std::optional<SignInAnswer> askPassword(const SignInRequest& request) override
    {
        std::lock_guard lock(m_mutex);
        asked.push_back(request);
        SignInAnswer answer;
        answer.user = environment("KESTROVA_SHARE_USER");
        answer.domain = "WORKGROUP";
        answer.password = m_password;
        return answer;
    }
    std::optional<std::string> chooseShare(const std::vector<std::string>& shares) override
    {
        std::lock_guard lock(m_mutex);
        offered = shares;
        return shares.empty() ? std::nullopt : std::optional<std::string>(shares.front());
    }
    void cancelAll() override {}
    void reopen() override {}

    std::vector<SignInRequest> asked;
    std::vector<std::string> offered;

private:
    std::mutex m_mutex;
    std::string m_password;
};

class RemoteShareTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (environment("KESTROVA_SHARE_FOLDER").empty())
            GTEST_SKIP() << "runs only beside the stand-in computer (run_share_tests.sh)";
        std::ifstream file(environment("KESTROVA_SHARE_PASSWORD_FILE"));
        std::getline(file, password);
        ASSERT_FALSE(password.empty());
    }

    // The computers Avahi lists, once the test computer is among them.
    std::vector<DiscoveredComputer> discover()
    {
        auto executor = std::make_shared<ManualExecutor>();
        AvahiSMBBrowser browser(QDBusConnection::systemBus(), executor);
        std::vector<DiscoveredComputer> listed;
        bool failed = false;
        browser.start([&](std::vector<DiscoveredComputer> computers) { listed = std::move(computers); }, [&] { failed = true; });
        const bool found = QTest::qWaitFor([&] {
            executor->drain();
            return failed || std::any_of(listed.begin(), listed.end(),
                                         [](const DiscoveredComputer& entry) { return entry.name == kTestComputer; });
        }, 30000);
        browser.stop();
        EXPECT_TRUE(found && !failed);
        return listed;
    }

    std::expected<fs::path, RemoteComputerError> mount(const DiscoveredComputer& computer, const std::string& answer,
                                                  std::shared_ptr<ScriptedPrompts>* used = nullptr)
    {
        auto prompts = std::make_shared<ScriptedPrompts>(answer);
        if (used)
            *used = prompts;
        ShareMounter mounter(std::make_shared<AvahiHostResolver>(QDBusConnection::systemBus()),
                             std::make_shared<GioMountDriver>(prompts), prompts);
        return mounter.mount(computer);
    }

    std::string password;
};

TEST_F(RemoteShareTest, FindsSignsInAndSavesAConversionAndATranscriptThere)
{
    const std::vector<DiscoveredComputer> computers = discover();
    auto computer = std::find_if(computers.begin(), computers.end(), [](const DiscoveredComputer& entry) { return entry.name == kTestComputer; });
    ASSERT_NE(computer, computers.end());
    // Announced on both ends of the veth pair: listed once, on any interface.
    EXPECT_EQ(std::count_if(computers.begin(), computers.end(), [](const DiscoveredComputer& entry) { return entry.name == kTestComputer; }), 1);
    EXPECT_EQ(computer->interfaceIndex, 0u);

    // A wrong password three times is a declined sign-in.
    std::shared_ptr<ScriptedPrompts> wrong;
    auto declined = mount(*computer, "not-the-password", &wrong);
    ASSERT_FALSE(declined);
    EXPECT_EQ(declined.error(), RemoteComputerError::mountFailed(EACCES));
    EXPECT_EQ(remoteComputerErrorMessage(declined.error()), "Sign-in was declined. Check the account and password.");
    EXPECT_EQ(wrong->asked.size(), static_cast<std::size_t>(GioMountDriver::kSignInTries));

    std::shared_ptr<ScriptedPrompts> right;
    auto mounted = mount(*computer, password, &right);
    ASSERT_TRUE(mounted) << remoteComputerErrorMessage(mounted.error());
    const fs::path gvfs = fs::path(environment("XDG_RUNTIME_DIR")) / "gvfs";
    EXPECT_EQ(mounted->parent_path(), gvfs);
    EXPECT_EQ(mounted->filename(), "smb-share:server=kestrova-share.local,share=media");
    EXPECT_FALSE(right->asked.empty());
    EXPECT_EQ(right->asked.front().server, "kestrova-share.local");

    // Chosen as the output folder through the Output section, as the sheet does.
    kestrova::test::TempDir dir;
    auto preferences = kestrova::test::makePreferences(dir);
    {
        OutputSettingsSection section({.preferences = preferences,
                                       .executor = std::make_shared<kestrova::test::WaitingExecutor>()});
        section.useMountedShare(*mounted);
    }
    EXPECT_EQ(preferences->stringValue("outputFolderPath"), mounted->string());

    // Someone else's file under the first name stays as it was.
    const fs::path onDisk(environment("KESTROVA_SHARE_FOLDER"));
    kestrova::test::writeFile(*mounted / "clip-h264_crf33.mp4", "someone else's file\n");
    const fs::path clip = kestrova::test::makeClip(dir / "clip.mp4", 1.0, true, 10, "160x120");
    engine::ConversionJob job(engine::ConversionRequest{clip, engine::MediaTask::convert(engine::Preset::mp4H264()),
                                                        kestrova::test::helperTools(), *mounted});
    auto published = job.run({});
    ASSERT_TRUE(published) << published.error().step << ": " << published.error().stderrTail;
    EXPECT_EQ(*published, *mounted / "clip-h264_crf33-2.mp4");
    EXPECT_EQ(kestrova::test::readFile(onDisk / "clip-h264_crf33.mp4"), "someone else's file\n");
    ASSERT_TRUE(fs::exists(onDisk / "clip-h264_crf33-2.mp4"));
    EXPECT_EQ(fs::file_size(onDisk / "clip-h264_crf33-2.mp4"), fs::file_size(*published));
    for (const std::string& name : kestrova::test::folderEntries(onDisk))
        EXPECT_FALSE(name.starts_with(".")) << name << " was left on the share";

    // A transcript written there reads back.
    auto transcript = writeTranscriptText("Hello from the share.\n", TranscriptFormat::text, *mounted, clip);
    ASSERT_TRUE(transcript.has_value());
    EXPECT_EQ(kestrova::test::readFile(*transcript), "Hello from the share.\n");
    EXPECT_EQ(kestrova::test::readFile(onDisk / transcript->filename()), "Hello from the share.\n");
}

// GVfs reports a server that refuses the connection as a plain failure naming the socket
// error; the sheet says the computer cannot be reached, not "error 5".
TEST_F(RemoteShareTest, AServerRefusingTheConnectionIsReportedUnreachable)
{
    // Samba listens on 127.0.0.1 only: 127.0.0.2 refuses at once.
    auto prompts = std::make_shared<ScriptedPrompts>(password);
    GioMountDriver driver(prompts);
    std::mutex mutex;
    std::optional<int> status;
    auto started = driver.startMount("smb://127.0.0.2/", [&](int result, std::optional<std::string>) {
        std::lock_guard lock(mutex);
        status = result;
    });
    ASSERT_TRUE(started);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        std::lock_guard lock(mutex);
        return status.has_value();
    }, 60000));
    EXPECT_EQ(*status, EHOSTUNREACH);
    EXPECT_EQ(remoteComputerErrorMessage(RemoteComputerError::mountFailed(*status)),
              "That computer isn\u2019t reachable. Check it\u2019s awake and SMB file sharing is on.");
    EXPECT_TRUE(prompts->asked.empty());
}

} // namespace
} // namespace kestrova::app
