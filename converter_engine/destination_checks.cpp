#include "converter_engine/destination_checks.h"

#include "kestrova_base/text/byte_count_text.h"
#include "kestrova_base/text/number_text.h"
#include "kestrova_base/text/path_text.h"
#include "converter_engine/timecode.h"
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

std::string overlongPathText(const fs::path& path)
{
    return "The path is too long for the system to open (" + formatInt(static_cast<std::int64_t>(path.native().size()))
           + " bytes; at most " + formatInt(PATH_MAX - 1) + " in all and " + formatInt(NAME_MAX)
           + " for each name). Move it higher up or shorten its folder names: " + pathText(path);
}

} // namespace

std::optional<JobFailure> refuseOverlongPath(const fs::path& path)
{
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
    auto st = platform::statvfsPath(folder.string());
    if (!st)
        return std::nullopt;
    unsigned long long bytes = static_cast<unsigned long long>(st->f_bavail) * st->f_frsize;
    return static_cast<std::int64_t>(std::min<unsigned long long>(bytes, INT64_MAX));
}

bool isLocalVolume(const fs::path& folder, const VolumeOverrides& overrides)
{
    if (overrides.localVolume)
        return overrides.localVolume(folder);
    auto facts = platform::volumeFactsOfPath(folder.string());
    return !facts || facts->isLocal();
}

std::expected<void, JobFailure> checkDestination(const fs::path& destinationFolder, bool checkSpace,
                                                 const VolumeOverrides& overrides)
{
    const std::string path = destinationFolder.string();
    if (auto overlong = refuseOverlongPath(destinationFolder))
        return std::unexpected(std::move(*overlong));
    auto st = platform::statAt(AT_FDCWD, path, 0);
    if (!st && st.error().code == ENAMETOOLONG)
        return std::unexpected(failure("preflight", overlongPathText(destinationFolder)));
    if (!st || !S_ISDIR(st->st_mode))
        return std::unexpected(failure("preflight", "Destination folder does not exist: " + pathText(path)));
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        return std::unexpected(failure("preflight", "Destination folder is not writable: " + pathText(path)));
    if (checkSpace) {
        auto free = availableCapacity(destinationFolder, overrides);
        if (free && *free < kMinimumFreeSpace)
            return std::unexpected(failure("preflight", "Destination volume is critically low on free space "
                                                        "(< 50 MB available): " + pathText(path)));
    }
    return {};
}

std::expected<void, JobFailure> checkStartupDiskSpace(const fs::path& workFolder, const fs::path& source,
                                                      const std::function<void(const std::string&)>& onWarning,
                                                      const VolumeOverrides& overrides)
{
    auto free = availableCapacity(workFolder, overrides);
    std::optional<std::int64_t> size;
    if (auto st = platform::statAt(AT_FDCWD, source.string(), 0))
        size = static_cast<std::int64_t>(st->st_size);
    if (!free)
        return {};
    if (*free < kMinimumFreeSpace)
        return std::unexpected(failure(
            "scratch", "The startup disk is out of free space. Saving to a network destination encodes to the startup "
                       "disk first, so it needs room there even when the destination has plenty."));
    if (!size || *free >= *size || !onWarning)
        return {};
    onWarning("The startup disk has less free space (" + formatFileByteCount(*free) + ") than this video's size ("
              + formatFileByteCount(*size) + "). Saving to a network destination encodes to the startup disk first, "
              "so a large export may run out of room.");
    return {};
}

std::optional<JobFailure> validateTrimAgainstDuration(const std::optional<std::string>& start,
                                                      const std::optional<std::string>& end,
                                                      std::optional<double> duration)
{
    std::optional<double> s = start ? parseTimecodeSeconds(*start) : std::nullopt;
    if (end) {
        if (auto e = parseTimecodeSeconds(*end); e && ((s && *s >= *e) || (!s && *e <= 0)))
            return failure("trim", "Trim start (" + start.value_or("0") + ") is at or after trim end (" + *end
                                       + ") — the range selects nothing.");
    }
    if (!duration || !(*duration > 0) || !s)
        return std::nullopt;
    if (*s >= *duration)
        return failure("trim", "Trim start (" + *start + ") is at or past the source duration ("
                                   + trimDurationText(*duration) + ") — the range selects no frames.");
    return std::nullopt;
}

std::string trimDurationText(double seconds)
{
    // 2^63 itself is outside the signed range, so the upper bound is strict.
    if (std::isfinite(seconds) && std::trunc(seconds) == seconds && seconds >= -9223372036854775808.0
        && seconds < 9223372036854775808.0)
        return formatInt(static_cast<std::int64_t>(seconds)) + "s";
    return formatFixed(seconds, 1) + "s";
}

bool isGIFFile(const fs::path& file)
{
    auto fd = platform::openAt(AT_FDCWD, file.string(), O_RDONLY);
    if (!fd)
        return false;
    char bytes[6] = {};
    std::size_t have = 0;
    while (have < sizeof bytes) {
        auto got = platform::readFd(fd->get(), bytes + have, sizeof bytes - have);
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

void touchModificationDate(const fs::path& file)
{
    (void)::utimensat(AT_FDCWD, file.string().c_str(), nullptr, 0);
}

} // namespace kestrova::engine
