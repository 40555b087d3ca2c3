// The file managers' descriptors in a temporary home: Nautilus scripts, Dolphin service menus,
// Nemo actions, which host is primary, and the script handing paths to the helper.
#include "tests/Kestrova/finder/core/finder_test_support.h"

#include "Kestrova/finder/core/bundled_actions.h"
#include "Kestrova/finder/core/file_manager_hosts.h"
#include "Kestrova/finder/core/tool_runner.h"
#include "intake_handoff/install_root.h"

#include "tests/support/fake_tool.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kestrova::test {
namespace {

using app::FileManagerHost;
using app::FinderActiveState;

// Uses lstat, so a link reports its own mode instead of its target's; a missing path gives 0,
// which matches no real mode.
mode_t modeOf(const std::filesystem::path& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// A temporary home with an install tree whose folder name needs quoting, and a search path
// holding only the programs a test puts there.
struct HostsFixture {
    // The temporary directory owns the whole fake home, the search path folder and the install
    // tree.
    TempDir dir;
    std::filesystem::path root;
    app::HostEnvironment environment;

    // The desktop's own file manager is installed unless `ownInstalled` is false.
    explicit HostsFixture(std::string desktop, bool ownInstalled = true)
    {
        // The install tree's folder name holds an apostrophe and a dollar sign, so any script that
        // embeds this path has to quote it.
        root = makeRoot(dir / "it's $root", {{"a", "Action A"}, {"b", "Action B"}});
        environment.dataHome = dir / "home/.local/share";
        environment.configHome = dir / "home/.config";
        environment.currentDesktop = std::move(desktop);
        // The search path is only dir/bin, so a host counts as installed only if a test wrote a
        // program there.
        environment.searchPath = {dir / "bin"};
        std::filesystem::create_directories(dir / "bin");
        std::filesystem::create_directories(environment.configHome);
        std::filesystem::create_directories(root / "libexec/kestrova");
        // With ownInstalled false the desktop's own file manager is not stubbed, so a case builds
        // exactly the programs it lists.
        if (!ownInstalled)
            return;
        // Matching is by substring, so "ubuntu:GNOME" installs the nautilus stub; each stub simply
        // exits 0.
        for (const auto& [name, program] : {std::pair{"GNOME", "nautilus"}, {"X-Cinnamon", "nemo"}, {"KDE", "dolphin"}}) {
            if (environment.currentDesktop.find(name) != std::string::npos)
                writeScript(dir / "bin" / program, "exit 0\n");
        }
    }
    // The real process runner by default; a test passes one with a short timeout.
    app::FileManagerHosts hosts(app::ToolRunner tools = app::processToolRunner())
    {
        return app::FileManagerHosts(environment, root, std::move(tools));
    }
    app::DiscoveredAction action(const std::string& shortName)
    {
        // Gives a default DiscoveredAction when no action has that short name.
        for (auto& a : app::discoverBundledActions(root)) {
            if (a.id == actionID(shortName))
                return a;
        }
        return {};
    }
    std::string key(const std::string& shortName) { return app::grantKey(actionID(shortName)); }
    // A program on the search path that records its arguments, one per line, and prints `output`.
    void program(const std::string& name, const std::string& output = "")
    {
        // The script appends each argument on its own line to name.args, then prints output inside
        // double quotes, so the shell applies its quoting rules to it.
        writeScript(dir / "bin" / name, "printf '%s\\n' \"$@\" >> '" + (dir / (name + ".args")).string()
                                            + "'\nprintf '%s\\n' \"" + output + "\"\n");
    }
};

TEST(FileManagerHosts, PrimaryHostFollowsTheDesktopElseTheFirstInstalled)
{
    struct Case {
        const char* desktop;
        std::vector<std::string> programs;
        std::optional<FileManagerHost> primary;
        std::vector<FileManagerHost> installed;
    };
    // The desktop's own host wins when installed, otherwise the first installed in the order
    // nautilus, nemo, dolphin: XFCE with dolphin and nemo gives nemo, and KDE with only nemo gives
    // nemo.
    const Case cases[] = {
        {"GNOME", {"nautilus"}, FileManagerHost::nautilus, {FileManagerHost::nautilus}},
        {"ubuntu:GNOME", {"dolphin", "nautilus"}, FileManagerHost::nautilus, {FileManagerHost::nautilus, FileManagerHost::dolphin}},
        {"X-Cinnamon", {"nautilus", "nemo"}, FileManagerHost::nemo, {FileManagerHost::nautilus, FileManagerHost::nemo}},
        {"KDE", {"dolphin"}, FileManagerHost::dolphin, {FileManagerHost::dolphin}},
        {"XFCE", {"dolphin", "nemo"}, FileManagerHost::nemo, {FileManagerHost::nemo, FileManagerHost::dolphin}},
        {"", {}, std::nullopt, {}},
        // A desktop naming a file manager that is not there has none of its own.
        {"GNOME", {}, std::nullopt, {}},
        {"KDE", {"nemo"}, FileManagerHost::nemo, {FileManagerHost::nemo}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktop);
        // ownInstalled is false, so only the programs listed in each case exist on the search
        // path.
        HostsFixture f(c.desktop, false);
        for (const auto& p : c.programs)
            f.program(p);
        EXPECT_EQ(app::primaryHost(f.environment), c.primary);
        EXPECT_EQ(app::installedHosts(f.environment), c.installed);
    }
}

TEST(FileManagerHosts, NautilusScriptsAreExecutableWhenOnAndKeptButInertWhenOff)
{
    HostsFixture f("GNOME");
    auto hosts = f.hosts();
    const auto folder = f.environment.dataHome / "nautilus/scripts/Kestrova";
    std::filesystem::create_directories(folder);
    writeFile(folder / "Someone else's script", "#!/bin/sh\n");

    // An action turned on gets an executable script (0700); one turned off that never existed is
    // not created, so reading back lists only action a.
    EXPECT_TRUE(hosts.write({{f.key("a"), true}, {f.key("b"), false}}));
    EXPECT_EQ(modeOf(folder / "Action A"), 0700u);
    EXPECT_FALSE(std::filesystem::exists(folder / "Action B")); // off and never there: not created
    EXPECT_EQ(hosts.read(), (std::map<std::string, bool>{{f.key("a"), true}}));

    // Turning a off keeps the script but drops its execute bits (0600), so the host no longer runs
    // it while the file stays.
    EXPECT_TRUE(hosts.write({{f.key("a"), false}}));
    EXPECT_EQ(modeOf(folder / "Action A"), 0600u);
    EXPECT_EQ(hosts.state(FileManagerHost::nautilus, f.action("a")), FinderActiveState::disabled);
    EXPECT_EQ(hosts.readBack(), (std::map<std::string, bool>{{f.key("a"), false}}));
    // The foreign script in the same folder is left byte for byte, and no other files appear
    // beside it.
    EXPECT_EQ(readFile(folder / "Someone else's script"), "#!/bin/sh\n");
    EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"Action A", "Someone else's script"}));

    // An unknown key cannot be written, the others still are.
    EXPECT_FALSE(hosts.write({{"APPEXTENSION-com.example.other", true}, {f.key("b"), true}}));
    EXPECT_EQ(modeOf(folder / "Action B"), 0700u);
}

TEST(FileManagerHosts, NautilusScriptHandsTheSelectedPathToTheHelperUnchanged)
{
    HostsFixture f("GNOME");
    const auto record = f.dir / "argv";
    // The helper is replaced by a script that writes each argument on its own line, recording
    // exactly what the Nautilus script passes on.
    writeScript(handoff::actionHelperPath(f.root),
                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + "'\n");
    auto hosts = f.hosts();
    ASSERT_TRUE(hosts.write({{f.key("a"), true}}));
    const auto script = f.environment.dataHome / "nautilus/scripts/Kestrova/Action A";
    // A selected path that starts with a dash and holds both kinds of quote.
    const std::string selected = "-x 'q\".mp4";
    auto run = app::processToolRunner()(script, {selected, "$(touch pwned)"});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exitCode, 0);
    // The script passes --action-id and the id, then "--" so the helper cannot read "-x ..." as an
    // option, then each path unchanged.
    EXPECT_EQ(readFile(record), "--action-id\n" + actionID("a") + "\n--\n" + selected + "\n$(touch pwned)\n");
    // The "$(touch pwned)" argument reaches the helper as literal text, and no file is created, so
    // it was never expanded by a shell.
    EXPECT_FALSE(std::filesystem::exists(f.dir / "pwned"));
}

TEST(FileManagerHosts, DolphinServiceMenusValidateAndHonourTheShowSwitch)
{
    HostsFixture f("KDE");
    auto hosts = f.hosts();
    const auto rc = f.environment.configHome / "kservicemenurc";
    // The user's rc has other keys in [Show] and sections on both sides, all of which must survive
    // writes.
    const std::string userRc = "[General]\nfoo=1\n\n[Show]\nsomeoneElse=false\ncompress=true\n\n[Other]\nx=y\n";
    writeFile(rc, userRc);

    ASSERT_TRUE(hosts.write({{f.key("a"), true}}));
    const auto desktop = f.environment.dataHome / "kio/servicemenus/kestrova-a.desktop";
    EXPECT_EQ(modeOf(desktop), 0700u);
    EXPECT_EQ(readFile(rc), userRc); // on, and [Show] never said otherwise: untouched
    // The generated service menu has to pass the system's desktop-file-validate.
    auto validate = app::processToolRunner()("/usr/bin/desktop-file-validate", {desktop.string()});
    ASSERT_TRUE(validate);
    EXPECT_EQ(validate->exitCode, 0) << validate->output;
    // The Exec line ends with "-- %F", so selected files come after the option terminator.
    EXPECT_NE(readFile(desktop).find("-- %F"), std::string::npos);
    EXPECT_EQ(hosts.state(FileManagerHost::dolphin, f.action("a")), FinderActiveState::active);

    // The user turns it off in Dolphin's settings.
    writeFile(rc, "[General]\nfoo=1\n\n[Show]\nsomeoneElse=false\nkestrova-a=false\ncompress=true\n\n[Other]\nx=y\n");
    // read reports what the user set in [Show], not what was last written.
    EXPECT_EQ(hosts.read(), (std::map<std::string, bool>{{f.key("a"), false}}));

    ASSERT_TRUE(hosts.write({{f.key("a"), true}}));
    // Turning a back on rewrites only its own line in place, keeping the other keys and sections
    // in their order.
    EXPECT_EQ(readFile(rc), "[General]\nfoo=1\n\n[Show]\nsomeoneElse=false\nkestrova-a=true\ncompress=true\n\n[Other]\nx=y\n");
    ASSERT_TRUE(hosts.write({{f.key("a"), false}}));
    EXPECT_EQ(readFile(rc), "[General]\nfoo=1\n\n[Show]\nsomeoneElse=false\nkestrova-a=false\ncompress=true\n\n[Other]\nx=y\n");
    EXPECT_EQ(hosts.state(FileManagerHost::dolphin, f.action("a")), FinderActiveState::disabled);

    // No [Show] section yet: one is added after the rest.
    writeFile(rc, "[General]\nfoo=1\n");
    ASSERT_TRUE(hosts.write({{f.key("a"), false}}));
    // The new [Show] section is appended after a blank line, below the existing section.
    EXPECT_EQ(readFile(rc), "[General]\nfoo=1\n\n[Show]\nkestrova-a=false\n");
}

TEST(FileManagerHosts, NemoActionsHonourActiveAndTheDisabledList)
{
    HostsFixture f("X-Cinnamon");
    // The gsettings stub reports a disabled-actions list holding kestrova-b and another entry
    // whose name carries an escaped apostrophe.
    f.program("gsettings", "['kestrova-b.nemo_action', 'other\\\\'s.nemo_action']");
    auto hosts = f.hosts();
    const auto folder = f.environment.dataHome / "nemo/actions";

    ASSERT_TRUE(hosts.write({{f.key("a"), true}}));
    const auto text = readFile(folder / "kestrova-a.nemo_action");
    EXPECT_NE(text.find("Active=true\n"), std::string::npos);
    EXPECT_NE(text.find("-- %F\n"), std::string::npos);
    EXPECT_EQ(hosts.state(FileManagerHost::nemo, f.action("a")), FinderActiveState::active);

    std::string off = text;
    // Eleven characters is the length of "Active=true", which is swapped for "Active=false".
    off.replace(off.find("Active=true"), 11, "Active=false");
    writeFile(folder / "kestrova-a.nemo_action", off);
    EXPECT_EQ(hosts.state(FileManagerHost::nemo, f.action("a")), FinderActiveState::disabled);

    // Listed in Nemo's disabled actions: off even though the file says Active=true.
    ASSERT_TRUE(hosts.write({{f.key("b"), true}}));
    // Turning b on sets the list again without kestrova-b, and the other entry is written back
    // with its escaped apostrophe as it was read.
    const auto calls = readFile(f.dir / "gsettings.args");
    EXPECT_TRUE(calls.ends_with("set\norg.nemo.plugins\ndisabled-actions\n['other\\'s.nemo_action']\n")) << calls;
}

TEST(FileManagerHosts, WritesGoToEveryInstalledHostAndNoHostMeansFailure)
{
    HostsFixture f("GNOME");
    // Dolphin is installed alongside the desktop's Nautilus, so one write has to produce both
    // descriptors.
    f.program("dolphin");
    auto hosts = f.hosts();
    ASSERT_TRUE(hosts.write({{f.key("a"), true}}));
    EXPECT_TRUE(std::filesystem::exists(f.environment.dataHome / "nautilus/scripts/Kestrova/Action A"));
    EXPECT_TRUE(std::filesystem::exists(f.environment.dataHome / "kio/servicemenus/kestrova-a.desktop"));

    // An empty desktop name with no programs means no host: write fails, read is empty and
    // quitPrimary fails.
    HostsFixture none("");
    auto nothing = none.hosts();
    EXPECT_FALSE(nothing.write({{none.key("a"), true}}));
    EXPECT_TRUE(nothing.read().empty());
    EXPECT_FALSE(nothing.quitPrimary());
}

TEST(FileManagerHosts, QuitPrimaryRunsTheHostsQuitAndATimeoutIsAFailure)
{
    HostsFixture f("GNOME");
    f.program("nautilus");
    auto hosts = f.hosts();
    // quitPrimary runs the primary host with --quit, which the stub records as its only argument.
    EXPECT_TRUE(hosts.quitPrimary());
    EXPECT_EQ(readFile(f.dir / "nautilus.args"), "--quit\n");

    // The hanging tool with a short-timeout runner makes quitPrimary report failure instead of
    // waiting for the program.
    installFakeTool(f.dir / "bin/nautilus", FakeToolMode::hang);
    auto slow = f.hosts(app::processToolRunner(0.2));
    EXPECT_FALSE(slow.quitPrimary());
}

} // namespace
} // namespace kestrova::test
