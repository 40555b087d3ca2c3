// Category loggers of the "com.kestrova.app" subsystem: messages are rendered in-process,
// private values already replaced by "<private>", then handed to the sinks (journal,
// standard error, memory for tests).
#pragma once

#include "kestrova_base/log/log_format.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::base {

inline constexpr std::string_view kLogSubsystem = "com.kestrova.app";

enum class LogLevel { standard, info, debug, error }; // standard = the unified log's default level

// One rendered entry; nothing in it is private any more.
struct LogRecord {
    std::string subsystem;
    std::string category;
    LogLevel level = LogLevel::standard;
    std::string message;
    bool operator==(const LogRecord&) const = default;
};

// Receives rendered records; called from any thread, possibly at once.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord& record) = 0;
};

// Keeps every record, for tests.
class MemoryLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override;
    std::vector<LogRecord> records() const;
    std::vector<std::string> messages() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<LogRecord> m_records;
};

// "kestrova[<role>] <category> <level>: <message>" lines on a descriptor (standard error by default).
// Writes nothing to standard error once keepLogOffStandardError() was called.
class StderrLogSink final : public LogSink {
public:
    explicit StderrLogSink(int fd = 2) : m_fd(fd) {}
    void write(const LogRecord& record) override;

private:
    int m_fd;
};

// sd_journal_send with the MESSAGE, PRIORITY and KESTROVA_* fields.
class JournalLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override;
    // True when the journal's socket exists.
    static bool available();
    // The "NAME=value" fields sent for a record under the process's role.
    static std::vector<std::string> fields(const LogRecord& record, std::string_view role);
};

// syslog priority of a level: default 5, info 6, debug 7, error 3.
int journalPriority(LogLevel level);

// Where a logger's records go. The process-wide router starts with the journal when it is
// there, else standard error. Thread-safe; sinks are called outside its lock.
//
// Identical records (same subsystem, category, level and message) are limited: within an
// interval that starts with the first of them, only the first `lines` go out; the rest are
// counted, and one "<message> [repeated K more times]" follows once the interval is over (with
// the next record of any kind, a change of sinks, or flushRepeats()). A flood of one refusal
// cannot fill the journal, and nothing is silently lost.
class LogRouter {
public:
    struct RepeatLimit {
        std::size_t lines = 10;
        std::chrono::steady_clock::duration interval = std::chrono::seconds(10);
    };
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    LogRouter() : LogRouter(RepeatLimit{}) {}
    explicit LogRouter(RepeatLimit limit, Clock clock = std::chrono::steady_clock::now);
    LogRouter(const LogRouter&) = delete;
    LogRouter& operator=(const LogRouter&) = delete;

    // Flushes its pending repeat counts when the process exits normally.
    static LogRouter& shared();

    void addSink(std::shared_ptr<LogSink> sink);
    void removeSink(const std::shared_ptr<LogSink>& sink);
    void setSinks(std::vector<std::shared_ptr<LogSink>> sinks);
    void dispatch(const LogRecord& record) const;
    // Writes the repeat line of every record held back so far and starts afresh.
    void flushRepeats() const;

    // Records tracked at once; past it the oldest one's count is written out early.
    static constexpr std::size_t kMaxTrackedRecords = 256;

private:
    struct RecordOrder {
        bool operator()(const LogRecord& a, const LogRecord& b) const;
    };
    struct Window {
        std::chrono::steady_clock::time_point start;
        std::size_t written = 0;
        std::int64_t heldBack = 0;
    };
    using Windows = std::map<LogRecord, Window, RecordOrder>;

    static LogRecord repeatRecord(const LogRecord& record, std::int64_t count);
    void closeWindowLocked(Windows::iterator it, std::vector<LogRecord>& out) const;
    void changeSinks(const std::function<void(std::vector<std::shared_ptr<LogSink>>&)>& change);
    void write(const std::vector<LogRecord>& records, const std::vector<std::shared_ptr<LogSink>>& sinks) const;

    const RepeatLimit m_limit;
    const Clock m_clock;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<LogSink>> m_sinks;
    mutable Windows m_windows;
};

// For a program whose standard error belongs to its user, one line per failure: from now on no
// record is written there, neither without a journal nor when the journal goes away; such
// records are dropped. Any thread; for good.
void keepLogOffStandardError();

// The program's role in KESTROVA_ROLE and on stderr lines ("gui", "cli", "action"); set once at
// start-up; until then the executable's short name.
void setLogRole(std::string role);
std::string logRole();

// A logger for one category. Cheap to copy; usable from any thread.
class Logger {
public:
    Logger(std::string subsystem, std::string category, LogRouter* router = nullptr);

    const std::string& subsystem() const { return m_subsystem; }
    const std::string& category() const { return m_category; }

    template <typename... Args>
    void log(LogFormat<std::type_identity_t<Args>...> format, const Args&... args) const
    {
        writeRecord(LogLevel::standard, format.text(), {makeLogArg(args)...});
    }
    template <typename... Args>
    void info(LogFormat<std::type_identity_t<Args>...> format, const Args&... args) const
    {
        writeRecord(LogLevel::info, format.text(), {makeLogArg(args)...});
    }
    template <typename... Args>
    void debug(LogFormat<std::type_identity_t<Args>...> format, const Args&... args) const
    {
        writeRecord(LogLevel::debug, format.text(), {makeLogArg(args)...});
    }
    template <typename... Args>
    void error(LogFormat<std::type_identity_t<Args>...> format, const Args&... args) const
    {
        writeRecord(LogLevel::error, format.text(), {makeLogArg(args)...});
    }

private:
    void writeRecord(LogLevel level, std::string_view format, std::initializer_list<LogArg> args) const;

    std::string m_subsystem;
    std::string m_category;
    LogRouter* m_router;
};

// A logger of the given category over the product's subsystem.
Logger makeCategoryLogger(std::string category);

enum class LogCategory {
    quickactions,
    migration,
    handoff,
    engine,
    recording,
    diagnostics,
    updates,
    notifications,
    pathtool,
    transcription, // last: categoryLogger counts up to it
};

std::string_view logCategoryName(LogCategory category);

// The process-wide logger of a category, created once on first use from any thread.
const Logger& categoryLogger(LogCategory category);

} // namespace kestrova::base
