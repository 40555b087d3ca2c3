// The all-users link: its states, the refusals that come before any prompt, the administrator
// run through fake pkexec programs, the script's shape, and (as root) the script itself run by
// /bin/sh on root-owned fixture trees.
#include "Kestrova/settings/cli/administrator_run.h"
#include "Kestrova/settings/cli/cli_installer.h"
#include "Kestrova/settings/cli/cli_installer_texts.h"

#include "kestrova_base/files/posix_acl.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/processes/process_runner.h"

#include "tests/Kestrova/settings/cli/cli_installer_fixture.h"
#include "tests/support/privileged_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;
using test_support::InstallerFixture;
using test_support::writeScript;

// Kept as a std::string so it can be joined into scripts and compared with the captured stderr.
const std::string kUnsafeSentence(cli_installer_texts::kUnsafeLocation);

// Returns the text stored in the link, not what it resolves to; gives nullopt when nothing is
// there or the item is not a symlink, so "no link" can be compared with the state before a run.
std::optional<std::string> linkText(const fs::path& path)
{
    std::error_code error;
    const fs::path text = fs::read_symlink(path, error);
    return error ? std::nullopt : std::optional(text.string());
}

// An installer whose "system" places lie in the fixture: the tool at <dir>/sys/usr/libexec/
// kestrova/kestrova is both the running app's and the expected one.
CLIInstaller systemInstaller(const InstallerFixture& f, const fs::path& systemRoot)
{
    // f.installer() sets the per-user paths; the system fields are then replaced. sourceURL equals
    // expectedSystemSourcePath, so the app's checks see the running copy as the expected one.
    CLIInstaller installer = f.installer();
    installer.expectedSystemSourcePath = systemRoot / "usr/libexec/kestrova/kestrova";
    installer.sourceURL = installer.expectedSystemSourcePath;
    installer.systemLinkPath = systemRoot / "usr/local/bin/kestrova";
    return installer;
}

// A pkexec stand-in that notes each run's arguments, one per line, then does `body`.
AdministratorRun fakePkexec(const fs::path& folder, const std::string& body)
{
    writeScript(folder / "pkexec", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + (folder / "runs").string()
                                       + "'\n" + body);
    AdministratorRun run;
    // Only pkexec is set; the cancel token and timeout keep their defaults.
    run.pkexec = folder / "pkexec";
    return run;
}

TEST(AllUsersInstall, SystemStatusTakesTheLinkTextAsItStands)
{
    InstallerFixture f;
    const CLIInstaller installer = systemInstaller(f, f.dir / "sys");
    const fs::path link = installer.systemLinkPath;
    EXPECT_EQ(installer.systemStatus(), CLILinkStatus::notInstalled());
    fs::create_directories(link.parent_path());
    // A link into any copy counts, even one that is gone.
    fs::create_symlink("/media/old/usr/libexec/kestrova/kestrova", link);
    // The link text ends in the tool's libexec/kestrova/kestrova suffix, so it reads as installed
    // although nothing exists at /media/old.
    EXPECT_EQ(installer.systemStatus(), CLILinkStatus::installed());
    fs::remove(link);
    fs::create_symlink("/usr/bin/true", link);
    // A link with any other text is stale and carries that text as its destination.
    EXPECT_EQ(installer.systemStatus(), CLILinkStatus::stale("/usr/bin/true"));
    fs::remove(link);
    writeFile(link, "");
    // A regular file at the link path reads as blocked.
    EXPECT_EQ(installer.systemStatus(), CLILinkStatus::blocked());
}

TEST(AllUsersInstall, RefusalsComeBeforeAnyPrompt)
{
    struct Case {
        const char* name;
        std::function<void(CLIInstaller&, const InstallerFixture&)> setUp;
        InstallError error;
    };
    const Case cases[] = {
        // Straight from the build tree: not the system package's copy.
        {"running from a build tree", [](CLIInstaller& i, const InstallerFixture& f) { i.sourceURL = fs::canonical(f.tool); },
         InstallError::unsafeSystemSource()},
        {"the expected copy reached through a link",
         [](CLIInstaller& i, const InstallerFixture& f) {
             // sys-link reaches the same file as the expected path but under another name, and it
             // is still refused.
             fs::create_symlink(f.dir / "sys", f.dir / "sys-link");
             i.sourceURL = f.dir / "sys-link/usr/libexec/kestrova/kestrova";
         },
         InstallError::unsafeSystemSource()},
        {"tool missing", [](CLIInstaller& i, const InstallerFixture&) { fs::remove(i.sourceURL); },
         InstallError::sourceMissing("@source")},
        {"a file at the link path",
         [](CLIInstaller& i, const InstallerFixture&) {
             fs::create_directories(i.systemLinkPath.parent_path());
             writeFile(i.systemLinkPath, "");
         },
         InstallError::occupiedByFile("@link")},
        {"someone else's link",
         [](CLIInstaller& i, const InstallerFixture&) {
             fs::create_directories(i.systemLinkPath.parent_path());
             fs::create_symlink("/usr/bin/true", i.systemLinkPath);
         },
         InstallError::notOurSymlink("/usr/bin/true")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallerFixture f;
        CLIInstaller installer = systemInstaller(f, f.dir / "sys");
        // The tool is written as an executable at sourceURL before setUp, so the source exists
        // unless the case removes it.
        fs::create_directories(installer.sourceURL.parent_path());
        writeScript(installer.sourceURL, "");
        c.setUp(installer, f);
        // "@source" and "@link" stand in the case table for paths that exist only once this case's
        // fixture is made.
        InstallError expected = c.error;
        if (expected.text == "@source")
            expected.text = installer.sourceURL.string();
        if (expected.text == "@link")
            expected.text = installer.systemLinkPath.string();
        fs::create_directories(f.dir / "bin");
        const CLIResult result = installer.installForAllUsers(fakePkexec(f.dir / "bin", "exit 0\n"));
        ASSERT_FALSE(result.has_value());
        // The failure must be the InstallError alternative; std::get throws if it is a file error.
        EXPECT_EQ(std::get<InstallError>(result.error()), expected);
        EXPECT_FALSE(fs::exists(f.dir / "bin/runs")) << "the prompt was started";
    }
}

TEST(AdministratorRun, TheOutcomeOfThePromptAndTheScript)
{
    struct Case {
        const char* name;
        std::string body;
        std::optional<InstallError> error;
    };
    const Case cases[] = {
        {"done", "exit 0\n", std::nullopt},
        {"prompt dismissed", "echo 'Error executing command as another user: Request dismissed' >&2; exit 126\n",
         InstallError::adminFailed(-128, "Authorization was cancelled.")},
        {"not authorized, with a reason", "echo 'Error executing command as another user: Not authorized' >&2; exit 127\n",
         InstallError::adminFailed(127, "Error executing command as another user: Not authorized")},
        {"not authorized, silent", "exit 127\n", InstallError::adminFailed(127, "Authorization failed.")},
        {"the script's own refusal", "exec \"$@\"\n", InstallError::adminFailed(1, kUnsafeSentence)},
        {"killed", "kill -9 $$\n", InstallError::adminFailed(-1, "Authorization failed.")},
    };
    // Quotes and backslashes reach the shell as they are.
    const std::string script = ": \"a\\b\" 'c d'; echo '" + kUnsafeSentence + "' >&2; exit 1";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // Each case has its own folder, so runs holds exactly this one call.
        const auto ran = runAsAdministrator(script, fakePkexec(dir.path(), c.body));
        // error() is read only when an error is expected; otherwise the result must hold a value.
        if (c.error)
            EXPECT_EQ(ran.error(), *c.error);
        else
            EXPECT_TRUE(ran.has_value());
        // The script reaches sh whole, as one argument.
        EXPECT_EQ(readFile(dir / "runs"), "/bin/sh\n-c\n" + script + "\n");
    }
}

// A pkexec path that does not exist fails with code -1 and text made of that path and the system's
// error message.
TEST(AdministratorRun, AMissingPkexecIsAFailureNamingIt)
{
    test::TempDir dir;
    AdministratorRun run;
    run.pkexec = dir / "no-pkexec";
    EXPECT_EQ(runAsAdministrator("exit 0", run).error(),
              InstallError::adminFailed(-1, (dir / "no-pkexec").string() + ": No such file or directory"));
}

TEST(AdministratorRun, APromptEndedByItsOwnerOrForgottenIsNotASuccess)
{
    test::TempDir dir;
    AdministratorRun run = fakePkexec(dir.path(), "exec sleep 600\n");
    run.cancel.cancel(0.5);
    EXPECT_EQ(runAsAdministrator("exit 0", run).error(), InstallError::adminFailed(-128, "Authorization was cancelled."));

    AdministratorRun forgotten = fakePkexec(dir.path(), "exec sleep 600\n");
    // The 0.2 s limit runs out long before the 600 s sleep; a timeout ends as -1 "Authorization
    // failed.", not as cancelled.
    forgotten.timeoutSeconds = 0.2;
    EXPECT_EQ(runAsAdministrator("exit 0", forgotten).error(), InstallError::adminFailed(-1, "Authorization failed."));
}

// When a path fails its checks, allUsersInstallScript returns exactly "exit 1" instead of a
// partial script; the first assertion shows the unchanged installer gives a real one.
TEST(AllUsersInstallScript, IsRefusedWholeWhenAPathCannotBeVouchedFor)
{
    struct Case {
        const char* name;
        std::function<void(CLIInstaller&)> change;
    };
    const Case cases[] = {
        {"another copy", [](CLIInstaller& i) { i.sourceURL = "/opt/kestrova/libexec/kestrova/kestrova"; }},
        {"relative link path", [](CLIInstaller& i) { i.systemLinkPath = "usr/local/bin/kestrova"; }},
        {"dot-dot in the link's folder", [](CLIInstaller& i) { i.systemLinkPath = "/usr/local/../bin/kestrova"; }},
        {"dot in the tool's folders",
         [](CLIInstaller& i) { i.expectedSystemSourcePath = i.sourceURL = "/usr/./libexec/kestrova/kestrova"; }},
        {"relative expected source", [](CLIInstaller& i) { i.expectedSystemSourcePath = i.sourceURL = "usr/libexec/kestrova/kestrova"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With root "/usr" the expected system tool is /usr/libexec/kestrova/kestrova and the link
        // is /usr/local/bin/kestrova, as the script text below shows.
        CLIInstaller installer = CLIInstaller::forAccount("/usr", "/home/u", "/bin/bash");
        ASSERT_NE(installer.allUsersInstallScript(), "exit 1");
        c.change(installer);
        EXPECT_EQ(installer.allUsersInstallScript(), "exit 1");
    }
}

TEST(AllUsersInstallScript, IsOneLineOfCheckedStepsForTheSystemPlaces)
{
    const CLIInstaller installer = CLIInstaller::forAccount("/usr", "/home/u", "/bin/bash");
    const std::string script = installer.allUsersInstallScript();
    // The script must fit in the single argument passed as sh -c, with its steps joined by "; ".
    EXPECT_EQ(script.find('\n'), std::string::npos);
    // set -eu stops at the first failing command; fail prints kUnsafeSentence to stderr and exits
    // 1, and trust is defined next.
    EXPECT_TRUE(script.starts_with("set -eu; fail() { echo '" + kUnsafeSentence + "' >&2; exit 1; }; trust() {"));
    // From / down to the tool, then down to the link's folder, then the link.
    EXPECT_NE(script.find("; trust /; trust '/usr'; trust '/usr/libexec'; trust '/usr/libexec/kestrova'; "
                          "trust_file '/usr/libexec/kestrova/kestrova'; "
                          "if [ ! -e '/usr' ] && [ ! -L '/usr' ]; then /bin/mkdir -m 755 '/usr'; fi; trust '/usr'; "),
              std::string::npos)
        << script;
    // An existing link must have readlink text ending in /libexec/kestrova/kestrova, and any other
    // existing item fails; only then does ln -sfn replace or make the link.
    EXPECT_TRUE(script.ends_with(
        "if [ ! -e '/usr/local/bin' ] && [ ! -L '/usr/local/bin' ]; then /bin/mkdir -m 755 '/usr/local/bin'; fi; "
        "trust '/usr/local/bin'; if [ -L '/usr/local/bin/kestrova' ]; then case \"$(/usr/bin/readlink "
        "'/usr/local/bin/kestrova')\" in *'/libexec/kestrova/kestrova') ;; *) fail ;; esac; elif [ -e "
        "'/usr/local/bin/kestrova' ]; then fail; fi; /bin/ln -sfn '/usr/libexec/kestrova/kestrova' "
        "'/usr/local/bin/kestrova'"))
        << script;
    // A quote ends the quoted run, is written as \', and a new quoted run starts: it's becomes
    // 'it'\''s'.
    EXPECT_EQ(shellQuoted("it's"), "'it'\\''s'");
}

// The script as root on a tree under the test's folder; "it's here" puts a quote in every path.
class RootScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The trust checks need root-owned folders, so without an effective uid of 0 the case is
        // reported unavailable instead of run.
        if (::geteuid() != 0)
            KESTROVA_ROOT_CASE_UNAVAILABLE("the script's checks need root-owned folders; run as root");
        fs::create_directories(tool.parent_path());
        fs::permissions(system, fs::perms(0755));
        // Each folder from the tool's folder up to, but not including, the temporary folder is set
        // to 0755, so only each case's own change can make a path untrusted.
        for (fs::path p = tool.parent_path(); p != f.dir.path(); p = p.parent_path())
            fs::permissions(p, fs::perms(0755));
        writeScript(tool, "echo tool\n");
        // The installer is built only once the tree and the tool exist.
        installer = systemInstaller(f, system);
    }

    // /bin/sh -c <script>, as the prompt would run it.
    std::pair<int, std::string> runScript() const
    {
        base::ProcessRunner runner;
        // Runs the same script text pkexec would be given, straight through /bin/sh, since the
        // test already runs as root.
        auto result = runner.runCapturing("/bin/sh", {"-c", installer.allUsersInstallScript()}, {});
        EXPECT_TRUE(result.has_value());
        // If the runner itself fails, the failure is recorded and -1 with an empty stderr is
        // returned.
        return {result ? result->exitCode : -1, result ? result->stderrTail : ""};
    }

    // f must be declared first: members are initialised in declaration order, and system and tool
    // are built from f.dir.
    InstallerFixture f;
    fs::path system = f.dir / "it's here";
    fs::path tool = system / "usr/libexec/kestrova/kestrova";
    // Default-constructed here and filled in by SetUp.
    CLIInstaller installer;
};

TEST_F(RootScript, MakesTheMissingFoldersAndTheLink)
{
    // usr/local is absent, so the script has to create both usr/local and usr/local/bin.
    ASSERT_FALSE(fs::exists(system / "usr/local"));
    const auto [status, errors] = runScript();
    EXPECT_EQ(status, 0) << errors;
    EXPECT_EQ(linkText(installer.systemLinkPath), tool.string());
    for (const char* folder : {"usr/local", "usr/local/bin"}) {
        struct stat st {};
        ASSERT_EQ(::lstat((system / folder).c_str(), &st), 0) << folder;
        // The 07777 mask keeps the special bits as well, so exactly 0755 from mkdir -m 755 is
        // required; the owner is uid 0 because the script ran as root.
        EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
        EXPECT_EQ(st.st_uid, 0u) << folder;
    }
    // Again over its own link: re-made in place.
    EXPECT_EQ(runScript().first, 0);
    // After the second run the link still reads as installed.
    EXPECT_EQ(installer.systemStatus(), CLILinkStatus::installed());
}

TEST_F(RootScript, RefusesWhatItCannotVouchFor)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& system, const fs::path& tool)> setUp;
    };
    // Adds a named-user entry for uid 65534 with a mask; the mode bits still look like 0755 (7, 5,
    // 5), so only the ACL itself can make the item untrusted. The ASSERTs inside return only from
    // this lambda.
    const auto acl = [](const fs::path& path) {
        auto fd = base::openAt(AT_FDCWD, path.string(), O_RDONLY);
        ASSERT_TRUE(fd.has_value());
        const base::Acl entries{{base::AclTag::userObj, 7},
                                    {base::AclTag::user, 5, 65534},
                                    {base::AclTag::groupObj, 5},
                                    {base::AclTag::mask, 5},
                                    {base::AclTag::other, 5}};
        ASSERT_TRUE(base::writeAcl(fd->get(), base::AclKind::access, entries).has_value());
    };
    const Case cases[] = {
        {"a group-writable folder on the way to the tool",
         [](const fs::path& s, const fs::path&) { fs::permissions(s / "usr/libexec", fs::perms(0775)); }},
        {"a world-writable link folder",
         [](const fs::path& s, const fs::path&) {
             fs::create_directories(s / "usr/local/bin");
             // 0757 sets the write bit for others on the link's folder.
             fs::permissions(s / "usr/local", fs::perms(0757));
         }},
        {"a folder with an ACL", [acl](const fs::path& s, const fs::path&) { acl(s / "usr/libexec/kestrova"); }},
        {"a tool with an ACL", [acl](const fs::path&, const fs::path& t) { acl(t); }},
        {"a folder owned by another user",
         [](const fs::path& s, const fs::path&) { ASSERT_EQ(::chown((s / "usr").c_str(), 65534, 65534), 0); }},
        {"a tool owned by another user",
         [](const fs::path&, const fs::path& t) { ASSERT_EQ(::chown(t.c_str(), 65534, 65534), 0); }},
        {"a linked folder on the way to the tool",
         [](const fs::path& s, const fs::path&) {
             fs::rename(s / "usr/libexec", s / "libexec-real");
             fs::create_symlink(s / "libexec-real", s / "usr/libexec");
         }},
        {"a linked link folder",
         [](const fs::path& s, const fs::path&) {
             fs::create_directories(s / "elsewhere");
             fs::permissions(s / "elsewhere", fs::perms(0755));
             fs::create_directories(s / "usr/local");
             fs::create_symlink(s / "elsewhere", s / "usr/local/bin");
         }},
        {"someone else's link at the link path",
         [](const fs::path& s, const fs::path&) {
             fs::create_directories(s / "usr/local/bin");
             fs::create_symlink("/usr/bin/true", s / "usr/local/bin/kestrova");
         }},
        {"a file at the link path",
         [](const fs::path& s, const fs::path&) {
             fs::create_directories(s / "usr/local/bin");
             writeFile(s / "usr/local/bin/kestrova", "mine");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh tree, and installer is reassigned below because runScript uses
        // the member.
        InstallerFixture fresh;
        const fs::path s = fresh.dir / "it's here";
        const fs::path t = s / "usr/libexec/kestrova/kestrova";
        fs::create_directories(t.parent_path());
        for (fs::path p = t.parent_path(); p != fresh.dir.path(); p = p.parent_path())
            fs::permissions(p, fs::perms(0755));
        writeScript(t, "");
        // usr/local exists with mode 0755 in every case, so the case's setUp is the only
        // difference.
        fs::create_directories(s / "usr/local");
        fs::permissions(s / "usr/local", fs::perms(0755));
        c.setUp(s, t);
        installer = systemInstaller(fresh, s);
        // The link text and whether a regular file is there are recorded so the refusal can be
        // shown to leave the link path unchanged.
        const auto before = linkText(installer.systemLinkPath);
        const bool fileBefore = fs::is_regular_file(fs::symlink_status(installer.systemLinkPath));

        const auto [status, errors] = runScript();
        EXPECT_EQ(status, 1);
        // Only the fail sentence reaches stderr.
        EXPECT_EQ(errors, kUnsafeSentence);
        EXPECT_EQ(linkText(installer.systemLinkPath), before);
        EXPECT_EQ(fs::is_regular_file(fs::symlink_status(installer.systemLinkPath)), fileBefore);
        // For the linked link folder, no link may appear through that link in the folder it points
        // to.
        EXPECT_FALSE(fs::exists(s / "elsewhere/kestrova"));
    }
}

TEST_F(RootScript, InstallForAllUsersRunsItThroughThePrompt)
{
    // A prompt that grants at once: it runs what it was given.
    fs::create_directories(f.dir / "bin");
    const AdministratorRun granted = fakePkexec(f.dir / "bin", "exec \"$@\"\n");
    ASSERT_TRUE(installer.installForAllUsers(granted).has_value());
    EXPECT_EQ(linkText(installer.systemLinkPath), tool.string());

    // Made unsafe after the app's own checks: the script's refusal reaches the caller.
    fs::remove(installer.systemLinkPath);
    // Once the link is gone, the link's folder is made group-writable; the app still starts the
    // prompt, and the script refuses.
    fs::permissions(system / "usr/local/bin", fs::perms(0775));
    const CLIResult refused = installer.installForAllUsers(granted);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(std::get<InstallError>(refused.error()), InstallError::adminFailed(1, kUnsafeSentence));
    // The refusal keeps the script's exit code, giving log code "admin-failed-1".
    EXPECT_EQ(logCode(refused.error()), "admin-failed-1");
    // The refused run leaves nothing at the link path, not even a dangling link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(installer.systemLinkPath)));
}

} // namespace
} // namespace kestrova::app
