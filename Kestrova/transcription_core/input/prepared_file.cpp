// A prepared file's MIME type, size and modification date.
#include "Kestrova/transcription_core/input/prepared_file.h"

#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/text/ascii_text.h"

#include <fcntl.h>

namespace kestrova::transcription {

std::string_view transcriptVideoMIMEType(const std::filesystem::path& file)
{
    // extension() keeps the leading dot, so "Talk.MOV" gives ".MOV", and dropping the dot and
    // lowering gives "mov". A name without an extension leaves an empty string, which falls
    // through to "video/mp4".
    std::string extension = file.extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    extension = base::asciiLower(extension);
    if (extension == "mov")
        return "video/quicktime";
    if (extension == "webm")
        return "video/webm";
    if (extension == "mkv")
        return "video/x-matroska";
    return "video/mp4";
}

std::optional<std::int64_t> preparedFileSize(const std::filesystem::path& file)
{
    // With AT_SYMLINK_NOFOLLOW, a link at `file` is measured itself, not its target.
    auto status = base::statAt(AT_FDCWD, file.string(), AT_SYMLINK_NOFOLLOW);
    if (!status)
        return std::nullopt;
    return static_cast<std::int64_t>(status->st_size);
}

void touchModificationDate(const std::filesystem::path& file)
{
    // UTIME_OMIT leaves the access time as it is, and UTIME_NOW stamps the modification time. The
    // seconds fields are ignored with these markers.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    (void)base::utimensAt(AT_FDCWD, file.string(), times, AT_SYMLINK_NOFOLLOW);
}

} // namespace kestrova::transcription
