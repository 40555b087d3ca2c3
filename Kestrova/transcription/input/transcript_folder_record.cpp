/*
 * Keeps a per-user list of folders that transcripts were written into, so that leftover temporary
 * transcript files can be swept from them later. The list is one file of NUL-terminated absolute
 * paths, and it is always read and rewritten whole under the record's mutex. `note` adds a folder.
 * `sweep` cleans every listed folder and drops the ones left with no temporary names.
 * `noteTranscriptFolder` reports into the process-wide record installed by
 * `useTranscriptFolderRecord`, and it does nothing while none is installed.
 */
#include "Kestrova/transcription/input/transcript_folder_record.h"

#include "Kestrova/transcription/input/transcript_file.h"

#include "converter_engine/platform/atomic_file.h"
#include "converter_engine/platform/make_folders.h"
#include "converter_engine/platform/regular_file_read.h"
#include "converter_engine/platform/sys_file.h"

#include <fcntl.h>

#include <algorithm>
#include <system_error>

namespace kestrova::transcription {

namespace fs = std::filesystem;

namespace {

// unreadable is kept apart from none, so a folder that cannot be listed is never treated as
// cleared.
enum class Leftovers { none, some, unreadable };

// Checks the prefix only, which is looser than isTemporaryTranscriptName's exact length and hex
// test. A prefixed file the sweep would not remove, such as one owned by another user, keeps the
// folder listed.
Leftovers temporaryLeftovers(const fs::path& folder)
{
    auto fd = platform::openAt(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!fd)
        return Leftovers::unreadable;
    auto names = platform::listDirectory(fd->get());
    if (!names)
        return Leftovers::unreadable;
    // Any name of the prefix counts: an entry kept too long costs one listing.
    return std::any_of(names->begin(), names->end(),
                       [](const std::string& name) { return name.starts_with(kTemporaryTranscriptPrefix); })
               ? Leftovers::some
               : Leftovers::none;
}

// Function-local static, created on first use; every read or write of it goes through
// processRecordMutex.
std::shared_ptr<TranscriptFolderRecord>& processRecord()
{
    static std::shared_ptr<TranscriptFolderRecord> record;
    return record;
}

std::mutex& processRecordMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

TranscriptFolderRecord::TranscriptFolderRecord(fs::path file) : m_file(std::move(file)) {}

fs::path TranscriptFolderRecord::defaultFile(const platform::EnvironmentMap& environment)
{
    return platform::UserFolders::from(environment).dataHome() / "kestrova" / "transcript-folders";
}

// The caller holds m_mutex. A file that is missing, unreadable, a final symlink or larger than
// kMaximumFileSize gives an empty list. For example "/a\0/b\0/c" yields /a and /b, and the
// unterminated "c" is dropped.
std::vector<fs::path> TranscriptFolderRecord::readLocked() const
{
    auto text = platform::readRegularFile(AT_FDCWD, m_file.string(), kMaximumFileSize, platform::FinalLink::refuse);
    if (!text)
        return {};
    std::vector<fs::path> folders;
    std::size_t start = 0;
    // An unterminated last entry is a cut-off write of another tool: dropped.
    for (std::size_t end = text->find('\0'); end != std::string::npos; end = text->find('\0', start)) {
        std::string_view entry(text->data() + start, end - start);
        // Only absolute paths of our own making; anything else in the file is dropped.
        if (entry.starts_with('/'))
            folders.emplace_back(std::string(entry));
        start = end + 1;
    }
    return folders;
}

// Creates the record's parent folders first. It then writes each path followed by a NUL, replacing
// the file atomically with exactly mode 0600, so the result parses back through readLocked.
platform::SysResult<void> TranscriptFolderRecord::writeLocked(const std::vector<fs::path>& folders) const
{
    if (auto made = platform::makeFolders(m_file.parent_path()); !made)
        return made;
    std::string text;
    for (const auto& folder : folders) {
        text += folder.native();
        text += '\0';
    }
    return platform::writeFileAtomically(m_file, text, {.mode = 0600, .exactMode = true});
}

std::vector<fs::path> TranscriptFolderRecord::folders() const
{
    std::lock_guard lock(m_mutex);
    return readLocked();
}

// A relative folder is refused with EINVAL. The folder is normalized lexically, so "/a/b/../c" is
// stored as "/a/c" and matches later notes of the same folder.
platform::SysResult<void> TranscriptFolderRecord::note(const fs::path& folder)
{
    if (!folder.is_absolute())
        return platform::sysFailure("note transcript folder", EINVAL);
    fs::path normal = folder.lexically_normal();
    std::lock_guard lock(m_mutex);
    // Remembered by this record even when the file already lists the folder or the write below
    // fails, so this process's own sweep never drops it.
    if (std::find(m_notedHere.begin(), m_notedHere.end(), normal) == m_notedHere.end())
        m_notedHere.push_back(normal);
    auto folders = readLocked();
    // Already listed: nothing is rewritten.
    if (std::find(folders.begin(), folders.end(), normal) != folders.end())
        return {};
    folders.push_back(normal);
    // Keeps only the newest kMaximumFolders entries by erasing from the front. With one entry over
    // the limit, the oldest listed folder is dropped.
    if (folders.size() > kMaximumFolders)
        folders.erase(folders.begin(), folders.end() - static_cast<std::ptrdiff_t>(kMaximumFolders));
    return writeLocked(folders);
}

// Returns the number of temporary files removed across all listed folders.
std::int64_t TranscriptFolderRecord::sweep()
{
    std::vector<fs::path> swept = folders();
    std::int64_t removed = 0;
    std::vector<fs::path> cleared;
    // Unlocked: a slow drive must not hold up a transcript noting its folder meanwhile.
    for (const auto& folder : swept) {
        removed += removeAbandonedTemporaryTranscripts(folder);
        // A folder counts as cleared only when it could be listed and showed no prefixed name at
        // all.
        if (temporaryLeftovers(folder) == Leftovers::none)
            cleared.push_back(folder);
    }
    if (cleared.empty())
        return removed;
    std::lock_guard lock(m_mutex);
    // Re-read under the lock so entries noted meanwhile, perhaps by another process, survive. Only
    // cleared folders this record has not noted itself are removed.
    auto current = readLocked();
    auto kept = current;
    // A transcript may have been written to a cleared folder since it was listed.
    std::erase_if(kept, [&](const fs::path& folder) {
        return std::find(cleared.begin(), cleared.end(), folder) != cleared.end()
               && std::find(m_notedHere.begin(), m_notedHere.end(), folder) == m_notedHere.end();
    });
    if (kept != current)
        (void)writeLocked(kept); // an entry left behind is swept again next time
    return removed;
}

void useTranscriptFolderRecord(std::shared_ptr<TranscriptFolderRecord> record)
{
    std::lock_guard lock(processRecordMutex());
    processRecord() = std::move(record);
}

// The shared_ptr is copied under the mutex and used after it is released, so the record stays
// alive even if it is replaced meanwhile. A relative folder is resolved against the current
// directory. A failure to resolve it or to note it is silently ignored, and the transcript write
// goes on.
void noteTranscriptFolder(const fs::path& folder)
{
    std::shared_ptr<TranscriptFolderRecord> record;
    {
        std::lock_guard lock(processRecordMutex());
        record = processRecord();
    }
    std::error_code error;
    const fs::path absolute = fs::absolute(folder, error);
    if (record && !error)
        (void)record->note(absolute);
}

} // namespace kestrova::transcription
