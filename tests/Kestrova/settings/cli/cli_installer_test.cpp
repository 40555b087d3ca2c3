// The per-user link and the profile's PATH block in a private home: what each state of
// ~/.local/bin/kestrova reads as and what install and uninstall do with it, the profile cases,
// and the texts and log codes of every failure.
#include "Kestrova/settings/cli/cli_installer.h"
#include "Kestrova/settings/cli/cli_installer_texts.h"

#include "tests/Kestrova/settings/cli/cli_installer_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;
using test_support::InstallerFixture;
using Kind = CLILinkStatus::Kind;

// Returns the text stored in the link, not what it resolves to; gives nullopt when nothing is
// there or the item is not a symlink.
std::optional<std::string> installerLinkText(const fs::path& path)
{
    std::error_code error;
    const fs::path text = fs::read_symlink(path, error);
    return error ? std::nullopt : std::optional(text.string());
}

// Gives the InstallError only when the result failed with that alternative; success and
// CLIFileError both give nullopt, so a success compares as "no refusal".
std::optional<InstallError> installError(const CLIResult& result)
{
    if (result || !std::holds_alternative<InstallError>(result.error()))
        return std::nullopt;
    return std::get<InstallError>(result.error());
}

// Each state is set up twice in fresh fixtures, once for uninstall and once for install, so
// neither action sees the other's effects.
TEST(CLIInstaller, EachStateOfTheLinkAndWhatInstallAndUninstallDoWithIt)
{
    // What uninstall leaves at the link path: nothing at all, or the item that was there,
    // untouched.
    enum class Left { link, nothing, sameItem };
    struct Case {
        const char* name;
        std::function<void(const InstallerFixture&)> setUp;
        CLILinkStatus status; // destination "@" stands for the link's own text
        std::optional<InstallError::Kind> uninstallRefusal;
        Left afterUninstall;
        std::optional<InstallError::Kind> installRefusal;
    };
    // Returns a setUp that makes ~/.local/bin and a symlink there with the given text.
    const auto makeLink = [](const std::string& text) {
        return [text](const InstallerFixture& f) {
            fs::create_directories(f.link().parent_path());
            fs::create_symlink(text, f.link());
        };
    };
    // A link whose text ends in the tool's suffix is removed by uninstall even when it dangles or
    // points at another copy; someone else's link, a folder and a file stay. Only a folder or a
    // file refuses install; any link is replaced.
    const Case cases[] = {
        {"nothing, no ~/.local either", [](const InstallerFixture&) {}, CLILinkStatus::notInstalled(), std::nullopt,
         Left::nothing, std::nullopt},
        {"absolute link to the tool", [makeLink](const InstallerFixture& f) { makeLink(f.tool.string())(f); },
         CLILinkStatus::installed(), std::nullopt, Left::nothing, std::nullopt},
        {"relative link to the tool", makeLink("../../../app/libexec/kestrova/kestrova"), CLILinkStatus::installed(),
         std::nullopt, Left::nothing, std::nullopt},
        {"link to a link to the tool",
         [](const InstallerFixture& f) {
             fs::create_symlink(f.tool, f.dir / "middle");
             fs::create_directories(f.link().parent_path());
             fs::create_symlink(f.dir / "middle", f.link());
         },
         CLILinkStatus::installed(), std::nullopt, Left::nothing, std::nullopt},
        {"dangling link into an old copy", makeLink("/Old/opt/libexec/kestrova/kestrova"),
         CLILinkStatus::stale("/Old/opt/libexec/kestrova/kestrova"), std::nullopt, Left::nothing, std::nullopt},
        {"link into another, existing copy",
         [](const InstallerFixture& f) {
             fs::create_directories(f.dir / "other/libexec/kestrova");
             test_support::writeScript(f.dir / "other/libexec/kestrova/kestrova", "");
             fs::create_directories(f.link().parent_path());
             fs::create_symlink(f.dir / "other/libexec/kestrova/kestrova", f.link());
         },
         CLILinkStatus::stale("@"), std::nullopt, Left::nothing, std::nullopt},
        {"someone else's link", makeLink("/usr/local/other/tool"), CLILinkStatus::stale("/usr/local/other/tool"),
         InstallError::Kind::notOurSymlink, Left::sameItem, std::nullopt},
        {"a folder",
         [](const InstallerFixture& f) {
             fs::create_directories(f.link());
             writeFile(f.link() / "inside", "kept");
         },
         CLILinkStatus::blocked(), InstallError::Kind::occupiedByFile, Left::sameItem, InstallError::Kind::occupiedByFile},
        {"a regular file",
         [](const InstallerFixture& f) {
             fs::create_directories(f.link().parent_path());
             writeFile(f.link(), "#!/bin/sh\n");
         },
         CLILinkStatus::blocked(), InstallError::Kind::occupiedByFile, Left::sameItem, InstallError::Kind::occupiedByFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool uninstallFirst : {true, false}) {
            InstallerFixture f;
            c.setUp(f);
            const CLIInstaller installer = f.installer();
            CLILinkStatus expected = c.status;
            // "@" becomes this case's link text, which holds the fixture's own temporary path.
            if (expected.destination == "@")
                expected.destination = installerLinkText(f.link()).value_or("");
            EXPECT_EQ(installer.status(), expected);
            const auto before = installerLinkText(f.link());
            // Recorded so the folder case can be shown to survive a refused action.
            const bool folderBefore = fs::is_directory(fs::symlink_status(f.link()));

            if (uninstallFirst) {
                const CLIResult removed = installer.uninstall();
                // transform reduces the error to its kind, so success and each refusal compare as
                // optional kinds.
                EXPECT_EQ(installError(removed).transform([](const InstallError& e) { return e.kind; }), c.uninstallRefusal);
                EXPECT_EQ(removed.has_value(), !c.uninstallRefusal);
                if (c.afterUninstall == Left::nothing) {
                    EXPECT_FALSE(fs::exists(fs::symlink_status(f.link())));
                } else {
                    EXPECT_EQ(installerLinkText(f.link()), before);
                    EXPECT_EQ(fs::is_directory(fs::symlink_status(f.link())), folderBefore);
                }
                if (c.uninstallRefusal == InstallError::Kind::notOurSymlink) {
                    EXPECT_EQ(errorDescription(removed.error()),
                              "The symlink points to /usr/local/other/tool, which is not a Kestrova CLI \u2014 it was "
                              "left untouched.");
                }
                if (c.uninstallRefusal == InstallError::Kind::occupiedByFile) {
                    // For occupiedByFile the error's text is the link path.
                    EXPECT_EQ(std::get<InstallError>(removed.error()).text, f.link().string());
                }
                // The install half is skipped here; install runs in the other pass on a fresh
                // fixture.
                continue;
            }
            const CLIResult installed = installer.install();
            EXPECT_EQ(installError(installed).transform([](const InstallError& e) { return e.kind; }), c.installRefusal);
            if (c.installRefusal) {
                EXPECT_EQ(std::get<InstallError>(installed.error()).text, f.link().string());
                EXPECT_EQ(fs::is_directory(fs::symlink_status(f.link())), folderBefore);
                EXPECT_EQ(installer.status(), c.status);
            } else {
                EXPECT_TRUE(installed.has_value());
                EXPECT_EQ(installer.status(), CLILinkStatus::installed());
                // A link that was not yet right is rewritten to the canonical tool path; one
                // already right (absolute, relative or chained) is kept as it was.
                if (c.status.kind != Kind::installed) {
                    EXPECT_EQ(installerLinkText(f.link()), fs::canonical(f.tool).string());
                } else {
                    EXPECT_EQ(installerLinkText(f.link()), before); // left as it was
                }
            }
        }
    }
}

TEST(CLIInstaller, InstallMakesTheFolderChainAndLinksTheResolvedToolOnce)
{
    InstallerFixture f;
    // The app is reached through a linked folder: the link must name the real place.
    fs::create_symlink(f.root, f.dir / "via");
    const CLIInstaller installer = CLIInstaller::forAccount(f.dir / "via", f.home, "/bin/bash");
    ASSERT_FALSE(fs::exists(f.home / ".local"));
    ASSERT_TRUE(installer.install().has_value());
    // The link holds the canonical path, not the via path it was reached through.
    EXPECT_EQ(installerLinkText(f.link()), fs::canonical(f.tool).string());

    struct stat first {};
    ASSERT_EQ(::lstat(f.link().c_str(), &first), 0);
    // A second install changes nothing on disk: same link, same modification time.
    ASSERT_TRUE(installer.install().has_value());
    struct stat second {};
    ASSERT_EQ(::lstat(f.link().c_str(), &second), 0);
    // Same inode and modification time: the second install neither removed nor re-made the link.
    EXPECT_EQ(first.st_ino, second.st_ino);
    EXPECT_EQ(first.st_mtim.tv_sec, second.st_mtim.tv_sec);
    EXPECT_EQ(first.st_mtim.tv_nsec, second.st_mtim.tv_nsec);

    // Uninstall leaves the folder and the profile.
    ASSERT_TRUE(installer.configureShellPath().has_value());
    ASSERT_TRUE(installer.uninstall().has_value());
    // Uninstall removes only the link; ~/.local/bin and the profile block stay.
    EXPECT_TRUE(fs::is_directory(f.home / ".local/bin"));
    EXPECT_TRUE(installer.isShellPathConfigured());
    EXPECT_EQ(installer.status(), CLILinkStatus::notInstalled());
}

TEST(CLIInstaller, AMissingToolStopsInstallBeforeAnythingIsTouched)
{
    InstallerFixture f;
    fs::remove(f.tool);
    const CLIInstaller installer = f.installer();
    const CLIResult result = installer.install();
    // The expected path is built from the canonical root even though the tool itself is missing.
    ASSERT_EQ(installError(result), InstallError::sourceMissing(fs::canonical(f.root).string() + "/libexec/kestrova/kestrova"));
    // Nothing was made in the home: the source check comes before the folder chain.
    EXPECT_FALSE(fs::exists(f.home / ".local"));
    // installForAllUsers with a default AdministratorRun stops with the same error before any
    // prompt.
    EXPECT_EQ(installer.installForAllUsers().error(), result.error());
}

TEST(CLIInstaller, FileSystemFailuresPassThroughWithTheirPath)
{
    InstallerFixture f;
    // ~/.local is a file: the folder chain cannot be made.
    writeFile(f.home / ".local", "");
    const CLIResult result = f.installer().install();
    ASSERT_FALSE(result.has_value());
    ASSERT_TRUE(std::holds_alternative<CLIFileError>(result.error()));
    // The failure keeps the path that could not be made and its errno; the log code is "error-"
    // plus the errno, and the description is "<path>: <system message>".
    EXPECT_EQ(std::get<CLIFileError>(result.error()), (CLIFileError{(f.home / ".local/bin").string(), ENOTDIR}));
    EXPECT_EQ(logCode(result.error()), "error-" + std::to_string(ENOTDIR));
    EXPECT_EQ(errorDescription(result.error()), (f.home / ".local/bin").string() + ": Not a directory");
}

TEST(CLIInstaller, OwnLinkTargetIsASuffixOfTheText)
{
    const CLIInstaller installer = CLIInstaller::forAccount("/opt/k", "/home/u", "/bin/bash");
    // Any text ending in "/libexec/kestrova/kestrova" counts, whatever comes before it and
    // whatever the account root is; the suffix is case-sensitive and must end the text.
    EXPECT_TRUE(installer.isOwnLinkTarget("/usr/libexec/kestrova/kestrova"));
    EXPECT_TRUE(installer.isOwnLinkTarget("../../x/libexec/kestrova/kestrova"));
    EXPECT_FALSE(installer.isOwnLinkTarget("/usr/libexec/kestrova/kestrova-action"));
    EXPECT_FALSE(installer.isOwnLinkTarget("/usr/libexec/Kestrova/kestrova"));
    EXPECT_FALSE(installer.isOwnLinkTarget("unreadable"));
}

// The marker comment and the export line that configureShellPath appends.
const std::string kBlock = "# Added by Kestrova CLI installer\nexport PATH=\"$HOME/.local/bin:$PATH\"\n";

TEST(ShellPath, TheBlockIsAppendedOnceAfterWhatIsThere)
{
    struct Case {
        const char* name;
        std::optional<std::string> before; // nullopt: no profile
        std::string after;
        bool configuredBefore;
    };
    // Either the export line or the marker text on its own counts as configured, and then nothing
    // is appended.
    const Case cases[] = {
        {"no profile", std::nullopt, kBlock, false},
        {"empty profile", "", kBlock, false},
        {"no final line feed", "umask 022", "umask 022\n" + kBlock, false},
        {"final line feed", "umask 022\n", "umask 022\n" + kBlock, false},
        {"export line only", "export PATH=\"$HOME/.local/bin:$PATH\"\n", "export PATH=\"$HOME/.local/bin:$PATH\"\n", true},
        {"marker line only", "x=1 # Added by Kestrova CLI installer", "x=1 # Added by Kestrova CLI installer", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallerFixture f;
        // For /bin/sh the profile is ~/.profile.
        const CLIInstaller installer = f.installer("/bin/sh");
        ASSERT_EQ(installer.shellProfileURL, f.home / ".profile");
        if (c.before)
            writeFile(installer.shellProfileURL, *c.before);
        EXPECT_EQ(installer.isShellPathConfigured(), c.configuredBefore);
        ASSERT_TRUE(installer.configureShellPath().has_value());
        // The second call finds the block and changes nothing, so the file holds exactly one
        // block.
        ASSERT_TRUE(installer.configureShellPath().has_value());
        EXPECT_EQ(readFile(installer.shellProfileURL), c.after);
        EXPECT_TRUE(installer.isShellPathConfigured());
    }
}

TEST(ShellPath, AProfileThatIsNotUtf8IsLeftUntouched)
{
    InstallerFixture f;
    const CLIInstaller installer = f.installer("/usr/bin/zsh");
    // The profile's bytes are not valid UTF-8.
    const std::string bytes = "export LANG=fr\xE9\n";
    writeFile(installer.shellProfileURL, bytes);
    struct stat before {};
    ASSERT_EQ(::stat(installer.shellProfileURL.c_str(), &before), 0);

    EXPECT_FALSE(installer.isShellPathConfigured());
    const CLIResult result = installer.configureShellPath();
    ASSERT_FALSE(result.has_value());
    // configureShellPath fails with EILSEQ and the profile's path; the content and modification
    // time stay the same, so the file was not rewritten.
    EXPECT_EQ(std::get<CLIFileError>(result.error()), (CLIFileError{installer.shellProfileURL.string(), EILSEQ}));
    EXPECT_EQ(readFile(installer.shellProfileURL), bytes);
    struct stat after {};
    ASSERT_EQ(::stat(installer.shellProfileURL.c_str(), &after), 0);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

// The block is appended through the link into its target, and the profile stays a symlink.
TEST(ShellPath, ALinkedProfileIsAppendedThroughTheLink)
{
    InstallerFixture f;
    writeFile(f.dir / "dotfiles-profile", "umask 022\n");
    fs::create_symlink(f.dir / "dotfiles-profile", f.home / ".profile");
    const CLIInstaller installer = f.installer("/bin/dash");
    ASSERT_TRUE(installer.configureShellPath().has_value());
    EXPECT_TRUE(fs::is_symlink(f.home / ".profile"));
    EXPECT_EQ(readFile(f.dir / "dotfiles-profile"), "umask 022\n" + kBlock);
}

TEST(ShellPath, TheProfileIsTheOneTheLoginShellReads)
{
    struct Case {
        const char* shell;
        std::vector<std::string> present;
        const char* profile;
    };
    // zsh gets .zprofile even when .profile exists; bash takes the first existing of
    // .bash_profile, .bash_login, then .profile; sh, fish and an empty shell get .profile even
    // when .bash_profile exists.
    const Case cases[] = {
        {"/usr/bin/zsh", {".profile"}, ".zprofile"},
        {"/bin/bash", {}, ".profile"},
        {"/bin/bash", {".bash_profile", ".profile"}, ".bash_profile"},
        {"/bin/bash", {".bash_login", ".profile"}, ".bash_login"},
        {"/bin/bash", {".bash_profile", ".bash_login"}, ".bash_profile"},
        {"/bin/sh", {".bash_profile"}, ".profile"},
        {"/usr/bin/fish", {}, ".profile"},
        {"", {}, ".profile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.shell) + " → " + c.profile);
        test::TempDir home;
        for (const auto& name : c.present)
            writeFile(home / name, "");
        EXPECT_EQ(shellProfileFor(home.path(), c.shell), home / c.profile);
    }
}

// Each failure's user sentence and log code; adminFailed's description is its own text, and its
// code follows "admin-failed-", so -128 gives a double hyphen.
TEST(CLIInstallErrors, SentencesAndLogCodes)
{
    struct Case {
        CLIFailure failure;
        std::string description;
        std::string logCode;
    };
    const Case cases[] = {
        {InstallError::sourceMissing("/opt/k/libexec/kestrova/kestrova"),
         "The bundled CLI was not found at /opt/k/libexec/kestrova/kestrova. Install Kestrova to /usr (the system "
         "package) and run it from there.",
         "source-missing"},
        {InstallError::occupiedByFile("/home/u/.local/bin/kestrova"),
         "A file already exists at /home/u/.local/bin/kestrova. Kestrova won't replace it \u2014 move it aside first.",
         "occupied-by-file"},
        {InstallError::notOurSymlink("unreadable"),
         "The symlink points to unreadable, which is not a Kestrova CLI \u2014 it was left untouched.", "not-our-symlink"},
        {InstallError::adminFailed(-128, "Authorization was cancelled."), "Authorization was cancelled.",
         "admin-failed--128"},
        {InstallError::adminFailed(1, "went wrong"), "went wrong", "admin-failed-1"},
        {InstallError::unsafeSystemSource(),
         "Install for all users requires an administrator-managed copy of Kestrova in /usr (the system package). Use "
         "Install for this account instead.",
         "unsafe-system-source"},
        {CLIFileError{"/home/u/.profile", EACCES}, "/home/u/.profile: Permission denied", "error-13"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logCode);
        EXPECT_EQ(errorDescription(c.failure), c.description);
        EXPECT_EQ(logCode(c.failure), c.logCode);
    }
}

} // namespace
} // namespace kestrova::app
