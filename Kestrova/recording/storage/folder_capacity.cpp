/*
 * Reads the free space and device number of a recording folder, optionally creating the folder
 * first, and turns every failure into either an unavailable or an unknown storage status.
 */
#include "Kestrova/recording/storage/folder_capacity.h"

#include "kestrova_base/files/sys_file.h"

#include <fcntl.h>

#include <system_error>

namespace kestrova::app {

namespace {

RecordingStorageStatus statusForError(int code)
{
    return code == ENOENT || code == ENOTDIR ? RecordingStorageStatus::unavailable() : RecordingStorageStatus::unknown();
}

} // namespace

RecordingStorageStatus readFolderCapacity(const std::filesystem::path& folder, bool createDirectory)
{
    if (createDirectory) {
        std::error_code error;
        // The error_code overload reports failures instead of throwing, and a folder that already
        // exists is not an error.
        std::filesystem::create_directories(folder, error);
        if (error)
            return statusForError(error.value());
    }
    auto space = base::statvfsPath(folder.string());
    if (!space)
        return statusForError(space.error().code);
    auto status = base::statAt(AT_FDCWD, folder.string(), 0);
    if (!status)
        return statusForError(status.error().code);
    std::uint64_t bytes = 0;
    // Free bytes are available blocks times fragment size; for example, 1,000,000 blocks of 4096
    // bytes give 4,096,000,000. A product that overflows 64 bits or exceeds INT64_MAX gives
    // unknown instead of a wrapped value.
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(space->f_bavail), static_cast<std::uint64_t>(space->f_frsize),
                               &bytes)
        || bytes > static_cast<std::uint64_t>(INT64_MAX))
        return RecordingStorageStatus::unknown();
    return RecordingStorageStatus::available(static_cast<std::int64_t>(bytes), static_cast<std::uint64_t>(status->st_dev));
}

} // namespace kestrova::app
