/*
 * Keeps crash and hang diagnostics as local files across runs. registerCollector installs
 * CrashHandler and, when a thread was given through watchForHangs, a HangWatchdog; both write
 * "run-<tag>-…" records into the pending folder under this reporter's run tag. At the next launch
 * deliverPendingReports groups the earlier runs' records by tag, reads each within a size and
 * depth limit, and merges each run into one payload. save then writes every payload as a
 * "diagnostic-…" file and prune keeps only the newest. Records under the current run tag are
 * always skipped, so they wait for a later launch.
 */
#include "Kestrova/settings/diagnostics/diagnostic_reporter.h"

#include "kestrova_base/files/make_folders.h"
#include "kestrova_base/files/random_id.h"
#include "kestrova_base/files/regular_file_read.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/json/bounded_json.h"
#include "presets_model/product_identity.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <map>

namespace kestrova::app {

namespace {

// This one cap bounds both the bytes read from disk and the JSON parse, so a record that passes
// the read can still be refused by the parse only for depth.
constexpr std::size_t kMaximumRecordSize = 1024 * 1024;
// A record nests three levels (record, frames, frame). A deep one would be stored indented,
// its size growing with the square of its depth, so it is refused before it is built.
constexpr base::JsonLimits kRecordLimits{.maxBytes = kMaximumRecordSize, .maxDepth = 8};
constexpr std::string_view kPendingFolderName = ".pending";
// A refused record keeps its name with this added, so no launch reads it again; the next
// launch removes it.
constexpr std::string_view kRefusedSuffix = ".refused";

// Serves as the default makeTag, which gives both the run tag and the suffix of every stored
// report's name.
std::string newTag()
{
    return base::randomHex(8);
}

// The run tag of "run-<tag>-<kind…>.json"; empty for any other name.
std::string runTagOf(const std::string& name)
{
    // Example: "run-AB12-crash.json" has its first '-' after index 4 at index 8, so the tag is
    // substr(4, 4) = "AB12". "run--crash.json" gives an empty tag and "run-x.json" has no second
    // '-', so both count as no record.
    if (!name.starts_with("run-") || !name.ends_with(".json"))
        return {};
    const auto end = name.find('-', 4);
    return end == std::string::npos ? std::string() : name.substr(4, end - 4);
}

// The record a pending entry holds: its own name, or the name it had before it was refused.
std::string recordNameOf(const std::string& name)
{
    // "run-AB12-crash.json.refused" maps back to "run-AB12-crash.json", so a refused entry still
    // yields its run tag; any other name is returned as it is.
    return name.ends_with(kRefusedSuffix) ? name.substr(0, name.size() - kRefusedSuffix.size()) : name;
}

struct PendingRecord {
    std::optional<nlohmann::json> json;
    // Why the record was refused unbuilt; none for one that is unreadable or cut short.
    std::optional<std::string_view> refusal;
};

// Only an over-sized file or over-sized or too-deep JSON comes back as a refusal; every other read
// failure and malformed text give an empty record, which the caller deletes instead of moving
// aside.
PendingRecord readPendingRecord(const std::string& path)
{
    auto text = base::readRegularFile(AT_FDCWD, path, kMaximumRecordSize, base::FinalLinkRead::refuse);
    if (!text) {
        const auto* refusal = std::get_if<base::RegularFileRefusal>(&text.error());
        if (refusal && *refusal == base::RegularFileRefusal::tooLarge)
            return {.refusal = "too large"};
        return {};
    }
    auto json = base::readBoundedJson(*text, kRecordLimits);
    if (json)
        return {.json = std::move(*json)};
    switch (json.error()) {
    case base::JsonRefusal::tooLarge:
        return {.refusal = "too large"};
    case base::JsonRefusal::tooDeep:
        return {.refusal = "nested too deep"};
    case base::JsonRefusal::malformed:
        break;
    }
    return {};
}

std::vector<std::string> entryNames(const std::filesystem::path& folder)
{
    // The folder itself must not be a symlink. A folder that cannot be opened or listed yields an
    // empty list, so callers treat it like an empty folder.
    auto fd = base::openAt(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (!fd)
        return {};
    auto names = base::listDirectory(fd->get());
    return names ? *names : std::vector<std::string>{};
}

} // namespace

// Converts to local time with localtime_r and formats it as 8 digits, '-', 6 digits: 15
// characters, well inside the 32-byte buffer.
std::string diagnosticTimestamp(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    struct tm local {};
    ::localtime_r(&seconds, &local);
    char text[32] = {};
    std::strftime(text, sizeof(text), "%Y%m%d-%H%M%S", &local);
    return text;
}

// makeTag is filled in before the run tag is drawn, so the run tag and every later report-name
// suffix come from the same generator. The run tag is drawn once for each reporter.
DiagnosticReporter::DiagnosticReporter(Options options) : m_options(std::move(options))
{
    if (!m_options.makeTag)
        m_options.makeTag = newTag;
    m_runTag = m_options.makeTag();
}

DiagnosticReporter::~DiagnosticReporter()
{
    // Stops and joins the watchdog's thread before any other member is destroyed.
    m_watchdog.reset();
}

DiagnosticReporter& DiagnosticReporter::shared()
{
    // A function-local static, so it is built on the first call; the language makes that first
    // initialisation thread-safe.
    static DiagnosticReporter reporter(
        Options{.folders = base::UserFolders::from(base::processEnvironment()),
                .appVersion = std::string(presets::ProductIdentity::version())});
    return reporter;
}

const base::Logger& DiagnosticReporter::log() const
{
    return m_options.log ? *m_options.log : base::categoryLogger(base::LogCategory::diagnostics);
}

// Only stores the values. The watchdog is built in registerCollector, so a call made after
// registration has no effect until the collector is unregistered and registered again.
void DiagnosticReporter::watchForHangs(HangWatchdog::Post postToThread, pthread_t thread)
{
    m_postToWatched = std::move(postToThread);
    m_watchedThread = thread;
}

void DiagnosticReporter::stopWatchingForHangs()
{
    // Resetting joins the watchdog's thread first, so no beat is being posted when the post
    // function is cleared; a later registration then records crashes only.
    m_watchdog.reset();
    m_postToWatched = {};
}

void DiagnosticReporter::registerCollector()
{
    // If pendingDirectory or install fails, m_registered stays false and a later call tries again.
    if (m_registered)
        return;
    const auto pending = pendingDirectory();
    if (!pending) {
        log().error("diagnostics dir unavailable — crash reports stay off");
        return;
    }
    // install creates the pending folder itself; pendingDirectory only makes the reports folder
    // above it.
    if (auto installed = CrashHandler::install(*pending, m_runTag, m_options.appVersion); !installed) {
        log().error("could not install the crash handler: %{public}s", installed.error().message());
        return;
    }
    if (m_postToWatched)
        m_watchdog = std::make_unique<HangWatchdog>(
            HangWatchdog::Options{.postToWatched = m_postToWatched, .watched = m_watchedThread});
    m_registered = true;
    log().log("registered crash and hang reporter (consent on)");
}

void DiagnosticReporter::unregisterCollector()
{
    if (!m_registered)
        return;
    // The watchdog is joined before the handlers go, so no stack sample is in flight while
    // CrashHandler is uninstalled.
    m_watchdog.reset();
    CrashHandler::uninstall();
    m_registered = false;
    log().log("removed crash and hang reporter (consent off)");
}

std::optional<std::filesystem::path> DiagnosticReporter::reportsDirectory() const
{
    // A relative data home, or a folder that cannot be made, gives nothing. The stat does not
    // follow links, so a symlink in place of the folder is not S_ISDIR and is refused.
    const auto folder = m_options.folders.dataHome() / "kestrova" / "Diagnostics";
    if (!folder.is_absolute() || !base::makeFolders(folder))
        return std::nullopt;
    const auto status = base::statAt(AT_FDCWD, folder.string(), AT_SYMLINK_NOFOLLOW);
    if (!status || !S_ISDIR(status->st_mode))
        return std::nullopt;
    return folder;
}

std::optional<std::filesystem::path> DiagnosticReporter::pendingDirectory() const
{
    const auto reports = reportsDirectory();
    if (!reports)
        return std::nullopt;
    return *reports / kPendingFolderName;
}

// The pending folder is skipped here because std::filesystem gives ".pending" an empty extension.
std::vector<std::filesystem::path> DiagnosticReporter::storedReports() const
{
    const auto folder = reportsDirectory();
    if (!folder)
        return {};
    struct Entry {
        std::filesystem::path path;
        std::optional<struct timespec> modified;
    };
    std::vector<Entry> entries;
    for (const auto& name : entryNames(*folder)) {
        const std::filesystem::path path = *folder / name;
        if (path.extension() != ".json")
            continue;
        const auto status = base::statAt(AT_FDCWD, path.string(), AT_SYMLINK_NOFOLLOW);
        entries.push_back({path, status ? std::optional(status->st_mtim) : std::nullopt});
    }
    // A date that could not be read sorts after every real date. Otherwise the newer date comes
    // first: with seconds 100 and 90 the first entry stays in front, and with equal seconds the
    // nanoseconds decide. stable_sort keeps the listing order when both dates are equal.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (!b.modified)
            return a.modified.has_value();
        if (!a.modified)
            return false;
        if (a.modified->tv_sec != b.modified->tv_sec)
            return a.modified->tv_sec > b.modified->tv_sec;
        return a.modified->tv_nsec > b.modified->tv_nsec;
    });
    std::vector<std::filesystem::path> paths;
    for (auto& entry : entries)
        paths.push_back(std::move(entry.path));
    return paths;
}

void DiagnosticReporter::deleteAllReports()
{
    // Unlink failures are ignored; an entry that vanished meanwhile is simply gone.
    for (const auto& report : storedReports())
        (void)base::unlinkAt(AT_FDCWD, report.string(), 0);
    log().log("deleted all stored diagnostic reports");
}

void DiagnosticReporter::prune()
{
    const auto reports = storedReports();
    // Indices 0 to kKeptDiagnosticReports-1 are the newest and are kept. With 12 reports, indices
    // 10 and 11 are removed, and undated entries sort last so they are removed first.
    for (std::size_t i = kKeptDiagnosticReports; i < reports.size(); ++i)
        (void)base::unlinkAt(AT_FDCWD, reports[i].string(), 0);
}

void DiagnosticReporter::save(const std::vector<DiagnosticPayload>& payloads)
{
    const auto folder = reportsDirectory();
    if (!folder) {
        log().error("diagnostics dir unavailable — dropping %{public}ld payload(s)", static_cast<long>(payloads.size()));
        return;
    }
    for (const auto& payload : payloads) {
        const std::string kinds = diagnosticKindsText(payload);
        // Example: "diagnostic-<timestamp>-crash-hang-<tag>.json". A fresh tag for each payload
        // keeps names apart when two payloads fall in the same second, and O_EXCL refuses an
        // existing name instead of overwriting it.
        const std::string name = "diagnostic-" + diagnosticTimestamp(m_options.clock()) + "-" + kinds + "-" +
                                 m_options.makeTag() + ".json";
        auto file = base::openAt(AT_FDCWD, (*folder / name).string(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // An open failure is turned into the write result, so one branch logs either failure.
        base::SysResult<void> written = file ? base::writeAll(file->get(), payload.json.data(), payload.json.size())
                                                 : base::SysResult<void>(std::unexpected(file.error()));
        if (written)
            log().log("saved diagnostic payload types=%{public}s", kinds);
        else
            log().error("failed to save diagnostic payload: %{private}s", written.error().message());
    }
    // Runs after every save, even one whose writes all failed.
    prune();
}

void DiagnosticReporter::deliverPendingReports()
{
    const auto pending = pendingDirectory();
    if (!pending)
        return;
    // std::map keeps runs in tag order, and each run collects the names of its own entries.
    std::map<std::string, std::vector<std::string>> runs;
    for (const auto& name : entryNames(*pending)) {
        // A refused entry is mapped back to its record name only to find its tag; entries of this
        // run, refused or not, are left for a later launch.
        const std::string tag = runTagOf(recordNameOf(name));
        // This run's own records wait for the next launch.
        if (tag.empty() || tag == m_runTag)
            continue;
        // Refused by an earlier launch: it is never read again, so it goes now.
        if (name.ends_with(kRefusedSuffix)) {
            if (base::unlinkAt(AT_FDCWD, (*pending / name).string(), 0))
                log().log("removed refused pending diagnostic record %{public}s", name);
            continue;
        }
        runs[tag].push_back(name);
    }
    std::vector<DiagnosticPayload> payloads;
    for (auto& [tag, names] : runs) {
        // Records are merged in name order, so "run-T-crash.json" comes before
        // "run-T-hang-1.json". This is plain text order, so "hang-10" comes before "hang-2".
        std::sort(names.begin(), names.end());
        nlohmann::json crashes = nlohmann::json::array();
        nlohmann::json hangs = nlohmann::json::array();
        for (const auto& name : names) {
            const auto path = (*pending / name).string();
            PendingRecord pendingRecord = readPendingRecord(path);
            // A refused record is renamed rather than read again; the ".refused" branch above
            // removes it at the following launch.
            if (pendingRecord.refusal) {
                moveAside(*pending, name, *pendingRecord.refusal);
                continue;
            }
            (void)base::unlinkAt(AT_FDCWD, path, 0);
            if (!pendingRecord.json)
                continue;
            auto& record = *pendingRecord.json;
            // Records that are not objects, lack a string "kind", or have a kind other than
            // "crash" or "hang" are skipped; their files are already gone.
            if (!record.is_object() || !record.contains("kind") || !record["kind"].is_string())
                continue;
            if (record["kind"] == "crash")
                crashes.push_back(std::move(record));
            else if (record["kind"] == "hang")
                hangs.push_back(std::move(record));
        }
        // A run whose records were all refused or unusable produces no report at all.
        if (crashes.empty() && hangs.empty())
            continue;
        DiagnosticPayload payload;
        payload.crash = !crashes.empty();
        payload.hang = !hangs.empty();
        // The indented dump is why kRecordLimits refuses deep records before they are built. The
        // result looks like {"run": tag, "crashDiagnostics": [...], "hangDiagnostics": [...]},
        // with one payload for each earlier run.
        payload.json = nlohmann::json{{"run", tag}, {"crashDiagnostics", crashes}, {"hangDiagnostics", hangs}}.dump(2) + "\n";
        payloads.push_back(std::move(payload));
    }
    if (!payloads.empty())
        save(payloads);
}

// The rename is done through a descriptor of the pending folder, and renameNoReplaceAt does not
// overwrite an existing "<name>.refused". Any failure falls through to deleting the record.
void DiagnosticReporter::moveAside(const std::filesystem::path& pending, const std::string& name,
                                   std::string_view reason) const
{
    const auto fd = base::openAt(AT_FDCWD, pending.string(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const auto moved = fd ? base::renameNoReplaceAt(fd->get(), name, fd->get(), name + std::string(kRefusedSuffix))
                          : base::SysResult<void>(std::unexpected(fd.error()));
    if (moved) {
        log().error("refused pending diagnostic record %{public}s (%{public}s); moved aside", name, reason);
        return;
    }
    // Kept where it is it would be refused again at every launch.
    (void)base::unlinkAt(AT_FDCWD, (pending / name).string(), 0);
    log().error("refused pending diagnostic record %{public}s (%{public}s); removed: %{private}s", name, reason,
                moved.error().message());
}

void DiagnosticReporter::discardPendingReports()
{
    // Without consent nothing is made: only what an earlier run left is removed, records
    // refused earlier included.
    const auto pending = m_options.folders.dataHome() / "kestrova" / "Diagnostics" / kPendingFolderName;
    for (const auto& name : entryNames(pending)) {
        const std::string record = recordNameOf(name);
        // Names without a run tag, and this run's own records, are left alone.
        if (!runTagOf(record).empty() && runTagOf(record) != m_runTag)
            (void)base::unlinkAt(AT_FDCWD, (pending / name).string(), 0);
    }
}

void registerCrashDiagnosticsAtLaunch(DiagnosticReporter& reporter, bool consent)
{
    // Delivery reads only earlier runs' records, so it can come before installation. On a first
    // launch the pending folder does not exist yet and delivery finds nothing.
    if (consent) {
        reporter.deliverPendingReports();
        reporter.registerCollector();
    } else {
        reporter.discardPendingReports();
    }
}

} // namespace kestrova::app
