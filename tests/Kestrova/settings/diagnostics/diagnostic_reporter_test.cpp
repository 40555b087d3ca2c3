// The stored reports: names, order, the keep limit of ten, deletion, the launch's consent
// rule and registration's log lines.
#include "tests/Kestrova/settings/diagnostics/diagnostics_test_support.h"

#include "Kestrova/settings/diagnostics/crash_handler.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <regex>

namespace kestrova::app {
namespace {

using test::ReporterFixture;

// A file whose modification time is `secondsAgo` before a fixed moment.
void writeAged(const std::filesystem::path& path, int secondsAgo)
{
    // Sets both the access and modification times to a fixed moment minus `secondsAgo`, so the
    // order does not depend on the clock. A larger `secondsAgo` means an older file: i = 1 gives
    // 1'799'999'940 and i = 11 gives 1'799'999'340. AT_SYMLINK_NOFOLLOW stamps a link itself
    // rather than its target.
    kestrova::test::writeFile(path, "{}");
    const struct timespec times[2] = {{1'800'000'000 - secondsAgo, 0}, {1'800'000'000 - secondsAgo, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Strips the folders and keeps the input order, so the expectations can compare bare file names in
// the order `storedReports` returns them.
std::vector<std::string> names(const std::vector<std::filesystem::path>& paths)
{
    std::vector<std::string> result;
    for (const auto& path : paths)
        result.push_back(path.filename().string());
    return result;
}

// Each set flag adds its kind in the order crash, hang, cpu, disk, joined by hyphens, whatever
// order the fields are set in. A payload with no flag set is named "other".
TEST(DiagnosticPayload, KindsAreNamedInTheirFixedOrder)
{
    struct Case {
        DiagnosticPayload payload;
        const char* kinds;
    };
    const Case cases[] = {
        {{.crash = true, .hang = true}, "crash-hang"},
        {{.hang = true, .disk = true}, "hang-disk"},
        {{.crash = true, .hang = true, .cpu = true, .disk = true}, "crash-hang-cpu-disk"},
        {{.cpu = true}, "cpu"},
        {{}, "other"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(diagnosticKindsText(c.payload), c.kinds);
}

// The members are initialised in declaration order. `home` must exist before `fixture` uses its
// path, and `reporter` binds to the reporter that `fixture` has just built.
class DiagnosticStore : public ::testing::Test {
protected:
    kestrova::test::TempDir home;
    ReporterFixture fixture{home.path()};
    DiagnosticReporter& reporter = *fixture.reporter;
};

TEST_F(DiagnosticStore, ElevenReportsBecomeTheTenNewestAndOtherFilesStay)
{
    const auto folder = *reporter.reportsDirectory();
    EXPECT_EQ(::access(folder.c_str(), F_OK), 0);
    // Report i is i minutes old, so diagnostic-11.json is the oldest report and the one the keep
    // limit of ten drops.
    for (int i = 1; i <= 11; ++i)
        writeAged(folder / ("diagnostic-" + std::to_string(i) + ".json"), i * 60);
    // These two files are the oldest of all. If the pruning counted them, they would go first, so
    // their survival shows that only lowercase diagnostic-*.json names count as reports.
    writeAged(folder / "notes.txt", 99'999);
    writeAged(folder / "SHOUTED.JSON", 99'999);

    // An empty delivery still prunes.
    reporter.save({});
    const auto kept = names(reporter.storedReports());
    ASSERT_EQ(kept.size(), 10u);
    EXPECT_EQ(kept.front(), "diagnostic-1.json");
    EXPECT_EQ(kept.back(), "diagnostic-10.json");
    EXPECT_FALSE(std::filesystem::exists(folder / "diagnostic-11.json"));
    EXPECT_TRUE(std::filesystem::exists(folder / "notes.txt"));
    EXPECT_TRUE(std::filesystem::exists(folder / "SHOUTED.JSON"));

    reporter.deleteAllReports();
    EXPECT_TRUE(reporter.storedReports().empty());
    // The expected list puts "SHOUTED.JSON" before "notes.txt", as byte order does.
    EXPECT_EQ(kestrova::test::folderEntries(folder), (std::vector<std::string>{"SHOUTED.JSON", "notes.txt"}));
    EXPECT_EQ(fixture.sink->messages(), std::vector<std::string>{"deleted all stored diagnostic reports"});
}

TEST_F(DiagnosticStore, SavedPayloadsArePrivateFilesNamedByTimeKindsAndTag)
{
    // The second payload sets no flag, so its file is named with the kind "other". Each saved
    // report takes a fresh tag from `makeTag`, so the two names differ even within one second.
    reporter.save({{.crash = true, .json = R"({"a":1})"}, {.json = R"({"b":2})"}});
    const auto reports = reporter.storedReports();
    ASSERT_EQ(reports.size(), 2u);
    std::vector<std::string> kinds;
    for (const auto& report : reports) {
        std::smatch match;
        const std::string name = report.filename().string();
        ASSERT_TRUE(std::regex_match(name, match, std::regex(R"(diagnostic-\d{8}-\d{6}-([a-z-]+)-F[0-9A-F]{7}\.json)")))
            << name;
        kinds.push_back(match[1]);
        struct stat status {};
        ASSERT_EQ(::lstat(report.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
    }
    // Both files may carry the same timestamp, so the test sorts the kinds rather than relying on
    // the listing order.
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<std::string>{"crash", "other"}));
    EXPECT_EQ(fixture.sink->messages(), (std::vector<std::string>{"saved diagnostic payload types=crash",
                                                                  "saved diagnostic payload types=other"}));
}

TEST_F(DiagnosticStore, WithoutAFolderADeliveryIsDroppedAndLogged)
{
    // A file where the data folder should be.
    kestrova::test::writeFile(home / ".local", "");
    // The dropped count in the log line comes from the size of the delivery, here 1.
    reporter.save({{.crash = true, .json = "{}"}});
    EXPECT_TRUE(reporter.storedReports().empty());
    EXPECT_EQ(fixture.sink->messages(),
              std::vector<std::string>{"diagnostics dir unavailable \u2014 dropping 1 payload(s)"});
}

TEST_F(DiagnosticStore, RegisteringTwiceSubscribesOnceAndUnregisteringFirstDoesNothing)
{
    // Removing the collector before it was ever registered must log nothing. The second register
    // below must add no second line, and the second unregister no second removal line.
    reporter.unregisterCollector();
    EXPECT_TRUE(fixture.sink->messages().empty());
    reporter.registerCollector();
    reporter.registerCollector();
    EXPECT_TRUE(reporter.isRegistered());
    EXPECT_TRUE(CrashHandler::installed());
    reporter.unregisterCollector();
    reporter.unregisterCollector();
    EXPECT_FALSE(CrashHandler::installed());
    EXPECT_EQ(fixture.sink->messages(), (std::vector<std::string>{"registered crash and hang reporter (consent on)",
                                                                  "removed crash and hang reporter (consent off)"}));
}

TEST_F(DiagnosticStore, WithoutConsentTheLaunchMakesNoFolder)
{
    // Without consent the launch must not even create the data folder under `home`.
    registerCrashDiagnosticsAtLaunch(reporter, false);
    EXPECT_FALSE(reporter.isRegistered());
    EXPECT_FALSE(std::filesystem::exists(home / ".local"));
}

TEST_F(DiagnosticStore, TheLaunchDeliversOnlyUnderConsent)
{
    struct Case {
        bool consent;
        std::size_t stored;
        bool registered;
    };
    // Both cases must leave the pending folder empty. Without consent the records are removed and
    // not stored. With consent only the complete record becomes a report. Each iteration ends by
    // unregistering and deleting all reports, so the next case starts with no handler and no
    // reports.
    for (const Case c : {Case{false, 0, false}, Case{true, 1, true}}) {
        SCOPED_TRACE(c.consent);
        const auto pending = fixture.pending();
        std::filesystem::create_directories(pending);
        kestrova::test::writeFile(pending / CrashHandler::crashRecordName("EARLIER1"),
                                  R"({"kind":"crash","signal":6,"frames":[]})");
        // A record cut short by the crash is dropped, never stored.
        kestrova::test::writeFile(pending / "run-EARLIER2-crash.json", R"({"kind":"cr)");

        registerCrashDiagnosticsAtLaunch(reporter, c.consent);
        EXPECT_EQ(reporter.storedReports().size(), c.stored);
        EXPECT_EQ(reporter.isRegistered(), c.registered);
        EXPECT_EQ(kestrova::test::folderEntries(pending), std::vector<std::string>{});
        reporter.unregisterCollector();
        reporter.deleteAllReports();
    }
}

// A record nested a hundred thousand deep, or past the size cap, is refused before it is
// built: renamed aside with one log line each, while the run's sound record is stored, small.
// The next launch removes the refused ones unread, with consent or without.
TEST_F(DiagnosticStore, ARecordTooDeepOrTooLargeIsMovedAsideAndTheRestDelivered)
{
    const auto pending = fixture.pending();
    std::filesystem::create_directories(pending);
    // Brackets nested 100,000 deep: the test expects this record to be refused as "nested too
    // deep".
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    kestrova::test::writeFile(pending / "run-EARLIER1-hang-1.json", R"({"kind":"hang","frames":)" + deep + "}");
    // A one-megabyte module string, past the size cap, so this record is refused as "too large".
    kestrova::test::writeFile(pending / "run-EARLIER1-hang-2.json",
                              R"({"kind":"hang","frames":[{"module":")" + std::string(1024 * 1024, 'm') + R"("}]})");
    kestrova::test::writeFile(pending / CrashHandler::crashRecordName("EARLIER1"),
                              R"({"kind":"crash","signal":6,"frames":[{"module":"kestrova","offset":"0x10"}]})");

    registerCrashDiagnosticsAtLaunch(reporter, true);
    // Refused records stay in the pending folder under their own name with ".refused" appended.
    const std::vector<std::string> refused{"run-EARLIER1-hang-1.json.refused", "run-EARLIER1-hang-2.json.refused"};
    EXPECT_EQ(kestrova::test::folderEntries(pending), refused);
    // The refusals are logged before the save, and the registration line comes last.
    EXPECT_EQ(fixture.sink->messages(),
              (std::vector<std::string>{
                  "refused pending diagnostic record run-EARLIER1-hang-1.json (nested too deep); moved aside",
                  "refused pending diagnostic record run-EARLIER1-hang-2.json (too large); moved aside",
                  "saved diagnostic payload types=crash", "registered crash and hang reporter (consent on)"}));
    const auto reports = reporter.storedReports();
    ASSERT_EQ(reports.size(), 1u);
    // The stored report stays under 1024 bytes, which shows that neither refused record was built
    // into it.
    EXPECT_LT(std::filesystem::file_size(reports[0]), 1024u);
    const auto report = nlohmann::json::parse(kestrova::test::readFile(reports[0]));
    EXPECT_EQ(report["crashDiagnostics"].size(), 1u);
    EXPECT_EQ(report["hangDiagnostics"], nlohmann::json::array());
    reporter.unregisterCollector();

    struct Launch {
        const char* tag;
        bool consent;
    };
    for (const Launch launch : {Launch{"1A2B3C4D", true}, Launch{"2A2B3C4D", false}}) {
        SCOPED_TRACE(launch.consent);
        // The first later launch removes the refused files, so they are rewritten before the
        // second launch. They hold an unparseable "[" so that the test can show they are removed
        // without being read.
        for (const auto& name : refused)
            if (!std::filesystem::exists(pending / name))
                kestrova::test::writeFile(pending / name, "[");
        // This is a new reporter over the same home with a different run tag, as at a later start.
        ReporterFixture later{home.path(), launch.tag};
        registerCrashDiagnosticsAtLaunch(*later.reporter, launch.consent);
        later.reporter->unregisterCollector();
        EXPECT_EQ(kestrova::test::folderEntries(pending), std::vector<std::string>{});
        // The report delivered earlier is still the only stored report: the refused files added
        // none, with or without consent.
        EXPECT_EQ(later.reporter->storedReports().size(), 1u);
    }
}

} // namespace
} // namespace kestrova::app
