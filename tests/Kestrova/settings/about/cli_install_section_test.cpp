// The command-line tool section on a real X server, in a private home: each state of the link
// with its sentence and buttons (photographed), Install making kestrova reachable from a new
// login shell, a failed profile write, Repair, Uninstall, and the all-users install: refused
// from the build tree without a prompt, and a prompt that is dismissed while the window keeps
// working with the section's buttons disabled.
#include "Kestrova/settings/about/cli_install_section.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/live_preferences.h"

#include "tests/support/artifacts.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <unistd.h>

#include <map>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// Adds a /bin/sh shebang and sets mode 0755 so the script can be run directly as a program.
void writeScript(const fs::path& path, const std::string& body)
{
    writeFile(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms(0755));
}

class CLIInstallSectionTest : public ::testing::Test {
protected:
    // Creates the app's tool script that prints "tool", a private home and a bin folder for the
    // fake pkexec, and sends the log into a sink held in memory.
    void SetUp() override
    {
        fs::create_directories(tool.parent_path());
        fs::create_directories(home);
        fs::create_directories(bin);
        writeScript(tool, "echo tool\n");
        router.addSink(log);
    }

    // A per-account installer for the app under dir/app, the private home and a login shell of
    // /bin/bash.
    CLIInstaller installer() const { return CLIInstaller::forAccount(dir / "app", home, "/bin/bash"); }

    // A pkexec stand-in: notes that it ran, then does `body`.
    AdministratorRun pkexec(const std::string& body) const
    {
        // The marker file is touched before `body` runs, so the file dir/prompted exists exactly
        // when a prompt would have appeared.
        writeScript(bin / "pkexec", "touch '" + (dir / "prompted").string() + "'\n" + body);
        return {.pkexec = bin / "pkexec"};
    }

    // Replaces any earlier section. The height is the larger of heightForWidth(520) and the
    // minimum hint, so wrapped labels get their full height.
    CLIInstallSection& show(CLIInstaller setup, AdministratorRun run = {})
    {
        section = std::make_unique<CLIInstallSection>(CLIInstallServices{.preferences = &preferences,
                                                                         .installer = std::move(setup),
                                                                         .administratorRun = std::move(run),
                                                                         .log = logger});
        section->resize(520, std::max(section->heightForWidth(520), section->minimumSizeHint().height()));
        section->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(section.get()));
        return *section;
    }

    template <typename T>
    T* child(const char* name)
    {
        auto* found = section->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Visibility is judged relative to the section, not the screen.
    bool shown(const char* name) { return child<QWidget>(name)->isVisibleTo(section.get()); }
    QString textOf(const char* name) { return child<QLabel>(name)->text(); }
    void click(const char* name)
    {
        auto* button = child<QPushButton>(name);
        // If the button is hidden or disabled, the assertion fails and returns from this helper
        // without clicking; the test goes on.
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // The names of the buttons on show, in order.
    std::vector<std::string> buttons()
    {
        std::vector<std::string> names;
        // The result keeps this list's order, not the layout's, so expectations name the buttons
        // in this sequence.
        for (const char* name : {"cliInstall", "cliUninstall", "cliRepair", "cliInstallForAllUsers", "cliAddToTerminalPath"})
            if (shown(name))
                names.emplace_back(name);
        return names;
    }
    void screenshot(const std::string& name)
    {
        const int width = std::max(section->width(), 520);
        // Texts change between states, so the height is worked out again for the current width
        // before grabbing.
        section->resize(width, std::max(section->heightForWidth(width), section->minimumSizeHint().height()));
        QCoreApplication::processEvents();
        EXPECT_TRUE(section->grab().save(QString::fromStdString((test::artifacts() / ("cli-section-" + name + ".png")).string())));
    }
    bool waitWithEvents(const std::function<bool()>& condition)
    {
        // Qt events are pumped on each poll, so the section can handle the administrator process
        // finishing while the test waits.
        return test::waitUntil([&] {
            QCoreApplication::processEvents();
            return condition();
        });
    }

    test::TempDir dir;
    fs::path home = dir / "home";
    fs::path bin = dir / "bin";
    // The tool that links must point to; Repair compares the link against its canonical path.
    fs::path tool = dir / "app/libexec/kestrova/kestrova";
    // Where the per-account link is made.
    fs::path link = home / ".local/bin/kestrova";
    presets::Preferences store{dir / "preferences.json"};
    LivePreferences preferences{store};
    base::LogRouter router;
    std::shared_ptr<base::MemoryLogSink> log = std::make_shared<base::MemoryLogSink>();
    base::Logger logger{std::string(base::kLogSubsystem), "pathtool", &router};
    std::unique_ptr<CLIInstallSection> section;
};

TEST_F(CLIInstallSectionTest, InstallPutsTheToolOnANewLoginShellsPathAndUninstallTakesItAway)
{
    show(installer());
    EXPECT_EQ(section->title(), "Command-line tool");
    EXPECT_EQ(textOf("cliStatus"), "Puts the kestrova command on your PATH by linking it into ~/.local/bin and updating "
                                   "~/.profile for future Terminal windows. No password needed.");
    // Before installing, only Install and the all-users install are offered, and there is no PATH
    // hint.
    EXPECT_EQ(buttons(), (std::vector<std::string>{"cliInstall", "cliInstallForAllUsers"}));
    EXPECT_EQ(child<QPushButton>("cliInstallForAllUsers")->toolTip(),
              "Links /usr/local/bin/kestrova instead \u2014 asks for an administrator password via the standard system dialog.");
    EXPECT_FALSE(shown("cliPathHint"));
    screenshot("not-installed");

    click("cliInstall");
    EXPECT_EQ(textOf("cliConfirmation"), "Installed");
    EXPECT_TRUE(shown("cliConfirmation"));
    EXPECT_FALSE(shown("cliError"));
    EXPECT_EQ(textOf("cliStatus"), "Installed at ~/.local/bin/kestrova.");
    EXPECT_EQ(buttons(), (std::vector<std::string>{"cliUninstall", "cliInstallForAllUsers"}));
    EXPECT_EQ(textOf("cliPathHint"), "Future Terminal windows load ~/.local/bin from ~/.profile. For a Terminal window "
                                     "that was already open, run:\nsource ~/.profile");
    // Exactly one log line, so Install wrote nothing else to the log.
    EXPECT_EQ(log->messages(), (std::vector<std::string>{"CLI install: ok"}));
    screenshot("installed");
    // The texts follow the interface scale.
    const char* const texts[] = {"cliStatus", "cliConfirmation", "cliPathHint", "cliUninstall"};
    std::map<std::string, double> sizes;
    for (const char* name : texts)
        sizes[name] = child<QWidget>(name)->font().pointSizeF();
    // Each of the four texts grows by exactly 1.5×. The scale is then reset to 1.0 so the rest of
    // the test runs at the base size.
    ASSERT_TRUE(preferences.set(std::string(kUIScaleKey), 1.5));
    for (const char* name : texts)
        EXPECT_DOUBLE_EQ(child<QWidget>(name)->font().pointSizeF(), sizes[name] * 1.5) << name;
    section->resize(780, section->height());
    screenshot("installed-scale-1.5");
    ASSERT_TRUE(preferences.set(std::string(kUIScaleKey), 1.0));

    // A new login shell of this account finds the tool.
    const auto found = test::runCommand({"env", "HOME=" + home.string(), "bash", "-lc", "command -v kestrova && kestrova"});
    EXPECT_EQ(found.exitCode, 0) << found.output;
    EXPECT_EQ(found.output, link.string() + "\ntool\n");

    click("cliUninstall");
    EXPECT_EQ(textOf("cliConfirmation"), "Uninstalled");
    EXPECT_EQ(buttons(), (std::vector<std::string>{"cliInstall", "cliInstallForAllUsers"}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    // Uninstall removes the link but leaves the profile's added block, so its marker line is still
    // there.
    EXPECT_NE(readFile(home / ".profile").find("# Added by Kestrova CLI installer\n"), std::string::npos);
}

TEST_F(CLIInstallSectionTest, AProfileThatCannotBeWrittenLeavesTheLinkAndOffersThePathStep)
{
    // The byte \xE9 is not valid UTF-8, so writing the profile fails after the link was already
    // made; the status therefore reads as installed, and the PATH step is offered.
    writeFile(home / ".profile", "LANG=fr\xE9\n");
    show(installer());
    click("cliInstall");
    EXPECT_FALSE(shown("cliConfirmation"));
    EXPECT_EQ(textOf("cliError"), QString::fromStdString((home / ".profile").string())
                                      + ": Invalid or incomplete multibyte or wide character");
    EXPECT_EQ(textOf("cliStatus"), "Installed at ~/.local/bin/kestrova.");
    EXPECT_EQ(buttons(), (std::vector<std::string>{"cliUninstall", "cliInstallForAllUsers", "cliAddToTerminalPath"}));
    // The log carries an error code rather than the message shown in the window.
    EXPECT_EQ(log->messages(), (std::vector<std::string>{"CLI install failed: error-84"}));
    screenshot("profile-error");

    // Once the profile is fixed the PATH step succeeds and the red line goes.
    writeFile(home / ".profile", "LANG=fr\n");
    // With a profile that can be read again, the PATH step alone finishes the job.
    click("cliAddToTerminalPath");
    EXPECT_FALSE(shown("cliError"));
    EXPECT_EQ(textOf("cliConfirmation"), "Terminal PATH configured");
    EXPECT_EQ(buttons(), (std::vector<std::string>{"cliUninstall", "cliInstallForAllUsers"}));
}

TEST_F(CLIInstallSectionTest, AStaleLinkIsRepairedAndARealFileBlocksAll)
{
    fs::create_directories(link.parent_path());
    // The target does not exist, so the link counts as stale and Repair is offered.
    fs::create_symlink("/media/old/usr/libexec/kestrova/kestrova", link);
    show(installer());
    EXPECT_EQ(textOf("cliStatus"), "A kestrova symlink exists in ~/.local/bin but points to "
                                   "/media/old/usr/libexec/kestrova/kestrova. Repair re-points it at this app.");
    EXPECT_EQ(buttons(), (std::vector<std::string>{"cliRepair", "cliInstallForAllUsers"}));
    screenshot("stale");
    click("cliRepair");
    EXPECT_EQ(textOf("cliConfirmation"), "Repaired");
    EXPECT_EQ(fs::read_symlink(link), fs::canonical(tool));
    // Repair links only; the profile is the PATH step's.
    EXPECT_EQ(buttons(), (std::vector<std::string>{"cliUninstall", "cliInstallForAllUsers", "cliAddToTerminalPath"}));

    fs::remove(link);
    // A directory now stands at the link's path; being no symlink, it blocks every per-account
    // action.
    fs::create_directories(link);
    section->hide();
    section->show(); // coming on screen again re-reads the disk
    EXPECT_EQ(textOf("cliStatus"),
              "A real file already exists at ~/.local/bin/kestrova. Kestrova won't replace it \u2014 move it aside first.");
    EXPECT_EQ(buttons(), (std::vector<std::string>{"cliInstallForAllUsers"}));
    screenshot("blocked");
}

TEST_F(CLIInstallSectionTest, AllUsersFromTheBuildTreeIsRefusedWithoutAPrompt)
{
    // The app copy lives in the temp dir, not /usr, so the all-users install is refused before
    // pkexec is run. Installing first leaves a confirmation that the refusal must clear.
    show(installer(), pkexec("exit 0\n"));
    click("cliInstall");
    click("cliInstallForAllUsers");
    ASSERT_TRUE(waitWithEvents([&] { return !section->isWaitingForAdministrator(); }));
    EXPECT_FALSE(shown("cliConfirmation")); // the earlier success is gone
    EXPECT_EQ(textOf("cliError"), "Install for all users requires an administrator-managed copy of Kestrova in /usr "
                                  "(the system package). Use Install for this account instead.");
    EXPECT_FALSE(fs::exists(dir / "prompted"));
    EXPECT_EQ(log->messages().back(), "CLI install-all-users failed: unsafe-system-source");
    // The section still describes the per-user link.
    EXPECT_EQ(textOf("cliStatus"), "Installed at ~/.local/bin/kestrova.");
}

TEST_F(CLIInstallSectionTest, ADismissedPromptKeepsTheWindowWorkingAndSaysSo)
{
    CLIInstaller setup = installer();
    // Accepting the app's own copy as the system source lets the check pass, and the system link
    // is sent into the temp dir instead of /usr/local/bin.
    setup.expectedSystemSourcePath = setup.sourceURL;
    setup.systemLinkPath = dir / "system-bin/kestrova";
    // The prompt stays up until the test lets it go, then is dismissed.
    show(setup, pkexec("while [ ! -e '" + (dir / "dismiss").string() + "' ]; do sleep 0.05; done; exit 126\n"));

    click("cliInstallForAllUsers");
    // The marker file shows the fake prompt is up; until then the section is waiting and both
    // install buttons are disabled.
    ASSERT_TRUE(test::waitForFile(dir / "prompted"));
    EXPECT_TRUE(section->isWaitingForAdministrator());
    for (const char* name : {"cliInstall", "cliInstallForAllUsers"})
        EXPECT_FALSE(child<QPushButton>(name)->isEnabled()) << name;
    // The event loop keeps running: a change of the window is painted while the prompt is up.
    section->resize(section->width() + 40, section->height());
    QCoreApplication::processEvents();
    screenshot("waiting-for-administrator");

    // Creating the dismiss file lets the fake exit with 126, which the section reports as a
    // cancelled authorization.
    writeFile(dir / "dismiss", "");
    ASSERT_TRUE(waitWithEvents([&] { return !section->isWaitingForAdministrator(); }));
    EXPECT_EQ(textOf("cliError"), "Authorization was cancelled.");
    EXPECT_TRUE(child<QPushButton>("cliInstallForAllUsers")->isEnabled());
    // The log holds only this failure, with the code exactly as written.
    EXPECT_EQ(log->messages(), (std::vector<std::string>{"CLI install-all-users failed: admin-failed--128"}));
    screenshot("authorization-cancelled");
}

TEST_F(CLIInstallSectionTest, ClosingWhileThePromptIsUpEndsIt)
{
    CLIInstaller setup = installer();
    setup.expectedSystemSourcePath = setup.sourceURL;
    setup.systemLinkPath = dir / "system-bin/kestrova";
    // The fake prompt would sit for 600 seconds, far longer than the test.
    show(setup, pkexec("exec sleep 600\n"));
    click("cliInstallForAllUsers");
    ASSERT_TRUE(test::waitForFile(dir / "prompted"));
    // Destroying the section while it waits must end the pkexec child; no child processes may
    // remain afterwards.
    section.reset();
    EXPECT_TRUE(test::childProcesses().empty());
}

} // namespace
} // namespace kestrova::app
