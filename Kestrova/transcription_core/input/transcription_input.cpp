// The pinned source: open and stamp, the checked private copy, release.
#include "Kestrova/transcription_core/input/transcription_input.h"

#include "kestrova_base/files/sys_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace kestrova::transcription {

namespace {

using Code = TranscriptionError::Code;

// Held only for the test-and-increment and the decrement, never across a system call.
struct OpenInputs {
    std::mutex lock;
    int count = 0;
};

OpenInputs& openInputs()
{
    static OpenInputs inputs;
    return inputs;
}

bool reserveOpenInput()
{
    auto& inputs = openInputs();
    std::lock_guard lock(inputs.lock);
    if (inputs.count >= TranscriptionInput::kMaxOpenInputs)
        return false;
    ++inputs.count;
    return true;
}

void returnOpenInput()
{
    auto& inputs = openInputs();
    std::lock_guard lock(inputs.lock);
    --inputs.count;
}

// Why the copy must stop now: the control's flag, or whatever the task's check throws.
std::optional<TranscriptionError> stopReason(const TranscriptionControl& control, const CancellationCheck& taskCancelled)
{
    if (control.isCancelled())
        return TranscriptionError(Code::cancelled);
    try {
        runCheck(taskCancelled);
    } catch (const TranscriptionError& error) {
        return error;
    }
    return std::nullopt;
}

[[nodiscard]] std::expected<void, TranscriptionError> matchesStamp(int fd, const base::SourceIdentity& stamp)
{
    auto status = base::fstatFd(fd);
    if (!status)
        return std::unexpected(Code::sourceUnreadable);
    if (!S_ISREG(status->st_mode) || base::SourceIdentity::fromStat(*status) != stamp)
        return std::unexpected(Code::sourceChanged);
    return {};
}

// Where the kernel cannot copy between these two files, but reads and writes can.
bool kernelCannotCopy(int code)
{
    return code == EXDEV || code == ENOSYS || code == EOPNOTSUPP || code == EINVAL;
}

// A failed copy_file_range may lie on either side; running out of room is the copy's.
Code rangeCopyFailure(int code)
{
    return code == ENOSPC || code == EDQUOT || code == EFBIG ? Code::sourcePreparationFailed
                                                             : Code::sourceUnreadable;
}

} // namespace

std::expected<void, TranscriptionError> copyPinnedData(int sourceFd, int copyFd, const base::SourceIdentity& stamp,
                                                       const CopyStopReason& stop, const RangeCopy& rangeCopy)
{
    const std::int64_t size = stamp.size;
    std::int64_t copied = 0;
    bool useRange = static_cast<bool>(rangeCopy);
    std::vector<char> block;
    for (;;) {
        if (auto reason = stop ? stop() : std::nullopt)
            return std::unexpected(*reason);
        const std::size_t step = useRange ? TranscriptionInput::kCopyRangeBytes : TranscriptionInput::kCopyBlockBytes;
        // With the stamped size copied, one more byte asked for tells whether the file grew.
        const std::size_t wanted =
            copied < size ? static_cast<std::size_t>(std::min<std::int64_t>(size - copied, static_cast<std::int64_t>(step)))
                          : 1;
        std::size_t got = 0;
        bool written = false;
        if (useRange) {
            auto moved = rangeCopy(sourceFd, copyFd, wanted);
            if (moved) {
                got = *moved;
                written = true;
            } else if (kernelCannotCopy(moved.error().code)) {
                // Both offsets stand where the kernel stopped; reads and writes go on from there.
                useRange = false;
            } else {
                return std::unexpected(rangeCopyFailure(moved.error().code));
            }
        }
        if (!useRange) {
            if (block.empty())
                block.resize(TranscriptionInput::kCopyBlockBytes);
            auto read = base::readFd(sourceFd, block.data(), std::min(wanted, block.size()));
            if (!read)
                return std::unexpected(Code::sourceUnreadable);
            got = *read;
        }
        if (got == 0)
            break;
        // Only the byte past the stamped size can get here: the copy holding it is thrown away.
        if (static_cast<std::int64_t>(got) > size - copied)
            return std::unexpected(Code::sourceChanged);
        if (!written && !base::writeAll(copyFd, block.data(), got))
            return std::unexpected(Code::sourcePreparationFailed);
        copied += static_cast<std::int64_t>(got);
    }
    if (auto reason = stop ? stop() : std::nullopt)
        return std::unexpected(*reason);
    if (copied != size)
        return std::unexpected(Code::sourceChanged);
    return matchesStamp(sourceFd, stamp);
}

TranscriptionInput::TranscriptionInput(int descriptor, Stamp stamp, std::string filename)
    : m_descriptor(descriptor), m_stamp(stamp), m_filename(std::move(filename))
{
}

TranscriptionInput::~TranscriptionInput()
{
    release();
}

std::expected<std::shared_ptr<TranscriptionInput>, TranscriptionError>
TranscriptionInput::open(const std::filesystem::path& source)
{
    if (!source.is_absolute())
        return std::unexpected(Code::sourceUnreadable);
    if (!reserveOpenInput())
        return std::unexpected(Code::sourceQueueFull);
    // NOTE: non-blocking so that a FIFO put in the file's place cannot hold this thread; it is
    // then refused as not regular. O_NOCTTY keeps a terminal device from becoming ours.
    auto opened = base::openAt(AT_FDCWD, source.string(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!opened) {
        returnOpenInput();
        const int code = opened.error().code;
        return std::unexpected(code == EMFILE || code == ENFILE ? Code::sourceQueueFull : Code::sourceUnreadable);
    }
    auto status = base::fstatFd(opened->get());
    if (!status || !S_ISREG(status->st_mode) || status->st_size < 0) {
        opened->reset();
        returnOpenInput();
        return std::unexpected(Code::sourceUnreadable);
    }
    return std::shared_ptr<TranscriptionInput>(
        new TranscriptionInput(opened->release(), Stamp::fromStat(*status), source.filename().string()));
}

std::expected<void, TranscriptionError> TranscriptionInput::verifyUnchangedLocked() const
{
    if (m_descriptor < 0)
        return std::unexpected(Code::sourceUnreadable);
    return matchesStamp(m_descriptor, m_stamp);
}

std::expected<std::filesystem::path, TranscriptionError>
TranscriptionInput::makePrivateCopy(const std::filesystem::path& folder, const TranscriptionControl& control,
                                    std::optional<std::int64_t> limit, const CancellationCheck& taskCancelled)
{
    std::lock_guard lock(m_lock);
    auto fail = [&](TranscriptionError error) -> std::expected<std::filesystem::path, TranscriptionError> {
        releaseLocked();
        return std::unexpected(error);
    };
    if (auto stop = stopReason(control, taskCancelled))
        return fail(*stop);
    if (m_descriptor < 0)
        return std::unexpected(Code::sourceUnreadable);
    if (auto unchanged = verifyUnchangedLocked(); !unchanged)
        return fail(unchanged.error());
    if (limit && m_stamp.size > *limit)
        return fail(Code::oversizeVideo);

    // The work folder and everything in it are the run's own: nothing there is followed.
    auto folderFd = base::openAt(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!folderFd)
        return fail(Code::sourcePreparationFailed);
    auto copy = base::openAt(folderFd->get(), m_filename, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!copy)
        return fail(Code::sourcePreparationFailed);
    auto removeCopy = [&] {
        copy->reset();
        (void)base::unlinkAt(folderFd->get(), m_filename, 0);
    };
    if (!base::fchmodFd(copy->get(), 0600)) {
        removeCopy();
        return fail(Code::sourcePreparationFailed);
    }
    if (auto copied = copyInto(copy->get(), control, taskCancelled); !copied) {
        removeCopy();
        return fail(copied.error());
    }
    copy->reset();
    releaseLocked();
    return folder / m_filename;
}

std::expected<void, TranscriptionError> TranscriptionInput::copyInto(int copyFd, const TranscriptionControl& control,
                                                                     const CancellationCheck& taskCancelled)
{
    return copyPinnedData(m_descriptor, copyFd, m_stamp, [&] { return stopReason(control, taskCancelled); });
}

void TranscriptionInput::release()
{
    std::lock_guard lock(m_lock);
    releaseLocked();
}

bool TranscriptionInput::tryRelease()
{
    std::unique_lock lock(m_lock, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    releaseLocked();
    return true;
}

void TranscriptionInput::releaseLocked()
{
    if (m_descriptor < 0)
        return;
    ::close(m_descriptor);
    m_descriptor = -1;
    returnOpenInput();
}

int TranscriptionInput::openCount()
{
    auto& inputs = openInputs();
    std::lock_guard lock(inputs.lock);
    return inputs.count;
}

} // namespace kestrova::transcription
