/*
 * Writes JSON crash and hang records into a private folder, giving each frame as a module file
 * name and offset when an executable file mapping holds it. install prepares everything a signal
 * handler reads ahead of time in static storage: the folder descriptor, the escaped names, the
 * module table, an alternate stack and a wake pipe. It then routes the fatal signals to onCrash
 * and SIGUSR2 to onSample. onCrash formats one record into a fixed buffer, writes it under a name
 * built from the run tag, and passes the signal on to the handler that was there before.
 * sampleThread signals a thread and waits on the pipe for its frames, which writeHangRecord turns
 * into numbered hang records.
 */
#include "Kestrova/settings/diagnostics/crash_handler.h"

#include "kestrova_base/files/sys_file.h"

#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace kestrova::app {

namespace {

// A signal's index here is also its index in HandlerState::previous.
constexpr std::array<int, 5> kCrashSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kMaximumModules = 1024;
constexpr std::size_t kNameSize = 192;
// Frames that do not fit in 48 KiB are dropped from the record.
constexpr std::size_t kRecordSize = 48 * 1024;
// Gives a handler room to run when a thread has exhausted its own stack.
constexpr std::size_t kAlternateStackSize = 64 * 1024;

// The range [start, end) of an executable mapping and the file offset where that mapping begins.
struct Module {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    std::uintptr_t fileOffset = 0;
    char name[kNameSize] = {}; // already escaped for a JSON string
};

// Everything the handlers read, prepared before they can run. Static storage: no allocation
// happens in a handler.
struct HandlerState {
    std::atomic<bool> installed{false};
    // Set by the first onCrash. A second fatal signal, on another thread or while a record is
    // being written, skips the record and goes straight to the previous handler.
    std::atomic<bool> crashing{false};
    // -1 while no folder is open; onCrash then writes nothing.
    int folderFd = -1;
    char crashName[kNameSize] = {};
    char runTag[kNameSize] = {};
    char appVersion[kNameSize] = {};
    std::array<Module, kMaximumModules> modules{};
    // Release and acquire order the table writes before the count, so a reader sees only complete
    // entries.
    std::atomic<std::size_t> moduleCount{0};
    // Kept both to pass each signal on and to restore the handlers in uninstall.
    std::array<struct sigaction, kCrashSignals.size()> previous{};
    struct sigaction previousSample {};
    // The only crash buffer; the crashing flag keeps it to one writer.
    char record[kRecordSize] = {};
    // The sampled thread's frames and the pipe its handler wakes the sampler through.
    std::array<void*, kMaximumStackFrames> sampleFrames{};
    // -1 until the sampled thread has stored its frames.
    std::atomic<int> sampleCount{-1};
    int sampleWake[2] = {-1, -1};
    // Numbers hang records within a run; install resets it to 0.
    std::atomic<int> hangCount{0};
};

HandlerState g_state;
alignas(16) char g_alternateStack[kAlternateStackSize];
// sampleFrames is a single buffer, so overlapping samples would overwrite each other.
std::mutex g_sampleMutex; // one sample at a time; never taken in a handler

// Appends to a fixed buffer; what does not fit is dropped. Async-signal-safe.
class FixedWriter {
public:
    // Writes no terminator; length() is the number of bytes kept.
    FixedWriter(char* buffer, std::size_t capacity) : m_buffer(buffer), m_capacity(capacity) {}

    void put(const char* text)
    {
        while (*text && m_length < m_capacity)
            m_buffer[m_length++] = *text++;
    }
    void put(char c)
    {
        if (m_length < m_capacity)
            m_buffer[m_length++] = c;
    }
    void hex(std::uintptr_t value)
    {
        // Digits go out low first and are printed in reverse. The do-while still gives 0x0 for
        // zero, and 2 * sizeof holds every digit of the widest value.
        char digits[2 * sizeof(value)];
        int count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value != 0);
        put("0x");
        while (count > 0)
            put(digits[--count]);
    }
    void decimal(long long value)
    {
        // Negating in unsigned arithmetic handles the most negative value without signed overflow;
        // 24 places hold its 19 digits.
        unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                                 : static_cast<unsigned long long>(value);
        if (value < 0)
            put('-');
        char digits[24];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        while (count > 0)
            put(digits[--count]);
    }
    std::size_t length() const { return m_length; }

private:
    char* m_buffer;
    std::size_t m_capacity;
    std::size_t m_length = 0;
};

// Only names the signals in kCrashSignals; any other signal appears as "signal".
const char* signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// Each frame takes the first mapping that contains it. For example, pc 0x7f0000001234 in a mapping
// at 0x7f0000001000 with file offset 0x2000 gives offset 0x2234. A frame outside every mapping is
// written as a raw address.
void putFrames(FixedWriter& out, void* const* frames, int count)
{
    out.put("\"frames\":[");
    const std::size_t modules = g_state.moduleCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        const auto pc = reinterpret_cast<std::uintptr_t>(frames[i]);
        const Module* found = nullptr;
        for (std::size_t m = 0; m < modules; ++m) {
            if (pc >= g_state.modules[m].start && pc < g_state.modules[m].end) {
                found = &g_state.modules[m];
                break;
            }
        }
        out.put(i == 0 ? "{" : ",{");
        if (found) {
            out.put("\"module\":\"");
            out.put(found->name);
            out.put("\",\"offset\":\"");
            out.hex(pc - found->start + found->fileOffset);
        } else {
            out.put("\"address\":\"");
            out.hex(pc);
        }
        out.put("\"}");
    }
    out.put(']');
}

// Opens the JSON object and ends with a comma; callers add their fields and close it. The tag and
// version were stripped at install of anything that would need escaping, so they are copied as
// they are.
void putHeader(FixedWriter& out, const char* kind)
{
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    out.put("{\"kind\":\"");
    out.put(kind);
    out.put("\",\"run\":\"");
    out.put(g_state.runTag);
    out.put("\",\"appVersion\":\"");
    out.put(g_state.appVersion);
    out.put("\",\"pid\":");
    out.decimal(::getpid());
    out.put(",\"time\":");
    out.decimal(now.tv_sec);
    out.put(',');
}

// open(O_EXCL|O_NOFOLLOW, 0600) in the pending folder, the whole record, close.
bool writeRecord(const char* name, const char* data, std::size_t size)
{
    // O_EXCL means an existing record with the same name is never overwritten, and that write
    // fails instead.
    const int fd = ::openat(g_state.folderFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::size_t written = 0;
    bool ok = true;
    // Short writes continue and EINTR retries; an error or a zero-byte write stops with false and
    // leaves a partial file.
    while (written < size) {
        const ssize_t count = ::write(fd, data + written, size - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            ok = false;
            break;
        }
        written += static_cast<std::size_t>(count);
    }
    ::close(fd);
    return ok;
}

std::size_t signalIndex(int signal)
{
    // Only signals from kCrashSignals are routed to onCrash, so the loop finds each one; 0 is only
    // a fallback.
    for (std::size_t i = 0; i < kCrashSignals.size(); ++i)
        if (kCrashSignals[i] == signal)
            return i;
    return 0;
}

void onCrash(int signal, siginfo_t* info, void*)
{
    // Restored at the end, so the interrupted code does not see errno changed by the handler's
    // calls.
    const int savedErrno = errno;
    // exchange lets exactly one crash write a record; with no folder open, only the pass-on below
    // happens.
    if (!g_state.crashing.exchange(true) && g_state.folderFd >= 0) {
        void* frames[kMaximumStackFrames];
        const int count = ::backtrace(frames, static_cast<int>(kMaximumStackFrames));
        FixedWriter out(g_state.record, sizeof(g_state.record));
        putHeader(out, "crash");
        out.put("\"signal\":");
        out.decimal(signal);
        out.put(",\"signalName\":\"");
        out.put(signalName(signal));
        out.put("\",\"code\":");
        out.decimal(info ? info->si_code : 0);
        out.put(",\"address\":\"");
        out.hex(info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0);
        out.put("\",");
        putFrames(out, frames, count);
        out.put("}\n");
        (void)writeRecord(g_state.crashName, g_state.record, out.length());
    }
    // The handler that was there before (the default: end with a core) takes the signal once
    // this one returns; a fault would otherwise repeat, a raise() would be swallowed.
    ::sigaction(signal, &g_state.previous[signalIndex(signal)], nullptr);
    ::raise(signal);
    // Reached only if the previous handler returns.
    errno = savedErrno;
}

void onSample(int, siginfo_t*, void*)
{
    const int savedErrno = errno;
    const int count = ::backtrace(g_state.sampleFrames.data(), static_cast<int>(g_state.sampleFrames.size()));
    g_state.sampleCount.store(count, std::memory_order_release);
    const char wake = 1;
    (void)!::write(g_state.sampleWake[1], &wake, 1);
    errno = savedErrno;
}

// Keeps what a JSON string may hold without escapes, up to the buffer's size.
void copyPlain(char* target, std::size_t size, const std::string& text)
{
    // Drops control bytes, quotes and backslashes instead of escaping them, and always ends with a
    // terminator. For example, a"b in 192 bytes becomes ab; with size 1 the result is empty.
    std::size_t length = 0;
    for (const char c : text) {
        if (length + 1 >= size)
            break;
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || c == '"' || c == '\\')
            continue;
        target[length++] = c;
    }
    target[length] = '\0';
}

// Executable mappings of files, from /proc/self/maps.
void mapModules()
{
    // Each line reads range, permissions, offset, device, inode and path. Only lines with x as the
    // third permission and an absolute path are kept, so anonymous mappings and bracketed names
    // such as [stack] are skipped.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    std::size_t count = 0;
    // Zeroed first, so a handler that runs while entries are being rewritten reads none of them.
    g_state.moduleCount.store(0, std::memory_order_release);
    // Mappings past 1024 are not recorded, and their frames appear as raw addresses.
    while (count < kMaximumModules && std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, permissions, offset, device, inode, path;
        fields >> range >> permissions >> offset >> device >> inode;
        std::getline(fields >> std::ws, path);
        if (permissions.size() < 3 || permissions[2] != 'x' || !path.starts_with('/'))
            continue;
        const auto dash = range.find('-');
        if (dash == std::string::npos)
            continue;
        Module& module = g_state.modules[count];
        module.start = std::stoull(range.substr(0, dash), nullptr, 16);
        module.end = std::stoull(range.substr(dash + 1), nullptr, 16);
        module.fileOffset = std::stoull(offset, nullptr, 16);
        copyPlain(module.name, sizeof(module.name), std::filesystem::path(path).filename().string());
        ++count;
    }
    g_state.moduleCount.store(count, std::memory_order_release);
}

[[nodiscard]] std::expected<base::UniqueFd, base::SysError> openPendingFolder(const std::filesystem::path& folder)
{
    const std::string path = folder.string();
    if (auto made = base::mkdirAt(AT_FDCWD, path, 0700); !made && made.error().code != EEXIST)
        return std::unexpected(made.error());
    auto fd = base::openAt(AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (!fd)
        return std::unexpected(fd.error());
    auto status = base::fstatFd(fd->get());
    if (!status)
        return std::unexpected(status.error());
    if (status->st_uid != ::geteuid())
        return std::unexpected(base::SysError{"pending folder owner", EPERM});
    if ((status->st_mode & 07777) != 0700) {
        if (auto narrowed = base::fchmodFd(fd->get(), 0700); !narrowed)
            return std::unexpected(narrowed.error());
    }
    return fd;
}

} // namespace

std::string CrashHandler::crashRecordName(const std::string& runTag)
{
    // For a run tag abc the name is run-abc-crash.json; it is passed through copyPlain before use.
    return "run-" + runTag + "-crash.json";
}

std::expected<void, base::SysError> CrashHandler::install(const std::filesystem::path& pendingFolder,
                                                              const std::string& runTag,
                                                              const std::string& appVersion)
{
    // Runs before the installed check, so calling install again refreshes the module table, for
    // example after libraries have loaded, without touching anything else.
    mapModules();
    // A second call keeps the first folder, tag and version.
    if (g_state.installed.load())
        return {};
    auto folder = openPendingFolder(pendingFolder);
    if (!folder)
        return std::unexpected(folder.error());
    // The pipe is made once and kept across uninstall. It is non-blocking, so neither the
    // handler's write nor the drain in sampleThread can block.
    if (g_state.sampleWake[0] < 0 && ::pipe2(g_state.sampleWake, O_CLOEXEC | O_NONBLOCK) != 0)
        return std::unexpected(base::SysError{"pipe2", errno});

    // backtrace() loads its unwinder on first use; that must not happen inside a handler.
    void* warmUp[4];
    (void)::backtrace(warmUp, 4);

    copyPlain(g_state.runTag, sizeof(g_state.runTag), runTag);
    copyPlain(g_state.appVersion, sizeof(g_state.appVersion), appVersion);
    copyPlain(g_state.crashName, sizeof(g_state.crashName), crashRecordName(runTag));
    // g_state owns the descriptor from here on; uninstall closes it.
    g_state.folderFd = folder->release();
    g_state.crashing.store(false);
    g_state.hangCount.store(0);

    stack_t current {};
    // An alternate stack is set only when the calling thread has none. sigaltstack works per
    // thread, so other threads keep whatever stack they had.
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t alternate {};
        alternate.ss_sp = g_alternateStack;
        alternate.ss_size = sizeof(g_alternateStack);
        (void)::sigaltstack(&alternate, nullptr);
    }

    struct sigaction action {};
    action.sa_sigaction = onCrash;
    // No SA_RESETHAND: onCrash puts the previous handler back itself before raising the signal
    // again.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kCrashSignals.size(); ++i)
        ::sigaction(kCrashSignals[i], &action, &g_state.previous[i]);

    struct sigaction sample {};
    sample.sa_sigaction = onSample;
    // SA_RESTART resumes system calls the sample interrupts on the sampled thread.
    sample.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&sample.sa_mask);
    ::sigaction(SIGUSR2, &sample, &g_state.previousSample);
    // Set last, so sampleThread and writeHangRecord only proceed once everything above is
    // prepared.
    g_state.installed.store(true);
    return {};
}

void CrashHandler::uninstall()
{
    // Restores the handlers and closes the folder; the pipe and the alternate stack stay.
    if (!g_state.installed.exchange(false))
        return;
    for (std::size_t i = 0; i < kCrashSignals.size(); ++i)
        ::sigaction(kCrashSignals[i], &g_state.previous[i], nullptr);
    ::sigaction(SIGUSR2, &g_state.previousSample, nullptr);
    ::close(g_state.folderFd);
    g_state.folderFd = -1;
}

bool CrashHandler::installed()
{
    return g_state.installed.load();
}

std::optional<StackSample> CrashHandler::sampleThread(pthread_t thread, std::chrono::milliseconds timeout)
{
    const std::lock_guard lock(g_sampleMutex);
    if (!installed())
        return std::nullopt;
    char drained[16];
    // Empties wake bytes left by an earlier sample that timed out, so poll waits for this one.
    while (::read(g_state.sampleWake[0], drained, sizeof(drained)) > 0) {
    }
    g_state.sampleCount.store(-1, std::memory_order_release);
    // pthread_kill returns nonzero when the signal cannot be sent, for example to a thread that
    // has ended.
    if (::pthread_kill(thread, SIGUSR2) != 0)
        return std::nullopt;
    struct pollfd wake {g_state.sampleWake[0], POLLIN, 0};
    int ready = 0;
    do {
        // An interrupted poll starts again with the whole timeout.
        ready = ::poll(&wake, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    const int count = g_state.sampleCount.load(std::memory_order_acquire);
    // A timeout, or a wake with no count stored, gives no sample.
    if (ready <= 0 || count < 0)
        return std::nullopt;
    StackSample sample;
    for (int i = 0; i < count; ++i)
        sample.frames.push_back(reinterpret_cast<std::uintptr_t>(g_state.sampleFrames[static_cast<std::size_t>(i)]));
    return sample;
}

bool CrashHandler::writeHangRecord(const StackSample& sample, std::chrono::milliseconds stalled)
{
    if (!installed())
        return false;
    std::array<void*, kMaximumStackFrames> frames{};
    // Frames past kMaximumStackFrames are left out.
    const std::size_t count = std::min(sample.frames.size(), frames.size());
    for (std::size_t i = 0; i < count; ++i)
        frames[i] = reinterpret_cast<void*>(sample.frames[i]);
    // Not called from a handler, so the buffer is allocated and g_state.record is left for
    // crashes.
    std::string buffer(kRecordSize, '\0');
    FixedWriter out(buffer.data(), buffer.size());
    putHeader(out, "hang");
    out.put("\"stalledMilliseconds\":");
    out.decimal(stalled.count());
    out.put(',');
    putFrames(out, frames.data(), static_cast<int>(count));
    out.put("}\n");
    // The first hang of run abc is run-abc-hang-1.json, the next -2. The tag is the stripped copy,
    // so it matches the crash record's name.
    const std::string name = "run-" + std::string(g_state.runTag) + "-hang-" +
                             std::to_string(g_state.hangCount.fetch_add(1) + 1) + ".json";
    return writeRecord(name.c_str(), buffer.data(), out.length());
}

} // namespace kestrova::app
