/*
 * Copies a file's bytes from one descriptor to another. copyFileData runs the copy loop, and
 * copyUnchangedFile wraps it with a check that the source did not change while it was copied.
 * copyFileData tries copyFileRange in 8 MiB chunks and falls back to 1 MiB read/write chunks when
 * range copying is refused. It checks the cancel token before each chunk and starts writeback
 * every 8 MiB. copyUnchangedFile compares the source's status before and after the copy, and
 * fsyncs the target only when they match.
 */
#include "kestrova_base/files/file_copy.h"

#include "kestrova_base/files/sys_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <new>

namespace kestrova::base {

namespace {
// kCopyRangeChunk also sets how much unflushed data may build up before writeback is started.
constexpr std::size_t kCopyRangeChunk = 8 * 1024 * 1024;
constexpr std::size_t kFallbackChunk = 1024 * 1024;
} // namespace

SysResult<void> copyFileData(int sourceFd, int destinationFd, const CancelToken& cancel,
                             const std::function<void(std::uint64_t bytes)>& onCopied)
{
    auto cancelled = [&] { return cancel.isCancelled(); };
    // Any failure seen after cancellation is reported as ECANCELED, so an interrupted copy reads
    // as cancelled.
    auto failedWith = [&](const SysError& error) -> SysResult<void> {
        if (cancelled())
            return sysFailure("copyFileData", ECANCELED);
        return std::unexpected(error);
    };
    // Writeback of each chunk starts as soon as it is copied, so the caller's fsync finds
    // little left to write instead of the whole file.
    off_t start = ::lseek(destinationFd, 0, SEEK_CUR);
    // Counts from the destination's current offset. If lseek fails, bytes are still counted and
    // reported, but writeback is never started.
    std::uint64_t written = start < 0 ? 0 : static_cast<std::uint64_t>(start);
    std::uint64_t flushedTo = written;
    auto startWriteback = [&](std::size_t bytes) {
        written += bytes;
        if (onCopied)
            onCopied(bytes);
        // For example, from offset 0 with 8 MiB chunks, 20 MiB starts writeback of 0–8 and 8–16
        // MiB; the last 4 MiB is left to the caller's fsync.
        if (start < 0 || written - flushedTo < kCopyRangeChunk)
            return;
        (void)syncFileRange(destinationFd, flushedTo, written - flushedTo, SYNC_FILE_RANGE_WRITE);
        flushedTo = written;
    };
    bool useRange = true;
    std::unique_ptr<char[]> buffer;
    for (;;) {
        if (cancelled())
            return sysFailure("copyFileData", ECANCELED);
        if (useRange) {
            auto copied = copyFileRange(sourceFd, destinationFd, kCopyRangeChunk);
            if (copied) {
                if (*copied == 0)
                    return {};
                startWriteback(*copied);
                continue;
            }
            // Only these codes switch to the fallback; any other error ends the copy.
            int code = copied.error().code;
            if (code != EXDEV && code != EINVAL && code != ENOSYS && code != EOPNOTSUPP && code != EBADF)
                return failedWith(copied.error());
            // The offsets have moved as far as the kernel copied; plain reads go on from there.
            useRange = false;
        }
        // The buffer is allocated once, when the fallback is first used, and a failed allocation
        // gives ENOMEM instead of throwing.
        if (!buffer) {
            buffer.reset(new (std::nothrow) char[kFallbackChunk]);
            if (!buffer)
                return sysFailure("copyFileData", ENOMEM);
        }
        auto got = readFd(sourceFd, buffer.get(), kFallbackChunk);
        if (!got)
            return failedWith(got.error());
        if (*got == 0)
            return {};
        if (auto put = writeAll(destinationFd, buffer.get(), *got); !put)
            return failedWith(put.error());
        startWriteback(*got);
    }
}

namespace {

bool sameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

SysResult<void> copyUnchangedFile(int sourceFd, int targetFd, const CancelToken& cancel,
                                  const std::optional<struct stat>& recorded,
                                  const std::function<void(std::uint64_t bytes)>& onCopied)
{
    auto now = fstatFd(sourceFd);
    if (!now)
        return std::unexpected(now.error());
    // Given a recorded status, changes made since it was taken also fail the copy; without one,
    // only changes during the copy do.
    const struct stat before = recorded.value_or(*now);
    if (!S_ISREG(before.st_mode) || !S_ISREG(now->st_mode) || before.st_size < 0)
        return sysFailure("copyUnchangedFile", EINVAL);
    std::uint64_t copied = 0;
    const auto count = [&](std::uint64_t bytes) {
        copied += bytes;
        if (onCopied)
            onCopied(bytes);
    };
    if (auto done = copyFileData(sourceFd, targetFd, cancel, count); !done)
        return done;
    auto after = fstatFd(sourceFd);
    if (!after)
        return std::unexpected(after.error());
    // The copied count must equal the recorded size, so the source must be read from offset 0.
    if (after->st_size != before.st_size || !sameTime(after->st_mtim, before.st_mtim)
        || !sameTime(after->st_ctim, before.st_ctim) || copied != static_cast<std::uint64_t>(before.st_size))
        return sysFailure("copyUnchangedFile", EIO);
    return fsyncFd(targetFd);
}

} // namespace kestrova::base
