// The queued source pinned for a transcription: opened once and stamped, later copied through
// that same descriptor into the run's private work folder, with proof before and after the copy
// that the file is still the one stamped. Open inputs hold descriptors, so their number is capped
// process-wide.
#pragma once

#include "Kestrova/transcription_core/core/cancellation_check.h"
#include "Kestrova/transcription_core/core/transcription_control.h"
#include "Kestrova/transcription_core/core/transcription_error.h"
#include "Kestrova/transcription_core/input/source_file_identity.h"
#include "kestrova_base/files/source_identity.h"
#include "kestrova_base/files/sys_file.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kestrova::transcription {

// Shared between the job, the pipeline and the background work (hold it in a shared_ptr). Every
// member may be called from any thread; the input's lock orders the copy against a release.
class TranscriptionInput {
public:
    // Device, inode, size, modification and status-change times of the opened file.
    using Stamp = base::SourceIdentity;

    // Inputs open at once in this process, at most.
    static constexpr int kMaxOpenInputs = 64;
    // Bytes per step of the private copy: one copy_file_range call, or one read and write
    // where the kernel cannot copy between the two files.
    static constexpr std::size_t kCopyRangeBytes = 8 * 1024 * 1024;
    static constexpr std::size_t kCopyBlockBytes = 65'536;

    // Opens and stamps a regular file: sourceUnreadable for a relative path, a file that cannot
    // be opened or is not a regular file; sourceQueueFull when kMaxOpenInputs inputs are open or
    // the process is out of descriptors. Blocks on the file system.
    [[nodiscard]] static std::expected<std::shared_ptr<TranscriptionInput>, TranscriptionError> open(const std::filesystem::path& source);

    ~TranscriptionInput();
    TranscriptionInput(const TranscriptionInput&) = delete;
    TranscriptionInput& operator=(const TranscriptionInput&) = delete;

    // Copies the source into `folder` under its own name (created exclusively, mode 0600, never
    // through a link) and returns the copy. `taskCancelled` is the awaiting task's check, called
    // with the control's flag before each block. Consumes the input: it is released whatever the
    // outcome, and a failure leaves no copy. oversizeVideo when the stamped size is above `limit`.
    [[nodiscard]] std::expected<std::filesystem::path, TranscriptionError>
    makePrivateCopy(const std::filesystem::path& folder, const TranscriptionControl& control,
                    std::optional<std::int64_t> limit, const CancellationCheck& taskCancelled = {});

    // Closes the descriptor once; later calls do nothing. Waits for a copy that is running.
    void release();
    // The same, unless the input is in use at this moment: then it is left to close when the
    // copy ends. True when the input is closed afterwards.
    bool tryRelease();

    const Stamp& stamp() const { return m_stamp; }
    const std::string& filename() const { return m_filename; }
    MediaFileIdentity identity() const { return m_stamp.file; }

    // Inputs of this process whose descriptor is open.
    static int openCount();

private:
    TranscriptionInput(int descriptor, Stamp stamp, std::string filename);

    [[nodiscard]] std::expected<void, TranscriptionError> verifyUnchangedLocked() const;
    [[nodiscard]] std::expected<void, TranscriptionError> copyInto(int copyFd, const TranscriptionControl& control,
                                                     const CancellationCheck& taskCancelled);
    void releaseLocked();

    mutable std::mutex m_lock;
    int m_descriptor = -1;
    const Stamp m_stamp;
    const std::string m_filename;
};

// The kernel's copy of up to `bytes` between the descriptors' offsets (copy_file_range).
using RangeCopy = std::function<base::SysResult<std::size_t>(int sourceFd, int copyFd, std::size_t bytes)>;
// Why a copy must stop now, asked before each step; absent to go on.
using CopyStopReason = std::function<std::optional<TranscriptionError>()>;

// The private copy's data: the stamp's size from `sourceFd`'s offset into `copyFd`, through
// `rangeCopy` until the kernel refuses (EXDEV, ENOSYS, EOPNOTSUPP, EINVAL) and by reads and
// writes from there on; then the open file is proved to match `stamp` still. sourceChanged
// when it grew, shrank or changed otherwise meanwhile; sourceUnreadable or
// sourcePreparationFailed when reading or writing fails; the stop reason's error when it gives one.
[[nodiscard]] std::expected<void, TranscriptionError> copyPinnedData(int sourceFd, int copyFd, const base::SourceIdentity& stamp,
                                                       const CopyStopReason& stop,
                                                       const RangeCopy& rangeCopy = base::copyFileRange);

} // namespace kestrova::transcription
