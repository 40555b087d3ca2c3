/*
 * Implements the registrar's building blocks for its flows. It discovers bundled actions and
 * excludes some of them, reads registry listings and judges whether a listed path is this install,
 * writes grants to the activation store and reads them back, and keeps a preference list of grant
 * keys it has seeded. Two process-wide mutexes serialise grant writes and seeded-list updates, and
 * the seeded update runs inside the write lock. It also migrates legacy-prefix grants once and
 * detects app version changes, persisting both in preferences.
 */
#include "Kestrova/finder/core/quick_action_registrar.h"

#include "Kestrova/finder/core/bundled_actions.h"

#include "converter_engine/preset.h"
#include "kestrova_base/files/sys_file.h"

#include <fcntl.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace kestrova::app {

namespace {

// Around every switch write, and the seeded-set update that follows it (always inside).
std::mutex& finderActiveLock()
{
    // A function-local static gives one lock, shared by every registrar instance and built on
    // first use.
    static std::mutex lock;
    return lock;
}

std::mutex& seededGrantsLock()
{
    static std::mutex lock;
    return lock;
}

// A missing key maps to absent, true to active and false to disabled.
FinderActiveState grantState(const std::map<std::string, bool>& grants, const std::string& id)
{
    auto it = grants.find(grantKey(id));
    if (it == grants.end())
        return FinderActiveState::absent;
    return it->second ? FinderActiveState::active : FinderActiveState::disabled;
}

long grantCount(std::size_t n)
{
    return static_cast<long>(n);
}

} // namespace

void sleepContinuous(std::chrono::milliseconds duration)
{
    // CLOCK_BOOTTIME keeps counting through system suspend, so the pause measures elapsed time
    // including sleep.
    timespec deadline{};
    ::clock_gettime(CLOCK_BOOTTIME, &deadline);
    const auto total = std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
    deadline.tv_sec += static_cast<time_t>(total / 1'000'000'000);
    deadline.tv_nsec += static_cast<long>(total % 1'000'000'000);
    // Carry: a start at 0.9 s plus 200 ms gives tv_nsec 1.1e9, which becomes one more second and
    // 0.1 s.
    if (deadline.tv_nsec >= 1'000'000'000) {
        deadline.tv_nsec -= 1'000'000'000;
        ++deadline.tv_sec;
    }
    // The absolute deadline lets the wait resume after a signal without drifting. clock_nanosleep
    // returns its error number instead of setting errno, so the loop compares the return value
    // with EINTR, and any other result ends it.
    while (::clock_nanosleep(CLOCK_BOOTTIME, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

std::optional<std::string> QuickActionRegistrar::resolvedLocation(const std::filesystem::path& path)
{
    auto real = base::realPath(path.string());
    if (!real)
        return std::nullopt;
    // Normalising removes "." segments and repeated separators, so equal real paths also compare
    // equal as strings.
    return std::filesystem::path(*real).lexically_normal().string();
}

QuickActionRegistrar::QuickActionRegistrar(RegistrarDependencies dependencies)
    : m_deps(std::move(dependencies)),
      m_log(m_deps.logger.value_or(base::categoryLogger(base::LogCategory::quickactions))),
      m_migrationLog(m_deps.migrationLogger.value_or(base::categoryLogger(base::LogCategory::migration)))
{
    // Absent hooks get defaults, so later calls use sleep and gate without checking them.
    if (!m_deps.sleep)
        m_deps.sleep = sleepContinuous;
    if (!m_deps.gate)
        m_deps.gate = &RegistrarGate::shared();
}

std::vector<DiscoveredAction> QuickActionRegistrar::discoverBundledActions() const
{
    return app::discoverBundledActions(m_deps.root);
}

bool QuickActionRegistrar::isExcluded(const DiscoveredAction& action) const
{
    // H.265 actions are always excluded; transcription actions never are, because they run no
    // preset.
    if (isHEVCActionID(action.id))
        return true;
    if (action.actionKind == "transcribe")
        return false;
    // A conversion runs a built-in preset; one the policy refuses (or none at all) would be
    // accepted by the helper and then turned down by the app.
    const auto& presets = engine::Preset::builtIns();
    auto preset = std::find_if(presets.begin(), presets.end(),
                               [&](const engine::Preset& p) { return p.id() == action.presetID; });
    if (preset == presets.end())
        return true;
    // Without a policy hook, a default-constructed policy decides.
    const auto policy = m_deps.policy ? m_deps.policy() : engine::EncoderCapabilityPolicy{};
    return !policy.allows(*preset);
}

RegistryListing QuickActionRegistrar::listing(const std::string& id) const
{
    return m_deps.registry->list(id);
}

QuickActionOwnership QuickActionRegistrar::judgeOwnership(const std::filesystem::path& location,
                                                          const std::optional<std::string>& listedPath) const
{
    // A missing or empty listed path gives no verdict instead of "elsewhere".
    if (!listedPath || listedPath->empty())
        return QuickActionOwnership::unknown();
    // If this install's location can't be resolved, its normalised form is compared, so a match
    // can still be judged ours.
    const auto own = resolvedLocation(location).value_or(location.lexically_normal().string());
    const auto listed = resolvedLocation(*listedPath);
    if (listed && *listed == own)
        return QuickActionOwnership::ours();
    // A listed path that resolves to a different place is reported in its resolved form; one that
    // no longer resolves is unknown.
    if (listed)
        return QuickActionOwnership::elsewhere(*listed);
    return QuickActionOwnership::unknown();
}

std::vector<QuickActionStatus> QuickActionRegistrar::loadStatuses(std::optional<std::map<std::string, bool>> grants) const
{
    // Grants passed in, such as a read-back, are used as given; otherwise the store is read now.
    const auto map = grants ? std::move(*grants) : m_deps.store->read();
    std::vector<QuickActionStatus> statuses;
    for (const auto& action : discoverBundledActions()) {
        if (isExcluded(action))
            continue;
        const auto listed = listing(action.id);
        statuses.push_back(QuickActionStatus{action.id, action.name, listed.election, grantState(map, action.id),
                                             judgeOwnership(action.root, listed.path)});
    }
    return statuses;
}

std::set<std::string> QuickActionRegistrar::undiscoveredIDs(const std::set<std::string>& ids) const
{
    std::set<std::string> undiscovered;
    for (const auto& id : ids) {
        if (listing(id).election == QuickActionElection::notDiscovered)
            undiscovered.insert(id);
    }
    return undiscovered;
}

bool QuickActionRegistrar::writeFinderActive(const std::map<std::string, bool>& grants)
{
    // Keys are recorded as seeded only after a successful write, under the same lock, so a failed
    // write adds nothing to the seeded list.
    std::lock_guard lock(finderActiveLock());
    if (!m_deps.store->write(grants))
        return false;
    recordSeededGrants(grants);
    return true;
}

std::map<std::string, bool> QuickActionRegistrar::readBackFinderActive()
{
    return m_deps.store->readBack();
}

std::set<std::string> QuickActionRegistrar::seededGrants() const
{
    // Takes the lock addSeeded uses, so a read doesn't interleave with its read-modify-write.
    std::lock_guard lock(seededGrantsLock());
    std::set<std::string> keys;
    if (auto array = m_deps.preferences->arrayValue(kSeededGrantsKey)) {
        for (const auto& value : *array) {
            if (const auto* text = value.stringValue())
                keys.insert(*text);
        }
    }
    return keys;
}

void QuickActionRegistrar::recordSeededGrants(const std::map<std::string, bool>& grants)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : grants)
        keys.push_back(key);
    addSeeded(keys);
}

void QuickActionRegistrar::recordSeededKeys(const std::vector<std::string>& keys)
{
    addSeeded(keys);
}

void QuickActionRegistrar::addSeeded(const std::vector<std::string>& keys)
{
    std::lock_guard lock(seededGrantsLock());
    std::set<std::string> seeded;
    if (auto array = m_deps.preferences->arrayValue(kSeededGrantsKey)) {
        for (const auto& value : *array) {
            // Entries that are not strings are dropped.
            if (const auto* text = value.stringValue())
                seeded.insert(*text);
        }
    }
    const auto before = seeded.size();
    seeded.insert(keys.begin(), keys.end());
    // If nothing new was added, the preference is not written again.
    if (seeded.size() == before)
        return;
    presets::PreferenceValue::Array stored;
    for (const auto& key : seeded) // a std::set iterates in ascending byte order
        stored.emplace_back(key);
    m_deps.preferences->set(std::string(kSeededGrantsKey), presets::PreferenceValue(std::move(stored)));
}

std::pair<std::vector<std::string>, std::vector<std::string>>
QuickActionRegistrar::partitionByKey(const std::vector<std::string>& ids, const std::set<std::string>& keys)
{
    std::pair<std::vector<std::string>, std::vector<std::string>> parts;
    for (const auto& id : ids)
        (keys.contains(grantKey(id)) ? parts.second : parts.first).push_back(id);
    return parts;
}

void QuickActionRegistrar::migrateLegacyGrants()
{
    // Once the done flag is set, the migration never runs again.
    if (m_deps.preferences->boolValue(kDidMigrateGrantsKey).value_or(false))
        return;
    const auto current = m_deps.store->read();
    std::map<std::string, bool> collected;
    for (const auto& [key, value] : current) {
        if (!key.starts_with(kLegacyGrantPrefix))
            continue;
        auto newKey = std::string(kCurrentGrantPrefix) + key.substr(kLegacyGrantPrefix.size());
        // An existing current-prefix key wins; a legacy value is copied only where no current key
        // exists.
        if (!current.contains(newKey))
            collected[newKey] = value;
    }
    // With nothing to copy, the flag is set at once.
    if (collected.empty()) {
        m_deps.preferences->set(std::string(kDidMigrateGrantsKey), true);
        m_migrationLog.log("grant migration: copied 0 legacy activation grant(s)");
        return;
    }
    const bool written = writeFinderActive(collected);
    const auto readBack = readBackFinderActive();
    // Confirmation needs a successful write, a non-empty read-back and every copied key read back
    // with its value; otherwise the flag stays unset and the next launch tries again.
    bool confirmed = written && !readBack.empty();
    for (const auto& [key, value] : collected) {
        auto it = readBack.find(key);
        confirmed = confirmed && it != readBack.end() && it->second == value;
    }
    if (confirmed) {
        m_deps.preferences->set(std::string(kDidMigrateGrantsKey), true);
        m_migrationLog.log("grant migration: copied %{public}ld legacy activation grant(s)", grantCount(collected.size()));
    } else {
        m_migrationLog.error("grant migration: write unconfirmed — will retry next launch");
    }
}

bool QuickActionRegistrar::appVersionChanged()
{
    const auto bundle = productBundle(m_deps.root);
    // Without a bundle, the fixed text "? (?)" is compared and stored as the version.
    const std::string current = bundle ? bundle->versionText() : "? (?)";
    const auto stored = m_deps.preferences->stringValue(kLastRunAppVersionKey);
    if (stored && *stored == current)
        return false;
    m_deps.preferences->set(std::string(kLastRunAppVersionKey), current);
    m_log.log("app version %{public}s → %{public}s", stored.value_or("none"), current);
    // True only when a different version was stored before, so a first run stores its version and
    // reports no change.
    return stored.has_value();
}

void QuickActionRegistrar::registrationWait(std::set<std::string> pending)
{
    // Sleeps before each check, up to 10 × 200 ms = 2 s, and stops early once every pending ID is
    // listed.
    for (int pass = 0; pass < kRegistrationPasses && !pending.empty(); ++pass) {
        m_deps.sleep(kRegistrationPause);
        pending = undiscoveredIDs(pending);
    }
}

} // namespace kestrova::app
