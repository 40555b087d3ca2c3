/*
 * Formats log records and routes them to journal, standard error or memory sinks. A Logger renders
 * its message into a LogRecord and hands it to a LogRouter, the process-wide one unless another
 * was given. Under the router's mutex, dispatch limits identical records per time window and
 * collects what must go out, then calls every sink after releasing the lock. Changing sinks or
 * flushing closes all windows first, so held-back counts reach the sinks that saw the first lines.
 * The role string and the standard-error flag are process-wide state that the sinks read on each
 * write.
 */
#include "kestrova_base/log/logger.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <tuple>

namespace kestrova::base {

namespace {

std::string_view levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::standard:
        return "default";
    case LogLevel::info:
        return "info";
    case LogLevel::debug:
        return "debug";
    case LogLevel::error:
        return "error";
    }
    // Reached only for a value outside the enumerators, which then prints as the standard level.
    return "default";
}

std::mutex& roleMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string& roleStorage()
{
    // Built on first use and guarded by roleMutex; until setLogRole runs it holds the GNU short
    // program name, or stays empty when that is null.
    static std::string role = program_invocation_short_name ? program_invocation_short_name : "";
    return role;
}

std::atomic<bool> logKeptOffStandardError{false};

void writeAll(int fd, std::string_view text)
{
    // A partial write moves the view past the bytes already written, and the loop sends the rest.
    // EINTR retries, and any other error drops what remains.
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return; // nowhere left to report a failing log write
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

void MemoryLogSink::write(const LogRecord& record)
{
    std::lock_guard lock(m_mutex);
    m_records.push_back(record);
}

std::vector<LogRecord> MemoryLogSink::records() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy, so callers can read it while other threads keep writing.
    return m_records;
}

std::vector<std::string> MemoryLogSink::messages() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& r : m_records)
        out.push_back(r.message);
    return out;
}

void MemoryLogSink::clear()
{
    std::lock_guard lock(m_mutex);
    m_records.clear();
}

void keepLogOffStandardError()
{
    logKeptOffStandardError.store(true);
}

void StderrLogSink::write(const LogRecord& record)
{
    // Only descriptor 2 is suppressed; a sink built on another descriptor keeps writing after
    // keepLogOffStandardError.
    if (m_fd == STDERR_FILENO && logKeptOffStandardError.load())
        return;
    // For example, role "cli", category "engine" and level error give "kestrova[cli] engine error:
    // <message>".
    std::string line = "kestrova[" + logRole() + "] " + record.category + " " + std::string(levelName(record.level))
        + ": " + record.message + "\n";
    writeAll(m_fd, line); // one write keeps lines from different threads apart
}

int journalPriority(LogLevel level)
{
    switch (level) {
    case LogLevel::standard:
        return 5;
    case LogLevel::info:
        return 6;
    case LogLevel::debug:
        return 7;
    case LogLevel::error:
        return 3;
    }
    // Same fallback as levelName: an out-of-range level is sent at the standard level's priority.
    return 5;
}

std::vector<std::string> JournalLogSink::fields(const LogRecord& record, std::string_view role)
{
    // The order matters: write copies at most the first six entries into its iovec array.
    return {
        "MESSAGE=" + record.message,
        "PRIORITY=" + std::to_string(journalPriority(record.level)),
        "SYSLOG_IDENTIFIER=kestrova",
        "KESTROVA_SUBSYSTEM=" + record.subsystem,
        "KESTROVA_CATEGORY=" + record.category,
        "KESTROVA_ROLE=" + std::string(role),
    };
}

bool JournalLogSink::available()
{
    struct stat st {};
    return ::stat("/run/systemd/journal/socket", &st) == 0 && S_ISSOCK(st.st_mode);
}

void JournalLogSink::write(const LogRecord& record)
{
    // The iovecs point into the strings of f, which must stay alive until sd_journal_sendv
    // returns.
    std::vector<std::string> f = fields(record, logRole());
    std::array<iovec, 6> iov{};
    for (std::size_t i = 0; i < iov.size() && i < f.size(); ++i)
        iov[i] = iovec{f[i].data(), f[i].size()};
    // sendv carries the message as one field whatever it holds (newlines included).
    if (sd_journal_sendv(iov.data(), static_cast<int>(iov.size())) < 0)
        StderrLogSink().write(record); // the journal went away: keep the line rather than drop it
}

LogRouter::LogRouter(RepeatLimit limit, Clock clock) : m_limit(limit), m_clock(std::move(clock)) {}

LogRouter& LogRouter::shared()
{
    static LogRouter* router = [] {
        // The sink is chosen once, at first use; if the journal socket appears later, the router
        // does not switch to it.
        auto* r = new LogRouter; // never destroyed: loggers may run during static destruction
        if (JournalLogSink::available())
            r->addSink(std::make_shared<JournalLogSink>());
        else
            r->addSink(std::make_shared<StderrLogSink>());
        // The sinks read the role: made first, it is destroyed after the exit handler runs.
        (void)logRole();
        // Flushes the held-back counts at a normal exit, when the shared router is still alive
        // because it is never deleted.
        std::atexit([] { shared().flushRepeats(); });
        return r;
    }();
    return *router;
}

// A change of sinks starts the repeat counts afresh: the sinks that saw the first lines get
// their counts now, and a new sink sees every line from its start.
void LogRouter::changeSinks(const std::function<void(std::vector<std::shared_ptr<LogSink>>&)>& change)
{
    std::vector<LogRecord> out;
    std::vector<std::shared_ptr<LogSink>> before;
    {
        std::lock_guard lock(m_mutex);
        // Windows are closed before the change, and their repeat lines go to the old sinks, copied
        // here, outside the lock.
        before = m_sinks;
        while (!m_windows.empty())
            closeWindowLocked(m_windows.begin(), out);
        change(m_sinks);
    }
    write(out, before);
}

void LogRouter::addSink(std::shared_ptr<LogSink> sink)
{
    changeSinks([&](auto& sinks) { sinks.push_back(std::move(sink)); });
}

void LogRouter::removeSink(const std::shared_ptr<LogSink>& sink)
{
    changeSinks([&](auto& sinks) { std::erase(sinks, sink); });
}

void LogRouter::setSinks(std::vector<std::shared_ptr<LogSink>> sinks)
{
    changeSinks([&](auto& current) { current = std::move(sinks); });
}

bool LogRouter::RecordOrder::operator()(const LogRecord& a, const LogRecord& b) const
{
    // Compares the message first, then category, subsystem and level; records equal in all four
    // share one window.
    return std::tie(a.message, a.category, a.subsystem, a.level) < std::tie(b.message, b.category, b.subsystem, b.level);
}

LogRecord LogRouter::repeatRecord(const LogRecord& record, std::int64_t count)
{
    LogRecord repeat = record;
    // For example, a count of 1 appends " [repeated 1 more time]" and a count of 3 appends "
    // [repeated 3 more times]".
    repeat.message += " [repeated " + std::to_string(count) + (count == 1 ? " more time]" : " more times]");
    return repeat;
}

void LogRouter::closeWindowLocked(Windows::iterator it, std::vector<LogRecord>& out) const
{
    // A window that held nothing back closes silently.
    if (it->second.heldBack > 0)
        out.push_back(repeatRecord(it->first, it->second.heldBack));
    m_windows.erase(it);
}

// Called only outside m_mutex, so a sink that logs through this router cannot deadlock on the
// non-recursive mutex.
void LogRouter::write(const std::vector<LogRecord>& records, const std::vector<std::shared_ptr<LogSink>>& sinks) const
{
    for (const auto& record : records) {
        for (const auto& sink : sinks)
            sink->write(record);
    }
}

void LogRouter::dispatch(const LogRecord& record) const
{
    const auto now = m_clock();
    std::vector<LogRecord> out;
    std::vector<std::shared_ptr<LogSink>> sinks;
    {
        std::lock_guard lock(m_mutex);
        sinks = m_sinks;
        for (auto it = m_windows.begin(); it != m_windows.end();) {
            // The successor is saved first, because closeWindowLocked erases the current entry.
            auto next = std::next(it);
            if (now - it->second.start >= m_limit.interval)
                closeWindowLocked(it, out);
            it = next;
        }
        // With lines = 10, twelve identical records within the interval write ten and hold back
        // two. The first dispatch after the interval closes that window and emits the repeat line
        // ahead of the new record.
        auto [it, added] = m_windows.try_emplace(record, Window{now});
        if (it->second.written < m_limit.lines) {
            ++it->second.written;
            out.push_back(record);
        } else {
            ++it->second.heldBack;
        }
        // Evicts only when this call added a window past the limit, choosing the window with the
        // earliest start.
        if (added && m_windows.size() > kMaxTrackedRecords) {
            auto oldest = std::min_element(m_windows.begin(), m_windows.end(), [](const auto& a, const auto& b) {
                return a.second.start < b.second.start;
            });
            closeWindowLocked(oldest, out);
        }
    }
    write(out, sinks);
}

void LogRouter::flushRepeats() const
{
    std::vector<LogRecord> out;
    std::vector<std::shared_ptr<LogSink>> sinks;
    {
        std::lock_guard lock(m_mutex);
        sinks = m_sinks;
        while (!m_windows.empty())
            closeWindowLocked(m_windows.begin(), out);
    }
    write(out, sinks);
}

void setLogRole(std::string role)
{
    std::lock_guard lock(roleMutex());
    roleStorage() = std::move(role);
}

std::string logRole()
{
    std::lock_guard lock(roleMutex());
    return roleStorage();
}

Logger::Logger(std::string subsystem, std::string category, LogRouter* router)
    : m_subsystem(std::move(subsystem)), m_category(std::move(category)), m_router(router)
{
}

void Logger::writeRecord(LogLevel level, std::string_view format, std::initializer_list<LogArg> args) const
{
    LogRecord record{m_subsystem, m_category, level,
                     renderLogMessage(format, std::span<const LogArg>(args.begin(), args.size()))};
    (m_router ? *m_router : LogRouter::shared()).dispatch(record);
}

Logger makeCategoryLogger(std::string category)
{
    static const std::string subsystem(kLogSubsystem); // read once, shared by every category
    return Logger(subsystem, std::move(category));
}

std::string_view logCategoryName(LogCategory category)
{
    switch (category) {
    case LogCategory::quickactions:
        return "quickactions";
    case LogCategory::migration:
        return "migration";
    case LogCategory::handoff:
        return "handoff";
    case LogCategory::engine:
        return "engine";
    case LogCategory::recording:
        return "recording";
    case LogCategory::diagnostics:
        return "diagnostics";
    case LogCategory::updates:
        return "updates";
    case LogCategory::notifications:
        return "notifications";
    case LogCategory::pathtool:
        return "pathtool";
    case LogCategory::transcription:
        return "transcription";
    }
    return "diagnostics";
}

const Logger& categoryLogger(LogCategory category)
{
    // One function-local static: created once, whichever thread comes first.
    static const std::vector<Logger> loggers = [] {
        std::vector<Logger> all;
        for (int i = 0; i <= static_cast<int>(LogCategory::transcription); ++i)
            all.push_back(makeCategoryLogger(std::string(logCategoryName(static_cast<LogCategory>(i)))));
        return all;
    }();
    // Relies on the enumerators counting up from 0 without gaps; at() throws for a value outside
    // them.
    return loggers.at(static_cast<std::size_t>(category));
}

} // namespace kestrova::base
