/*
 * Finds and ends this user's action-helper processes whose executable in the helpers folder has
 * since been replaced or deleted. requestScan hands a scan to the shared ScanScheduler, which
 * merges requests and spaces runs at least a second apart on one background thread. scan walks
 * /proc for the user's pids and pins each one with a pidfd. It then filters by comm name and
 * executable path prefix, asks isStale, and sends SIGTERM through the pidfd. Only signals that
 * were delivered are counted.
 */
#include "intake_handoff/stale_action_processes.h"

#include "intake_handoff/handoff_server.h"
#include "intake_handoff/install_root.h"
#include "intake_handoff/process_executable.h"
#include "kestrova_base/files/regular_file_read.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/processes/sys_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <set>

namespace kestrova::handoff {

namespace {

std::optional<pid_t> parsePid(const char* name)
{
    pid_t pid = 0;
    if (!*name)
        return std::nullopt;
    for (const char* c = name; *c; ++c) {
        // Only digits are accepted, so "self" and the other /proc entries are skipped. The bound
        // stops the loop before one more digit could overflow pid_t.
        if (*c < '0' || *c > '9' || pid > 100'000'000)
            return std::nullopt;
        pid = pid * 10 + (*c - '0');
    }
    return pid > 0 ? std::optional(pid) : std::nullopt;
}

std::optional<std::string> processName(pid_t pid)
{
    // The kernel keeps a name to 15 bytes; anything longer is not a comm file.
    auto name = base::readRegularFile(AT_FDCWD, "/proc/" + std::to_string(pid) + "/comm", 64);
    if (!name || name->empty())
        return std::nullopt;
    if (name->ends_with('\n'))
        name->pop_back();
    return std::move(*name);
}

std::vector<std::string> rootPrefixes(const std::filesystem::path& root)
{
    std::set<std::string> prefixes;
    // Both the lexical form and the form with links resolved get a trailing '/'. So
    // "/opt/app/helpers" matches "/opt/app/helpers/x" but not "/opt/app/helpersx", and the set
    // drops the duplicate when both forms are equal.
    std::string plain = root.lexically_normal().string();
    while (plain.size() > 1 && plain.ends_with('/'))
        plain.pop_back();
    prefixes.insert(plain + "/");
    if (auto resolved = base::realPath(root.string()))
        prefixes.insert(*resolved + "/");
    return {prefixes.begin(), prefixes.end()};
}

// A serial thread that runs delayed work in due order.
class SerialDelayedRunner {
public:
    void post(std::uint64_t delayNanoseconds, std::function<void()> work)
    {
        auto due = std::chrono::steady_clock::now() + std::chrono::nanoseconds(delayNanoseconds);
        std::lock_guard lock(m_lock);
        m_work.emplace_back(due, std::move(work));
        // The stable sort keeps items with equal due times in the order they were posted.
        std::stable_sort(m_work.begin(), m_work.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        if (!m_thread.joinable())
            m_thread = std::thread([this] { loop(); });
        m_wake.notify_all();
    }

private:
    [[noreturn]] void loop()
    {
        std::unique_lock lock(m_lock);
        for (;;) {
            if (m_work.empty()) {
                m_wake.wait(lock);
                continue;
            }
            // A wake-up before the front item is due, whether from a post or a spurious wake,
            // loops back. This lets a newly posted item with an earlier due time be taken first.
            if (m_wake.wait_until(lock, m_work.front().first) == std::cv_status::no_timeout
                && std::chrono::steady_clock::now() < m_work.front().first)
                continue;
            auto work = std::move(m_work.front().second);
            m_work.pop_front();
            // The lock is released while the work runs, so post can add items in the meantime.
            lock.unlock();
            work();
            lock.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> m_work;
    std::thread m_thread;
};

} // namespace

void StaleActionProcesses::requestScan()
{
    auto root = currentInstallRoot();
    if (!root)
        return;
    std::filesystem::path helpers = helpersFolder(*root);
    auto st = base::statAt(AT_FDCWD, helpers, 0);
    if (!st || !S_ISDIR(st->st_mode))
        return;
    ScanScheduler::shared().schedule([helpers] { scan(helpers, kActionHelperName); });
}

std::int64_t StaleActionProcesses::scan(const std::filesystem::path& helpersRoot, const std::string& executableName,
                                        const base::Logger& logger)
{
    auto prefixes = rootPrefixes(helpersRoot);
    std::int64_t count = 0;
    for (pid_t pid : userProcessIDs()) {
        // Pinned first, so the checks below and the signal concern one and the same process.
        auto pidfd = base::pidfdOpen(pid);
        if (!pidfd)
            continue;
        auto name = processName(pid);
        // NOTE: comm holds at most 15 bytes, so longer names compare by that prefix.
        if (!name || *name != executableName.substr(0, 15))
            continue;
        auto path = executablePath(pid);
        if (!path || std::none_of(prefixes.begin(), prefixes.end(), [&](const auto& p) { return path->starts_with(p); }))
            continue;
        // Only a SIGTERM that the pidfd delivered is counted. A process that ended after being
        // pinned fails the send and is not counted.
        if (isStale(pid, prefixes) && base::pidfdSendSignal(pidfd->get(), SIGTERM))
            ++count;
    }
    if (count >= 1)
        logger.log("ended %{public}ld file-manager action process(es) still running code from before an update",
                   static_cast<long>(count));
    return count;
}

std::vector<pid_t> StaleActionProcesses::userProcessIDs()
{
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return pids;
    // Ownership is taken from the owner of the /proc/<pid> directory, checked without following
    // links and compared with the real user ID.
    uid_t uid = ::getuid();
    while (dirent* entry = ::readdir(proc)) {
        auto pid = parsePid(entry->d_name);
        if (!pid)
            continue;
        auto st = base::statAt(::dirfd(proc), entry->d_name, AT_SYMLINK_NOFOLLOW);
        if (st && st->st_uid == uid)
            pids.push_back(*pid);
    }
    ::closedir(proc);
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::optional<std::string> StaleActionProcesses::executablePath(pid_t pid)
{
    auto running = processExecutable(pid);
    if (!running || running->path.empty())
        return std::nullopt;
    return std::filesystem::path(running->path).lexically_normal().string();
}

bool StaleActionProcesses::isStale(pid_t pid, const std::vector<std::string>& prefixes)
{
    auto running = processExecutable(pid);
    if (!running)
        return false;
    // Any path outside the helpers prefixes counts as stale. scan only calls this for processes it
    // has already found inside them.
    if (std::none_of(prefixes.begin(), prefixes.end(), [&](const auto& p) { return running->path.starts_with(p); }))
        return true;
    // Matching the process against its own path gives replaced when the file is deleted or when
    // another file now sits at that path.
    return matchExecutable(*running, {running->path}) == ExecutableMatch::replaced;
}

ScanScheduler::ScanScheduler(Uptime uptime, Executor executor)
    : m_uptime(std::move(uptime)), m_executor(std::move(executor))
{
}

ScanScheduler& ScanScheduler::shared()
{
    // Both objects are never deleted, so no destructor runs at exit. Destroying the runner while
    // its thread is still joinable would call std::terminate.
    static auto* runner = new SerialDelayedRunner;
    static auto* scheduler = new ScanScheduler(monotonicNanoseconds, [](std::uint64_t delay, std::function<void()> work) {
        runner->post(delay, std::move(work));
    });
    return *scheduler;
}

void ScanScheduler::schedule(std::function<void()> work)
{
    std::uint64_t delay = 0;
    {
        std::lock_guard lock(m_lock);
        // A request made while a run is already pending is dropped, because the pending run covers
        // it.
        if (m_pending)
            return;
        m_pending = true;
        // A zero m_lastStart means no run has started yet, so the first scan has no delay. For
        // example, a last start at 10.0 s and a current time of 10.3 s give a delay of 0.7 s.
        if (m_lastStart != 0) {
            std::uint64_t now = m_uptime();
            // A clock that reads earlier than the last start means no wait, as a negative one does.
            if (now >= m_lastStart && now - m_lastStart < kSpacingNanoseconds)
                delay = kSpacingNanoseconds - (now - m_lastStart);
        }
    }
    m_executor(delay, [this, work = std::move(work)] { run(work); });
}

void ScanScheduler::run(const std::function<void()>& work)
{
    {
        std::lock_guard lock(m_lock);
        // pending is cleared before the work runs. A request that arrives during a scan therefore
        // schedules one more run, spaced a second from this start.
        m_pending = false;
        m_lastStart = m_uptime();
    }
    work();
}

} // namespace kestrova::handoff
