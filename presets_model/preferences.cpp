/*
 * Keeps a JSON preferences file in memory and writes it back in the background. readDocument sorts
 * a file into missing, ok or broken. PreferencesSnapshot keeps the result of one read. Preferences
 * holds the document under m_mutex and counts changes in markChangedLocked. saverLoop or flush
 * hands those changes to saveNow, which serializes under m_mutex, writes outside it through
 * replaceFile, and then records the saved or failed change count. Before writing, replaceFile
 * sweeps up temp files left by killed saves; after a broken load, it also renames the old file
 * aside before the new one is claimed.
 */
#include "presets_model/preferences.h"

#include "kestrova_base/text/utf8_text.h"
#include "kestrova_base/text/number_text.h"

#include "kestrova_base/files/atomic_file.h"
#include "kestrova_base/files/make_folders.h"
#include "kestrova_base/files/regular_file_read.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/files/user_folders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace kestrova::presets {

using base::isValidUtf8;

namespace {

using base::SysResult;
using base::retryOnEintr;
using base::sysFailure;

// ".broken", ".broken-2", …: a broken file is never overwritten by the next one.
constexpr int kBrokenNameAttempts = 100;
// Length of the part that follows the temp prefix in the writer's temp names; the sweep matches
// only names of exactly this shape.
constexpr std::size_t kTempSuffixLength = 8;
constexpr std::string_view kTempExtension = ".tmp";

// Only a path that does not exist is missing; any other read or parse failure is broken, and a
// broken file is moved aside by the next save.
enum class ReadState { missing, ok, broken };

struct ReadOutcome {
    ReadState state = ReadState::missing;
    PreferencesDocument document;
};

// Reads at most kMaximumPreferencesFileSize bytes; for missing and broken the document stays
// default-constructed, so callers start empty either way.
ReadOutcome readDocument(const std::filesystem::path& file)
{
    // Whatever sits at the path (a FIFO, a device, a huge file) must not stall or sink a launch.
    auto text = base::readRegularFile(AT_FDCWD, file.string(), kMaximumPreferencesFileSize);
    if (!text) {
        const auto* error = std::get_if<base::SysError>(&text.error());
        // Only a SysError with ENOENT counts as missing; a SysError with another code, or an error
        // of another kind, makes the file broken.
        return {error && error->code == ENOENT ? ReadState::missing : ReadState::broken, {}};
    }
    auto document = PreferencesDocument::parse(*text);
    if (!document)
        return {ReadState::broken, {}};
    return {ReadState::ok, std::move(*document)};
}

// For "preferences.json" this gives ".preferences.json.tmp-", a hidden name in the same folder as
// the target.
std::string tempPrefix(const std::string& name) { return "." + name + ".tmp-"; }

[[nodiscard]] SysResult<void> lockExclusive(int fd, bool wait)
{
    // With wait false the lock is non-blocking, so a temp file held by a live save makes flock
    // fail at once instead of stalling the sweep; EINTR retries the call.
    if (retryOnEintr([&] { return ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)); }) != 0)
        return sysFailure("flock");
    return {};
}

// Removes temp files of saves that were killed before their rename. A live save holds a lock
// on its temp file for its whole life, so only abandoned ones can be locked here.
// NOTE: another process's save between creating its temp file and locking it could lose that
// file here; its rename then fails and the save is retried with its next change.
void removeAbandonedTempFiles(int dirFd, const std::string& name)
{
    auto entries = base::listDirectory(dirFd);
    if (!entries)
        return;
    const std::string prefix = tempPrefix(name);
    for (const std::string& entry : *entries) {
        // "<prefix>XXXXXXXX.tmp" as the writer names them; "<prefix>XXXXXXXX" from older saves.
        const bool current = entry.size() == prefix.size() + kTempSuffixLength + kTempExtension.size()
                             && entry.ends_with(kTempExtension);
        // With prefix ".preferences.json.tmp-" (22 characters), a 34-character name ending in
        // ".tmp" or a 30-character name passes; anything else, the target itself included, is
        // skipped.
        if (!entry.starts_with(prefix) || !(current || entry.size() == prefix.size() + kTempSuffixLength))
            continue;
        // O_NOFOLLOW and O_NONBLOCK keep a symlink from being followed and a FIFO under a matching
        // name from blocking the open.
        auto fd = base::openAt(dirFd, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        // A lock that cannot be taken at once means a live save still owns the file, so it is left
        // alone.
        if (!fd || !lockExclusive(fd->get(), false))
            continue;
        auto opened = base::fstatFd(fd->get());
        auto named = base::statAt(dirFd, entry, AT_SYMLINK_NOFOLLOW);
        // Unlinks only when the locked descriptor is a regular file and is still the file the name
        // points to, so a file renamed in after the open is kept.
        if (opened && named && S_ISREG(opened->st_mode) && base::sameFile(*opened, *named))
            (void)base::unlinkAt(dirFd, entry, 0);
    }
}

// Moves a broken file aside under the first free ".broken" name; a missing file is fine.
[[nodiscard]] SysResult<void> moveAside(int dirFd, const std::string& name)
{
    // Tries "preferences.json.broken", then "-2" up to "-100"; renameNoReplaceAt fails with EEXIST
    // instead of overwriting an earlier broken copy.
    for (int attempt = 1; attempt <= kBrokenNameAttempts; ++attempt) {
        std::string target = name + ".broken";
        if (attempt > 1)
            target += "-" + base::formatInt(attempt);
        auto moved = base::renameNoReplaceAt(dirFd, name, dirFd, target);
        // ENOENT means there is no file left to move, so this counts as success and the save goes
        // on.
        if (moved || moved.error().code == ENOENT)
            return {};
        // Any error other than a name already taken ends the attempts and is returned.
        if (moved.error().code != EEXIST)
            return moved;
    }
    // All 100 names are taken; this is reported as EEXIST.
    return sysFailure("renameat2", EEXIST);
}

// The platform's atomic writer (0600, temp file beside the target, fsync, claim, fsync of the
// folder): a reader or a crash sees the old version or the new one, never a torn or empty file.
// The temp file is locked for its whole life, so the next save can tell it from an abandoned one.
[[nodiscard]] SysResult<void> replaceFile(const std::filesystem::path& file, std::string_view contents, bool moveOldAside)
{
    std::filesystem::path folder = file.parent_path();
    // A bare file name has an empty parent; "." stands for the current folder instead.
    if (folder.empty())
        folder = ".";
    if (auto made = base::makeFolders(folder); !made)
        return made;
    auto dir = base::openAt(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY);
    if (!dir)
        return std::unexpected(dir.error());
    const std::string name = file.filename().string();
    // Sweeping before each write clears what any earlier killed save left behind.
    removeAbandonedTempFiles(dir->get(), name);
    base::AtomicWriteOptions options;
    options.mode = 0600;
    options.temporaryPrefix = tempPrefix(name);
    // Blocking lock taken as soon as the temp file exists, so a concurrent sweep's non-blocking
    // lock fails on it.
    options.onTemporaryFile = [](int fd) { return lockExclusive(fd, true); };
    if (moveOldAside)
        options.beforeClaim = [&] { return moveAside(dir->get(), name); };
    return base::writeFileAtomically(dir->get(), name, contents, options);
}

} // namespace

// Each typed getter asks the virtual value() and then the PreferenceValue accessor; a missing key
// and a value of another type both give nullopt.
std::optional<std::string> PreferenceSource::stringValue(std::string_view key) const
{
    auto v = value(key);
    if (v && v->stringValue())
        return *v->stringValue();
    return std::nullopt;
}

std::optional<bool> PreferenceSource::boolValue(std::string_view key) const
{
    auto v = value(key);
    return v ? v->boolValue() : std::nullopt;
}

std::optional<std::int64_t> PreferenceSource::intValue(std::string_view key) const
{
    auto v = value(key);
    return v ? v->intValue() : std::nullopt;
}

std::optional<double> PreferenceSource::doubleValue(std::string_view key) const
{
    auto v = value(key);
    return v ? v->doubleValue() : std::nullopt;
}

std::optional<PreferenceValue::Data> PreferenceSource::dataValue(std::string_view key) const
{
    auto v = value(key);
    if (v && v->dataValue())
        return *v->dataValue();
    return std::nullopt;
}

std::optional<PreferenceValue::Array> PreferenceSource::arrayValue(std::string_view key) const
{
    auto v = value(key);
    if (v && v->arrayValue())
        return *v->arrayValue();
    return std::nullopt;
}

std::optional<PreferenceValue::Dict> PreferenceSource::dictValue(std::string_view key) const
{
    auto v = value(key);
    if (v && v->dictValue())
        return *v->dictValue();
    return std::nullopt;
}

PreferencesSnapshot PreferencesSnapshot::read(const std::filesystem::path& file)
{
    PreferencesSnapshot snapshot;
    ReadOutcome outcome = readDocument(file);
    // A broken file also counts as existing, so fileExisted() and readFailed() are both true for
    // it, while its values stay empty.
    snapshot.m_existed = outcome.state != ReadState::missing;
    snapshot.m_failed = outcome.state == ReadState::broken;
    snapshot.m_values = std::move(outcome.document.values);
    return snapshot;
}

std::optional<PreferenceValue> PreferencesSnapshot::value(std::string_view key) const
{
    auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

// The file is read before the saver thread starts; a broken load sets m_brokenPending so that the
// first successful save moves that file aside.
Preferences::Preferences(std::filesystem::path file, Options options)
    : m_file(std::move(file)), m_options(options)
{
    ReadOutcome outcome = readDocument(m_file);
    m_document = std::move(outcome.document);
    m_loadedBroken = m_brokenPending = outcome.state == ReadState::broken;
    // Started last because the thread captures this and locks m_mutex.
    m_saver = std::jthread([this](std::stop_token stop) { saverLoop(stop); });
}

Preferences::~Preferences()
{
    // The saver is stopped and joined first, so its save cannot run after this object's members
    // go; flush then writes whatever is unsaved, including changes whose earlier save failed.
    m_saver.request_stop();
    if (m_saver.joinable())
        m_saver.join();
    (void)flush(); // a failure here has nobody left to tell
}

bool Preferences::loadedBrokenFile() const
{
    std::lock_guard lock(m_mutex);
    return m_loadedBroken;
}

std::optional<PreferenceValue> Preferences::value(std::string_view key) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_document.values.find(key);
    if (it == m_document.values.end())
        return std::nullopt;
    return it->second;
}

bool Preferences::contains(std::string_view key) const
{
    std::lock_guard lock(m_mutex);
    // unreadable keys count as present even though value() returns nullopt for them.
    return m_document.values.contains(key) || m_document.unreadable.contains(key);
}

std::vector<std::string> Preferences::keys() const
{
    std::lock_guard lock(m_mutex);
    // Only readable values are listed; keys in unreadable are left out.
    std::vector<std::string> out;
    for (const auto& [key, value] : m_document.values)
        out.push_back(key);
    return out;
}

bool Preferences::set(std::string key, PreferenceValue value)
{
    // Validated before locking; a rejected call changes nothing.
    if (!isValidUtf8(key) || !value.isStorable())
        return false;
    std::lock_guard lock(m_mutex);
    // Setting a key drops any unreadable entry of the same name, so the key is not held twice.
    if (auto kept = m_document.unreadable.find(key); kept != m_document.unreadable.end())
        m_document.unreadable.erase(kept);
    auto it = m_document.values.find(key);
    // An equal value is a no-op: true is returned and no save is scheduled.
    if (it != m_document.values.end() && it->second == value)
        return true;
    m_document.values.insert_or_assign(std::move(key), std::move(value));
    markChangedLocked();
    return true;
}

void Preferences::remove(std::string_view key)
{
    std::lock_guard lock(m_mutex);
    bool changed = false;
    if (auto it = m_document.values.find(key); it != m_document.values.end()) {
        m_document.values.erase(it);
        changed = true;
    }
    if (auto it = m_document.unreadable.find(key); it != m_document.unreadable.end()) {
        m_document.unreadable.erase(it);
        changed = true;
    }
    // Removing a key that is absent from both maps schedules no save.
    if (changed)
        markChangedLocked();
}

// Caller holds m_mutex. m_dirtySince is set only on the first change after the last successful
// save, so the saver's deadline counts from that change. For example, changes at 0, 100 and 200 ms
// with a 250 ms delay are written at about 250 ms.
void Preferences::markChangedLocked()
{
    if (m_changeCount == m_savedCount)
        m_dirtySince = std::chrono::steady_clock::now();
    ++m_changeCount;
    m_wake.notify_all();
}

void Preferences::saverLoop(std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    while (!stop.stop_requested()) {
        // Waits for a change count that is neither saved nor already failed; after a failure
        // nothing is retried until another change raises m_changeCount. It returns false only when
        // a stop is requested.
        bool due = m_wake.wait(lock, stop, [&] { return m_changeCount != m_savedCount && m_changeCount != m_failedCount; });
        if (!due)
            break;
        // NOTE: the deadline counts from the first unsaved change, so a steady stream of
        // changes is still written every coalesceDelay.
        auto deadline = m_dirtySince + m_options.coalesceDelay;
        // Sleeps until the deadline, but wakes early when a flush saves everything or a stop is
        // requested.
        m_wake.wait_until(lock, stop, deadline, [&] { return m_changeCount == m_savedCount; });
        if (stop.stop_requested())
            break;
        if (m_changeCount == m_savedCount)
            continue; // flushed meanwhile
        // m_mutex is dropped for the write so readers and setters are not held up by disk I/O;
        // saveNow takes the lock itself.
        lock.unlock();
        (void)saveNow(); // the failure is kept in lastSaveError
        lock.lock();
    }
}

base::SysResult<void> Preferences::saveNow()
{
    // m_saveMutex keeps the saver, flush and destructor from writing at once. The count captured
    // with the serialized text is what gets recorded. Example: the snapshot is taken at count 5
    // and a set during the write raises it to 6. After success, m_savedCount is 5, m_dirtySince
    // restarts, and the saver writes again.
    std::lock_guard saveLock(m_saveMutex);
    std::string contents;
    std::uint64_t count = 0;
    bool moveAside = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_changeCount == m_savedCount)
            return {};
        contents = m_document.serialize();
        count = m_changeCount;
        // Read together with the snapshot, so the save that writes this document is the one that
        // moves the broken file aside.
        moveAside = m_brokenPending;
    }
    auto result = replaceFile(m_file, contents, moveAside);
    std::lock_guard lock(m_mutex);
    if (result) {
        m_savedCount = count;
        m_brokenPending = false;
        m_lastError.reset();
        if (m_changeCount != m_savedCount)
            m_dirtySince = std::chrono::steady_clock::now();
    } else {
        m_failedCount = count;
        m_lastError = result.error();
    }
    // Wakes the saver, whose waits depend on these counts.
    m_wake.notify_all();
    return result;
}

base::SysResult<void> Preferences::flush() { return saveNow(); }

std::optional<base::SysError> Preferences::lastSaveError() const
{
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

PreferencesEnvironment PreferencesEnvironment::fromProcess()
{
    const auto folders = base::UserFolders::from(base::processEnvironment());
    PreferencesEnvironment environment;
    if (folders.xdgConfigHome)
        environment.xdgConfigHome = folders.xdgConfigHome->string();
    environment.home = folders.home.string();
    if (folders.xdgDataHome)
        environment.xdgDataHome = folders.xdgDataHome->string();
    return environment;
}

std::filesystem::path PreferencesEnvironment::configHome() const
{
    base::UserFolders folders;
    folders.home = home;
    if (xdgConfigHome)
        folders.xdgConfigHome = base::absolutePathVariable({{"XDG_CONFIG_HOME", *xdgConfigHome}}, "XDG_CONFIG_HOME");
    return folders.configHome();
}

std::filesystem::path preferencesFile(const PreferencesEnvironment& environment)
{
    // For example "<config home>/kestrova/preferences.json".
    return environment.configHome() / "kestrova" / kPreferencesFileName;
}

std::filesystem::path legacyPreferencesFile(const PreferencesEnvironment& environment, std::string_view legacyName)
{
    return environment.configHome() / legacyName / kPreferencesFileName;
}

} // namespace kestrova::presets
