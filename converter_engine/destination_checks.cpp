/*
 * Runs a job's checks before it encodes: path length, a writable destination folder, free space on
 * the destination and on the local work volume, and a trim that can select frames. Each check
 * returns a JobFailure tagged with its step (preflight, scratch or trim) instead of throwing.
 * checkDestination builds on checkDestinationFolder. Both space checks go through
 * availableCapacity, whose VolumeOverrides hooks replace the system query when they are set.
 */
#include "converter_engine/destination_checks.h"

#include "converter_engine/engine_texts.h"
#include "converter_engine/timecode.h"
#include "kestrova_base/text/number_text.h"
#include "kestrova_base/text/path_text.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/files/volume.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>

namespace kestrova::engine {
namespace fs = std::filesystem;

namespace {

JobFailure failure(std::string step, std::string text)
{
    return JobFailure{std::move(step), std::nullopt, std::move(text), false};
}

} // namespace

std::optional<JobFailure> refuseOverlongPath(const fs::path& path)
{
    // PATH_MAX counts the terminating NUL, so a path of exactly PATH_MAX bytes is already too
    // long. Each component is held to NAME_MAX separately.
    bool overlong = path.native().size() >= PATH_MAX;
    for (const fs::path& part : path)
        overlong = overlong || part.native().size() > NAME_MAX;
    if (!overlong)
        return std::nullopt;
    return failure("preflight", overlongPathText(path));
}

std::optional<std::int64_t> availableCapacity(const fs::path& folder, const VolumeOverrides& overrides)
{
    if (overrides.availableCapacity)
        return overrides.availableCapacity(folder);
    auto st = base::statvfsPath(folder.string());
    if (!st)
        return std::nullopt;
    // This is the number of blocks free to unprivileged users times the fragment size. It is
    // multiplied as 64-bit unsigned and clamped, so the signed result cannot go negative.
    unsigned long long bytes = static_cast<unsigned long long>(st->f_bavail) * st->f_frsize;
    return static_cast<std::int64_t>(std::min<unsigned long long>(bytes, INT64_MAX));
}

bool isLocalVolume(const fs::path& folder, const VolumeOverrides& overrides)
{
    if (overrides.localVolume)
        return overrides.localVolume(folder);
    auto facts = base::volumeFactsOfPath(folder.string());
    return !facts || facts->isLocal();
}

std::expected<void, JobFailure> checkDestinationFolder(const fs::path& folder)
{
    const std::string path = folder.string();
    if (auto overlong = refuseOverlongPath(folder))
        return std::unexpected(std::move(*overlong));
    // The length check runs first. A stat that still reports ENAMETOOLONG gets the same overlong
    // text rather than the missing-folder one.
    auto st = base::statAt(AT_FDCWD, path, 0);
    if (!st && st.error().code == ENAMETOOLONG)
        return std::unexpected(failure("preflight", overlongPathText(folder)));
    if (!st || !S_ISDIR(st->st_mode))
        return std::unexpected(failure("preflight", std::string(kMissingDestinationText) + base::pathText(path)));
    // NOTE: the effective ids, as the writes themselves will use them; access() asks about the real ones.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        return std::unexpected(failure("preflight", std::string(kUnwritableDestinationText) + base::pathText(path)));
    return {};
}

std::expected<void, JobFailure> checkDestination(const fs::path& destinationFolder, bool checkSpace,
                                                 const VolumeOverrides& overrides)
{
    if (auto folder = checkDestinationFolder(destinationFolder); !folder)
        return folder;
    if (checkSpace) {
        auto free = availableCapacity(destinationFolder, overrides);
        // An unreadable capacity passes. Only a known figure below 52,428,800 bytes refuses, so 40
        // MiB free fails and 60 MiB passes.
        if (free && *free < kMinimumFreeSpace)
            return std::unexpected(
                failure("preflight", std::string(kLowDestinationSpaceText) + base::pathText(destinationFolder.string())));
    }
    return {};
}

std::expected<void, JobFailure> checkStartupDiskSpace(const fs::path& workFolder, const fs::path& source,
                                                      const std::function<void(const std::string&)>& onWarning,
                                                      const VolumeOverrides& overrides)
{
    auto free = availableCapacity(workFolder, overrides);
    std::optional<std::int64_t> size;
    if (auto st = base::statAt(AT_FDCWD, source.string(), 0))
        size = static_cast<std::int64_t>(st->st_size);
    // Unknown free space passes unchecked, and less than the minimum is a hard failure. Free space
    // smaller than the source only warns: 2 GB free for a 3 GB source calls onWarning and still
    // succeeds.
    if (!free)
        return {};
    if (*free < kMinimumFreeSpace)
        return std::unexpected(failure("scratch", std::string(kStartupDiskFullText)));
    if (!size || *free >= *size || !onWarning)
        return {};
    onWarning(startupDiskWarningText(*free, *size));
    return {};
}

std::optional<JobFailure> validateTrimAgainstDuration(const std::optional<std::string>& start,
                                                      const std::optional<std::string>& end,
                                                      std::optional<double> duration)
{
    std::optional<double> s = start ? parseTimecodeSeconds(*start) : std::nullopt;
    if (end) {
        // The end is checked only when it parses. Start 10 with end 5 fails. With no parsable
        // start, an end of 0 or less fails, and the text shows the start as written or as "0".
        if (auto e = parseTimecodeSeconds(*end); e && ((s && *s >= *e) || (!s && *e <= 0)))
            return failure("trim", trimAfterEndText(start.value_or("0"), *end));
    }
    // This check needs a positive duration (NaN fails the > test) and a parsed start. Start 90
    // against 60.0 seconds fails, with the duration shown as "60s".
    if (!duration || !(*duration > 0) || !s)
        return std::nullopt;
    if (*s >= *duration)
        return failure("trim", trimPastDurationText(*start, trimDurationText(*duration)));
    return std::nullopt;
}

std::string trimDurationText(double seconds)
{
    // 2^63 itself is outside the signed range, so the upper bound is strict.
    if (std::isfinite(seconds) && std::trunc(seconds) == seconds && seconds >= -9223372036854775808.0
        && seconds < 9223372036854775808.0)
        return base::formatInt(static_cast<std::int64_t>(seconds)) + "s";
    return base::formatFixed(seconds, 1) + "s";
}

bool isGIFFile(const fs::path& file)
{
    auto fd = base::openAt(AT_FDCWD, file.string(), O_RDONLY);
    if (!fd)
        return false;
    char bytes[6] = {};
    std::size_t have = 0;
    // The loop handles short reads. A read error resets the count, so the file is not taken as a
    // GIF, and reaching end of file before six bytes also fails.
    while (have < sizeof bytes) {
        auto got = base::readFd(fd->get(), bytes + have, sizeof bytes - have);
        if (!got) {
            have = 0;
            break;
        }
        if (*got == 0)
            break;
        have += *got;
    }
    return have == 6 && (std::memcmp(bytes, "GIF87a", 6) == 0 || std::memcmp(bytes, "GIF89a", 6) == 0);
}

bool isReadOnlyVolume(const fs::path& folder)
{
    if (auto st = base::statvfsPath(folder.string()); st && (st->f_flag & ST_RDONLY) != 0)
        return true;
    // An ext4 drive stopped by an error still reports itself writable.
    auto probe = base::openAt(AT_FDCWD, folder.string(), O_TMPFILE | O_WRONLY, 0600);
    // O_TMPFILE makes an unnamed file that leaves no entry in the folder. Only EROFS counts as
    // read-only; any other failure, or a success, reads as writable.
    return !probe && probe.error().code == EROFS;
}

void touchModificationDate(const fs::path& file)
{
    (void)::utimensat(AT_FDCWD, file.string().c_str(), nullptr, 0);
}

} // namespace kestrova::engine
