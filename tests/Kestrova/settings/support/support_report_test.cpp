// The support report put together with stub tools in a temporary folder: its sections, their
// order, the bounded recent journal, the helper and run-path checks, and nothing private.
#include "Kestrova/settings/support/bundle_report_sections.h"
#include "Kestrova/settings/support/state_report_sections.h"
#include "Kestrova/settings/support/support_report.h"
#include "Kestrova/settings/support/report_text.h"

#include "Kestrova/queue/job_texts.h"
#include "Kestrova/queue/queue_log.h"
#include "Kestrova/queue/recent_engine_errors.h"
#include "kestrova_base/log/logger.h"

#include "tests/support/child_process_test.h"
#include "tests/support/fake_tool.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>


namespace kestrova::app {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using report_text::concat;

// Splits on '\n' so that a final newline adds no empty last element, while empty lines in the
// middle stay as "" entries. Example: "a\n\nb\n" gives {"a", "", "b"}, "a" gives {"a"} and ""
// gives {}. Comparing whole line vectors rather than raw text lets failures show which line
// differs.
std::vector<std::string> reportLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    // The loop stops once start reaches the end, so the text after a trailing '\n' is never read
    // as one more empty line.
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        // When no newline is left, end is npos and end - start is larger than the rest of the
        // text, so substr takes everything up to the end before the break below.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// Preferences as a test spells them.
class MapPreferences final : public presets::PreferenceSource {
public:
    // Keys missing from the map read as absent, so a test spells out only the preferences it cares
    // about.
    explicit MapPreferences(presets::PreferenceMap values = {}) : m_values(std::move(values)) {}
    std::optional<presets::PreferenceValue> value(std::string_view key) const override
    {
        const auto it = m_values.find(key);
        // Returns a copy of the stored value or nullopt, never a default, so the report sections
        // see an unset key exactly as a missing one.
        return it == m_values.end() ? std::nullopt : std::optional(it->second);
    }

private:
    presets::PreferenceMap m_values;
};

// A journal stub printing `count` short-iso entries.
std::string journalEntries(int count)
{
    // The stub prints `count` lines numbered 1..count, all with the same timestamp. With count 0,
    // `seq 1 0` prints nothing, so the journal stub runs but writes no output at all.
    return concat("for i in $(seq 1 ", count, "); do echo \"2026-12-13T05:00:00+0000 kestrova[7]: entry $i\"; done");
}

// Each test gets its own temporary folder and an environment whose tools point at files that do
// not exist, so every section takes its fallback unless the test stubs that tool.
class SupportReportTest : public test::ChildProcessTest {
protected:
    SupportReportTest()
    {
        // Outside any install layout: a development build.
        std::filesystem::create_directories(dir / "src");
        // The environment holds this pointer, so a test that replaces `preferences` must assign
        // environment.preferences again.
        environment.preferences = preferences;
        // A program under dir/src stands for a development build; tests that need the
        // installed-build branch overwrite this path.
        environment.executable = dir / "src" / "kestrova-app";
        test::writeScript(*environment.executable, "exit 0");
        environment.workingFolder = dir.path();
        environment.buildTree = dir / "build";
        // None of these three paths exist, so readelf, journalctl and dpkg-query all count as
        // unavailable by default.
        environment.readelf = dir / "no-readelf";
        environment.journalctl = dir / "no-journalctl";
        environment.dpkgQuery = dir / "no-dpkg-query";
        environment.operatingSystem = "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-test)";
        environment.machine = "x86_64";
        // A fixed clock makes the "Generated:" line predictable: 1700000000 seconds prints as
        // 2023-11-14T22:13:20Z.
        environment.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); };
    }

    // Writes an executable shell script named `name` into the test folder and returns its path,
    // ready to be set as one of the environment's tools.
    std::filesystem::path stub(const std::string& name, const std::string& body)
    {
        return test::writeScript(dir / name, body);
    }

    // Declared before the environment so the folder exists when the constructor body fills in
    // paths under it.
    test::TempDir dir;
    std::shared_ptr<MapPreferences> preferences = std::make_shared<MapPreferences>();
    SupportReportEnvironment environment;
};

// All cases rewrite the same stub path, so each run sees only the current body. The expected lines
// are the title and rule followed by the case's own lines.
TEST_F(SupportReportTest, RecentJournalKeepsTheLast200LinesAndSaysWhyWhenUnreadable)
{
    const std::string unavailable =
        "unavailable: the journal could not be read from this account (reading it requires the systemd-journal group)";
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> lines; // after the title and the rule
    };
    // With 250 entries and only the last 200 kept, entries 1..50 drop and 51..250 remain, so the
    // elided line counts 50.
    std::vector<std::string> last200;
    for (int i = 51; i <= 250; ++i)
        last200.push_back(concat("2026-12-13T05:00:00+0000 kestrova[7]: entry ", i));
    std::vector<std::string> all200;
    for (int i = 1; i <= 200; ++i)
        all200.push_back(concat("2026-12-13T05:00:00+0000 kestrova[7]: entry ", i));
    // The elision notice comes first, ahead of the kept lines; with exactly 200 entries no notice
    // appears at all.
    std::vector<std::string> elided{"\u2026 50 earlier line(s) elided"};
    elided.insert(elided.end(), last200.begin(), last200.end());
    const Case cases[] = {
        {"250 entries", journalEntries(250), elided},
        {"exactly 200", journalEntries(200), all200},
        {"no entries", "echo 'No journal files were found.'; echo '-- No entries --'",
         {"ran, but no Kestrova entries in the last 2h. If you have not reproduced the problem since then, do that "
          "and copy again."}},
        {"a hint, then an entry that runs over two lines",
         "echo 'Hint: You are currently not seeing messages from other users and the system.'\n"
         "echo \"      Users in groups 'adm', 'systemd-journal' can see all messages.\"\n"
         "echo '2026-12-13T05:00:00+0000 kestrova[7]: first'; echo '    second line'",
         {"2026-12-13T05:00:00+0000 kestrova[7]: first", "    second line"}},
        {"only a hint", "echo 'Hint: You are currently not seeing messages from other users and the system.'\n"
                        "echo \"      Users in groups 'adm', 'systemd-journal' can see all messages.\"",
         {unavailable + " \u2014 Hint: You are currently not seeing messages from other users and the system."}},
        {"permission denied", "echo 'No journal files were opened due to insufficient permissions.' >&2; exit 1",
         {unavailable + " \u2014 No journal files were opened due to insufficient permissions."}},
        {"silent failure", "exit 1", {unavailable}},
        {"invalid UTF-8", "printf '2026-12-13T05:00:00+0000 kestrova[7]: \\377\\n'", {unavailable}},
        {"over 4 MiB", "head -c 5000000 /dev/zero | tr '\\0' 2", {unavailable}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto journal = stub("journalctl", c.body);
        std::vector<std::string> expected{"Recent log (last 2h)", "----"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        // The same recentLogReportSection call serves every case; only the stub body changes its
        // output.
        EXPECT_EQ(reportLines(recentLogReportSection(journal, 15.0)), expected);
    }
    // A journal program that does not exist gives the bare unavailable line with no reason
    // appended.
    EXPECT_EQ(reportLines(recentLogReportSection(dir / "missing", 15.0)),
              (std::vector<std::string>{"Recent log (last 2h)", "----", unavailable}));
}

TEST_F(SupportReportTest, JournalIsAskedOnlyForKestrovaOverTheLastTwoHours)
{
    // The stub writes each of its arguments on its own line to "journalctl.args" beside itself,
    // then reports no entries, so the test can read back the exact command line.
    const auto journal = stub("journalctl", "printf '%s\\n' \"$@\" > \"$0.args\"; echo '-- No entries --'");
    (void)recentLogReportSection(journal, 15.0);
    // Checks both the arguments and their order.
    EXPECT_EQ(test::readFile(dir / "journalctl.args"),
              "--identifier=kestrova\n--since=-2h\n--output=short-iso\n--no-pager\n--no-hostname\n");
}

TEST_F(SupportReportTest, RunPathsIntoTheBuildTreeAreFlagged)
{
    // The build tree's path as text, used both inside the RUNPATH value and in the expected lines.
    const std::string tree = (dir / "build").string();
    environment.readelf = stub("readelf",
        concat("echo 'Dynamic section at offset 0x2d0 contains 30 entries:'\n"
               "echo '  Tag        Type                         Name/Value'\n"
               "echo ' 0x0000000000000001 (NEEDED)             Shared library: [libc.so.6]'\n"
               "echo ' 0x000000000000001d (RUNPATH)            Library runpath: [",
               tree, "/lib:$ORIGIN/../lib:/srv/x/CMakeFiles/y:/tmp/z:", tree, "-other]'"));
    // Only the RUNPATH line is expected in the output; the NEEDED line and the header lines leave
    // no trace.
    const auto lines = reportLines(runPathReportSection(environment));
    // Entries inside the build tree, a CMakeFiles folder and /tmp are flagged, and $ORIGIN is not.
    // "<tree>-other" only shares a text prefix with the tree and stays unflagged, so the check
    // works on whole path components.
    const std::vector<std::string> expected{
        "RUNPATH (developer-tools leakage check)",
        "----",
        "app main binary (kestrova-app):",
        "  " + tree + "/lib  <-- WARN: developer-tools path",
        "  $ORIGIN/../lib",
        "  /srv/x/CMakeFiles/y  <-- WARN: developer-tools path",
        "  /tmp/z  <-- WARN: developer-tools path",
        "  " + tree + "-other", // a sibling of the tree is not inside it
        "",
    };
    EXPECT_EQ(lines, expected);
}

// Three fallbacks in turn: no readelf, then a readelf that finds no dynamic section, then no
// executable at all.
TEST_F(SupportReportTest, RunPathSectionFallbacks)
{
    EXPECT_THAT(runPathReportSection(environment),
                HasSubstr("readelf unavailable (binutils not installed) \u2014 RUNPATH check skipped.\n"));
    environment.readelf = stub("readelf", "echo 'There is no dynamic section in this file.'");
    EXPECT_THAT(runPathReportSection(environment), HasSubstr("app main binary (kestrova-app):\n  No RUNPATH entries.\n"));
    // Clearing the optional executable leaves nothing to scan, which the section reports as a dev
    // build.
    environment.executable.reset();
    EXPECT_THAT(runPathReportSection(environment), HasSubstr("No scannable binaries (dev build).\n"));
}

class HelpersSectionTest : public SupportReportTest {
protected:
    // The three stub helpers cover the version cases. ffmpeg's version is its first line,
    // ffprobe's version follows a blank line so empty lines are skipped, and gifsicle prints
    // nothing and shows as "(unavailable)".
    HelpersSectionTest()
    {
        const auto helpers = dir / "libexec" / "kestrova";
        std::filesystem::create_directories(helpers);
        test::writeScript(helpers / "ffmpeg", "echo 'ffmpeg version 5.1.test'; echo 'built with gcc'");
        test::writeScript(helpers / "ffprobe", "echo; echo 'ffprobe version 5.1.test'");
        test::writeScript(helpers / "gifsicle", "exit 0");
        environment.helpersFolder = helpers;
    }

    // Dereferences the optional hash; the helper files exist, so it is set here.
    std::string hashOf(const char* name) { return *sha256HexOfFile(*environment.helpersFolder / name); }
};

// The ffmpeg row holds the right hash in upper case and still reads MISMATCH, so the comparison is
// exact. The ffprobe row with "short" is rejected, and the indented row after it supplies the
// matching hash.
TEST_F(HelpersSectionTest, DevelopmentBuildComparesWithTheManifestCaseSensitively)
{
    std::string upper = hashOf("ffmpeg");
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    std::filesystem::create_directories(dir / "Vendor");
    test::writeFile(dir / "Vendor" / "MANIFEST.md",
                    "| program | source |\n|---|---|\n"
                    "| ffmpeg | bin `" + upper + "` |\n"
                    "| ffprobe | bin `short` |\n"
                    "  | ffprobe | bin `" + hashOf("ffprobe") + "` |\n");
    // gifsicle has no manifest row, so it gets the "not bundled" note. No "kestrova" file exists
    // in the helpers folder, so the CLI line reads missing.
    const auto lines = reportLines(helpersReportSection(environment));
    const std::vector<std::string> expected{
        "Helpers (libexec/kestrova)",
        "----",
        "ffmpeg: ffmpeg version 5.1.test",
        "  sha256: " + hashOf("ffmpeg"),
        "  manifest: MISMATCH \u2014 expected " + upper,
        "ffprobe: ffprobe version 5.1.test",
        "  sha256: " + hashOf("ffprobe"),
        "  manifest: MATCH",
        "gifsicle: (unavailable)",
        "  sha256: " + hashOf("gifsicle"),
        "  manifest: not bundled \u2014 compare manually against Vendor/MANIFEST.md",
        "kestrova CLI: missing",
        "",
    };
    EXPECT_EQ(lines, expected);
}

// A program under /usr/bin counts as installed. The manifest is then not consulted at all, even
// though the working folder holds one with ffmpeg's real hash.
TEST_F(HelpersSectionTest, InstalledBuildNamesThePackageAndNeverReadsTheWorkingFolder)
{
    // A manifest in the folder the program was started from must not be trusted.
    std::filesystem::create_directories(dir / "Vendor");
    test::writeFile(dir / "Vendor" / "MANIFEST.md", "| ffmpeg | bin `" + hashOf("ffmpeg") + "` |\n");
    environment.executable = "/usr/bin/kestrova-app";
    // The stub matches only this exact text, and the package line still appears, so the section
    // hands dpkg-query the helper's canonical path.
    const std::string ffmpeg = std::filesystem::canonical(*environment.helpersFolder / "ffmpeg").string();
    // `-S` answers only for ffmpeg's path. `-W` prints a version only when its third argument is
    // ffmpeg, and the package line shows that text after the package name.
    environment.dpkgQuery = stub("dpkg-query",
        concat("case \"$1\" in\n"
               "-S) [ \"$2\" = '", ffmpeg, "' ] && echo 'ffmpeg: ", ffmpeg, "' && exit 0; "
               "echo \"dpkg-query: no path found matching pattern $2\"; exit 1;;\n"
               "-W) [ \"$3\" = ffmpeg ] && printf '7:5.1.6-0+deb12u1' && exit 0; exit 1;;\n"
               "esac; exit 2"));
    // Adding a "kestrova" file to the helpers folder turns the CLI line to present.
    test::writeScript(*environment.helpersFolder / "kestrova", "exit 0");
    const std::string section = helpersReportSection(environment);
    EXPECT_THAT(section, Not(HasSubstr("manifest")));
    EXPECT_THAT(section, HasSubstr("  sha256: " + hashOf("ffmpeg") + "\n  package: ffmpeg 7:5.1.6-0+deb12u1\n"));
    // ffprobe belongs to no package, so its package line falls back to "(none reported)".
    EXPECT_THAT(section, HasSubstr("  sha256: " + hashOf("ffprobe") + "\n  package: (none reported)\n"));
    EXPECT_THAT(section, HasSubstr("kestrova CLI: present\n"));
}

TEST_F(HelpersSectionTest, DevelopmentBuildWithoutAManifestSaysSo)
{
    // A development build with no Vendor/MANIFEST.md leaves every helper "not bundled" and asks
    // for no package at all.
    const std::string section = helpersReportSection(environment);
    EXPECT_THAT(section, HasSubstr("  sha256: " + hashOf("ffmpeg")
                                   + "\n  manifest: not bundled \u2014 compare manually against Vendor/MANIFEST.md\n"));
    EXPECT_THAT(section, Not(HasSubstr("package:")));
}

TEST_F(SupportReportTest, HelpersFolderMissing)
{
    // The base fixture sets no helpers folder, so the whole section shrinks to a single note.
    EXPECT_EQ(helpersReportSection(environment),
              "Helpers (libexec/kestrova)\n----\nNot bundled (dev build \u2014 no helpers folder).\n\n");
}

TEST_F(SupportReportTest, IntegrityNamesOwnerModeAndHash)
{
    // Hashes of "abc" and of an empty file are checked against their standard SHA-256 digests; a
    // missing file gives nullopt, not an empty string.
    test::writeFile(dir / "abc", "abc");
    // Octal 0640 shows as mode=640 in the integrity line.
    std::filesystem::permissions(dir / "abc", std::filesystem::perms(0640));
    test::writeFile(dir / "empty", "");
    EXPECT_EQ(sha256HexOfFile(dir / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256HexOfFile(dir / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256HexOfFile(dir / "missing"), std::nullopt);
    const auto line = integrityText(dir / "abc");
    ASSERT_TRUE(line);
    // The owner's name depends on the account running the tests, so only its shape is matched.
    EXPECT_THAT(*line, ::testing::MatchesRegex(
                           "owner=[^ ]+ mode=640 sha256=ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(integrityText(dir / "missing"), std::nullopt);
}

TEST(ManifestHash, AcceptsOnlySixtyFourHexDigitsAfterTheMarker)
{
    const std::string lower(64, 'a');
    const std::string upper(64, 'A');
    struct Case {
        std::string manifest;
        std::optional<std::string> expected;
    };
    // Rules traced by the cases: leading whitespace is allowed and upper case comes back
    // unchanged. Exactly 64 hex digits are required, so 63 digits or a 'g' are rejected. The
    // helper name must match exactly, the marker must be "bin", and an empty manifest yields
    // nothing.
    const Case cases[] = {
        {"| ffmpeg | bin `" + lower + "` |", lower},
        {"\t| ffmpeg | bin `" + upper + "` |", upper},
        {"| ffmpeg | bin `" + lower.substr(1) + "` |", std::nullopt},
        {"| ffmpeg | bin `" + lower.substr(1) + "g` |", std::nullopt},
        {"| ffmpeg2 | bin `" + lower + "` |", std::nullopt},
        {"| ffprobe | bin `" + lower + "` |", std::nullopt},
        {"| ffmpeg | lib `" + lower + "` |", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        EXPECT_EQ(manifestHashForHelper(c.manifest, "ffmpeg"), c.expected);
    }
}

TEST(ConsentText, VersionAndGrantDate)
{
    struct Case {
        std::int64_t version;
        std::optional<std::int64_t> grantedAt;
        const char* expected;
    };
    // A version of 0 or below reads "never granted" whatever the date. A missing date reads
    // "unknown time", and a date of 0 or below prints as 0.
    const Case cases[] = {
        {2, 1700000000, "version 2 granted 2023-11-14T22:13:20Z"},
        {1, std::nullopt, "version 1 granted at an unknown time"},
        {2, 0, "version 2 granted 0"},
        {3, -5, "version 3 granted 0"},
        {0, 1700000000, "never granted"},
        {-1, std::nullopt, "never granted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(consentReportText(c.version, c.grantedAt), c.expected);
    }
}

// Fields the snapshot leaves unset still print lines. Examples are the video-upload consent, the
// required consent version, the active model and route, the language and the catalog fetch time.
TEST(TranscriptionSection, PrintsTheSnapshotOrSaysItIsNotInThisBuild)
{
    EXPECT_EQ(transcriptionReportSection(std::nullopt), "Transcription\n----\n(not available in this build)\n\n");
    TranscriptionDiagnostics snapshot;
    snapshot.keyPresent = true;
    snapshot.keyUnreadable = true;
    snapshot.audioConsentVersion = 2;
    snapshot.audioConsentGrantedAt = 1700000000;
    snapshot.rosterCount = 4;
    snapshot.enabledCount = 2;
    snapshot.destinationMode = "sameFolder";
    snapshot.promptModeName = "builtIn";
    snapshot.fellBackFrom = "model-a";
    // With keyPresent and keyUnreadable both set, the key line reads "present".
    EXPECT_EQ(transcriptionReportSection(snapshot),
              "Transcription\n----\n"
              "API key: present\n"
              "Upload consent: version 2 granted 2023-11-14T22:13:20Z\n"
              "Video-upload consent: never granted\n"
              "Consent version required: 2\n"
              "Active model: none  route=unclassified\n"
              "  fell back from: model-a\n"
              "Roster: 4 model(s), 2 enabled\n"
              "Transcript destination: sameFolder\n"
              "Instruction mode: builtIn  language=auto\n"
              "Catalog fetched: never\n\n");
}

TEST(QuickActionsSection, CountsMismatchesAndOtherCopies)
{
    using E = QuickActionElection;
    using S = FinderActiveState;
    // Every row shares one action id and a path that does not exist, so its integrity line reads
    // "(unavailable)". A nullopt registry path prints as "(none reported)".
    auto row = [](E election, S state, QuickActionOwnership ownership) {
        return QuickActionReportRow{"com.kestrova.app.action.gif", "/nowhere/a.desktop", election, state,
                                    std::move(ownership), std::nullopt};
    };
    const std::string one = "1 election<->file-manager state mismatch(es) \u2014 see the rows above.";
    struct Case {
        QuickActionReportRow row;
        std::string first; // the row's first line
        std::string summary;
    };
    // The summary counts rows that are elected but not active, active but not elected, or owned by
    // another copy. The last row has two of these, so its summary says 2.
    const Case cases[] = {
        {row(E::enabled, S::active, QuickActionOwnership::ours()), "election=+  fm=true",
         "No election<->file-manager state mismatches."},
        {row(E::enabled, S::absent, {}),
         "election=+  fm=absent  <-- MISMATCH (elected but not active in the file manager)", one},
        {row(E::registeredDefault, S::active, {}),
         "election=default  fm=true  <-- MISMATCH (active in file-manager state but not registered/elected)", one},
        {row(E::enabled, S::active, QuickActionOwnership::elsewhere("/opt/old")),
         "election=+  fm=true  <-- ANOTHER COPY OWNS THIS ACTION", one},
        {row(E::enabled, S::disabled, QuickActionOwnership::elsewhere("/opt/old")),
         "election=+  fm=false  <-- MISMATCH (elected but not active in the file manager)  <-- ANOTHER COPY OWNS "
         "THIS ACTION",
         "2 election<->file-manager state mismatch(es) \u2014 see the rows above."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(quickActionsReportSection(std::vector{c.row}),
                  "Quick Actions (the file manager's action switches are the store it honors)\n----\n"
                  "com.kestrova.app.action.gif  " + c.first + "\n"
                  "  integrity: (unavailable)\n  path=/nowhere/a.desktop\n  registry path=(none reported)\n\n"
                  + c.summary + "\n\n");
    }
    // An empty list and nullopt give different text: no actions installed versus no answer at all.
    EXPECT_EQ(quickActionsReportSection(std::vector<QuickActionReportRow>{}),
              "Quick Actions (the file manager's action switches are the store it honors)\n----\n"
              "No actions (dev build or not installed).\n\n");
    EXPECT_EQ(quickActionsReportSection(std::nullopt),
              "Quick Actions (the file manager's action switches are the store it honors)\n----\n"
              "(none reported)\n\n");
}

TEST_F(SupportReportTest, TheKeyStateIsReadOnTheReportsThread)
{
    // journalEntries(0) makes the journal stub print nothing.
    environment.journalctl = stub("journalctl", journalEntries(0));
    environment.transcription = TranscriptionDiagnostics{.destinationMode = "sameFolder", .promptModeName = "builtIn"};
    std::thread::id readOn;
    // The hook records the thread it runs on and sets keyUnreadable, so the report must call it
    // before printing the key line.
    environment.readTranscriptionKey = [&](TranscriptionDiagnostics& snapshot) {
        readOn = std::this_thread::get_id();
        snapshot.keyUnreadable = true;
    };
    std::string report;
    // Assembled on a separate thread and joined before `report` and `readOn` are read, so both
    // writes are visible here.
    std::thread([&] { report = assembleSupportReport(environment); }).join();
    EXPECT_NE(report.find("Transcription\n----\nAPI key: keyring unreadable\n"), std::string::npos) << report;
    // Only proves the hook did not run on the test's own thread.
    EXPECT_NE(readOn, std::this_thread::get_id());
}

TEST_F(SupportReportTest, SectionsComeInOrderAndTheJournalEndsTheReport)
{
    // Replacing `preferences` needs the assignment below, or the environment keeps the empty map.
    preferences = std::make_shared<MapPreferences>(presets::PreferenceMap{
        {"recentEngineErrors", presets::PreferenceValue::Array{"2026-12-13T04:00:00Z one", "2026-12-13T04:01:00Z two",
                                                                "2026-12-13T04:02:00Z three"}},
        {"updates.automaticChecks.v1", "yes"},
        {"diagnosticsConsent", true}});
    environment.preferences = preferences;
    environment.journalctl = stub("journalctl", journalEntries(3));
    const auto lines = reportLines(assembleSupportReport(environment));
    const std::vector<std::string> head{
        "Kestrova Diagnostics",
        "====================",
        "Generated: 2023-11-14T22:13:20Z",
        "",
        "App",
        "---",
        "Version: development build (./run.sh, no app bundle)",
        "OS: Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-test)",
        "Arch: x86_64",
        "Install location: development",
        "",
        "Quick Actions (the file manager's action switches are the store it honors)",
    };
    ASSERT_GE(lines.size(), head.size());
    // The report's opening lines are fixed up to the Quick Actions title, so they are compared
    // exactly.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
    const std::vector<std::string> order{
        "Quick Actions (the file manager's action switches are the store it honors)",
        "Helpers (libexec/kestrova)",
        "RUNPATH (developer-tools leakage check)",
        "Migration flags",
        "didMigrateFromQuenbrisolDefaults: false",
        "didMigrateQuickActionGrantsFromQuenbrisol: false",
        "",
        "Diagnostics consent: true",
        "Update feed auto-check: unset",
        "Notifications: unknown (not yet answered this launch)",
        "",
        "Transcription",
        "Recording displays",
        "Recent engine errors (last 3)",
        "----",
        "2026-12-13T04:00:00Z one",
        "2026-12-13T04:01:00Z two",
        "2026-12-13T04:02:00Z three",
        "Recent log (last 2h)",
        "----",
        "2026-12-13T05:00:00+0000 kestrova[7]: entry 1",
        "2026-12-13T05:00:00+0000 kestrova[7]: entry 2",
        "2026-12-13T05:00:00+0000 kestrova[7]: entry 3",
    };
    // Each in turn, after the one before it.
    auto at = lines.begin();
    // Each search starts at the previous match, so repeated lines such as "----" and "" match in
    // sequence. A line that appears only earlier fails the check.
    for (const auto& expected : order) {
        at = std::find(at, lines.end(), expected);
        ASSERT_NE(at, lines.end()) << expected;
    }
    // The last expected entry must be the report's final line, so nothing follows the journal.
    EXPECT_EQ(at, lines.end() - 1);
    EXPECT_TRUE(assembleSupportReport(environment).ends_with("entry 3\n"));
    // The migration flags run straight into the settings lines, the errors into the journal.
    const auto flags = std::find(lines.begin(), lines.end(), "didMigrateQuickActionGrantsFromQuenbrisol: false");
    // One blank line sits between the flags and the settings lines, with no title of its own.
    EXPECT_EQ(*(flags + 2), "Diagnostics consent: true");
    const auto three = std::find(lines.begin(), lines.end(), "2026-12-13T04:02:00Z three");
    // The last engine error is followed directly by the journal's title.
    EXPECT_EQ(*(three + 1), "Recent log (last 2h)");
}

TEST_F(SupportReportTest, NotificationAnswerAndUpdateFlag)
{
    struct Case {
        std::optional<bool> answer;
        std::optional<bool> automatic;
        const char* notifications;
        const char* update;
    };
    const Case cases[] = {{true, true, "granted", "true"}, {false, false, "denied", "false"},
                          {std::nullopt, std::nullopt, "unknown (not yet answered this launch)", "unset"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notifications);
        presets::PreferenceMap values;
        // An absent preference prints as "unset", separate from an explicit false.
        if (c.automatic)
            values.emplace("updates.automaticChecks.v1", *c.automatic);
        const MapPreferences snapshot(values);
        // diagnosticsConsent is never set in these cases, so it always reads false.
        EXPECT_EQ(stateReportSection(snapshot, c.answer),
                  concat("Diagnostics consent: false\nUpdate feed auto-check: ", c.update, "\nNotifications: ",
                         c.notifications, "\n\n"));
    }
}

TEST_F(SupportReportTest, NoSourcePathReachesTheReport)
{
    // A failed conversion of a file in a private folder, logged and recorded the way the queue
    // does it; the journal stub replays exactly what the loggers wrote.
    const std::string folder = "/home/someone/Private Videos";
    const std::string source = folder + "/holiday 2026.mov";
    auto memory = std::make_shared<base::MemoryLogSink>();
    base::LogRouter router;
    router.setSinks({memory});
    const QueueLog log(&router);
    log.conversionStart("mp4-h264", extensionLabel(source));
    const std::string stderrTail = source + ": Invalid data found when processing input\nConversion failed!";
    // The stderr tail names the full source path. Only its redacted lines are logged and recorded
    // below.
    const auto lines = redactedTailLines(stderrTail);
    // The failure is logged with just the file name, so the name may appear in the report while
    // the folder must not.
    log.jobFailed("encode", "1", "holiday 2026.mov");
    for (const auto& line : lines)
        log.jobStderr(line);
    log.jobWarning(sanitizeForLog(redactedWarning("could not read " + source)));

    std::string journal;
    // Every message the queue's loggers wrote becomes one journal line, so the report shows
    // exactly what was logged.
    for (const auto& message : memory->messages())
        journal += "2026-12-13T05:00:00+0000 kestrova[7]: " + message + "\n";
    test::writeFile(dir / "journal.txt", journal);
    environment.journalctl = stub("journalctl", "cat " + (dir / "journal.txt").string());

    // A real preference store in the test folder, so the engine errors go through the same path
    // the app uses.
    auto store = std::make_shared<presets::Preferences>(dir / "preferences.json");
    RecentEngineErrors recent(*store);
    recent.record(engineErrorSummary("holiday 2026.mov", "encode", 1, lines));
    environment.preferences = store;

    const std::string report = assembleSupportReport(environment);
    // Confirms the replayed journal made it into the report, so the checks below are not passing
    // on an empty section.
    EXPECT_THAT(report, HasSubstr("kestrova[7]: ")); // the journal did reach the report
    // Neither the full source path nor its folder may appear in any section.
    EXPECT_THAT(report, Not(HasSubstr(source)));
    EXPECT_THAT(report, Not(HasSubstr(folder)));
}

} // namespace
} // namespace kestrova::app
