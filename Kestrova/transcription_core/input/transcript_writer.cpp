// The exclusive claim, the folder's write check and the removal of temporary files.
#include "Kestrova/transcription_core/input/transcript_writer.h"

#include "kestrova_base/files/folder_owner.h"
#include "kestrova_base/files/random_id.h"
#include "kestrova_base/files/sys_file.h"

#include <fcntl.h>

#include <algorithm>

namespace kestrova::transcription {

namespace {

// Maps the rename's outcome onto the three claim results; only EEXIST counts as exists, and every
// other error, EXDEV across file systems included, is failed.
TranscriptWriter::ClaimResult claimResult(const base::SysResult<void>& renamed)
{
    if (renamed)
        return TranscriptWriter::ClaimResult::ok;
    return renamed.error().code == EEXIST ? TranscriptWriter::ClaimResult::exists
                                          : TranscriptWriter::ClaimResult::failed;
}

} // namespace

TranscriptWriter::ClaimResult TranscriptWriter::claim(const std::filesystem::path& temporary,
                                                      const std::filesystem::path& final)
{
    // An empty path is refused before any system call.
    if (temporary.empty() || final.empty())
        return ClaimResult::failed;
    return renameExclusive(temporary.string(), final.string());
}

TranscriptWriter::ClaimResult TranscriptWriter::renameExclusive(const std::string& temporary, const std::string& final)
{
    return renameExclusiveAt(AT_FDCWD, temporary, AT_FDCWD, final);
}

TranscriptWriter::ClaimResult TranscriptWriter::renameExclusiveAt(int fromDirFd, const std::string& temporary,
                                                                  int toDirFd, const std::string& final)
{
    return claimResult(base::renameNoReplaceAt(fromDirFd, temporary, toDirFd, final));
}

std::expected<void, TranscriptionError> TranscriptWriter::probeWritable(const std::filesystem::path& folder)
{
    constexpr TranscriptionError unavailable = TranscriptionError::Code::destinationUnavailable;
    // Opened without O_NOFOLLOW, so a folder given through a link is followed; the probe name
    // inside it is then resolved against this descriptor.
    auto folderFd = base::openAt(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY);
    if (!folderFd)
        return std::unexpected(unavailable);
    // A fresh UUID for each call keeps concurrent checks from colliding and gives the exact form
    // that isWriteCheckName recognizes.
    const std::string name = std::string(kWriteCheckPrefix) + base::makeUuidV4();
    auto probe = base::openAt(folderFd->get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!probe)
        return std::unexpected(unavailable);
    // Held while it exists, so that a launch sweep meanwhile leaves it alone.
    (void)base::lockFileNow(probe->get(), base::FileLock::exclusive);
    const char zero = 0;
    // One byte must actually be written, not just the file created; the result is kept so that the
    // cleanup below runs before it is judged.
    const bool written = base::writeAll(probe->get(), &zero, 1).has_value();
    probe->reset();
    (void)base::unlinkAt(folderFd->get(), name, 0);
    if (!written)
        return std::unexpected(unavailable);
    return {};
}

bool isWriteCheckName(std::string_view name)
{
    // 36 is the length of a UUID's text form; the check covers length and characters only, each a
    // hyphen or a hex digit in either case.
    if (name.size() != kWriteCheckPrefix.size() + 36 || !name.starts_with(kWriteCheckPrefix))
        return false;
    name.remove_prefix(kWriteCheckPrefix.size());
    return std::all_of(name.begin(), name.end(), [](char c) {
        return c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    });
}

base::SysResult<void> removeTranscriptFile(const std::filesystem::path& file)
{
    return base::removeTreeAt(AT_FDCWD, file.string());
}

} // namespace kestrova::transcription
