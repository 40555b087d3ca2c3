/*
 * Holds the process-wide transcript folder record and passes noting, listing and sweeping on to a
 * base::NotedFolderRecord built with a NUL-separated list format. The app installs one record
 * through useTranscriptFolderRecord; noteTranscriptFolder reads it under a mutex and notes the
 * folder's absolute path, and does nothing while no record is set. sweep hands the record the
 * temporary-transcript prefix and removeAbandonedTemporaryTranscripts as the cleaner for each
 * folder.
 */
#include "Kestrova/transcription_core/input/transcript_folder_record.h"

#include "Kestrova/transcription_core/input/transcript_file.h"

#include <mutex>
#include <system_error>

namespace kestrova::transcription {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<TranscriptFolderRecord>& processRecord()
{
    // A function-local static is created on first use, so it does not depend on initialization
    // order across files. It stays null until a record is set.
    static std::shared_ptr<TranscriptFolderRecord> record;
    return record;
}

std::mutex& processRecordMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

TranscriptFolderRecord::TranscriptFolderRecord(fs::path file)
    : m_record(std::move(file), base::nulSeparatedFolderList(), "note transcript folder")
{
}

fs::path TranscriptFolderRecord::defaultFile(const base::EnvironmentMap& environment)
{
    return base::UserFolders::from(environment).dataHome() / "kestrova" / "transcript-folders";
}

std::vector<fs::path> TranscriptFolderRecord::folders() const
{
    return m_record.folders();
}

base::SysResult<void> TranscriptFolderRecord::note(const fs::path& folder)
{
    return m_record.note(folder);
}

std::int64_t TranscriptFolderRecord::sweep()
{
    return m_record.sweep(kTemporaryTranscriptPrefix, [](const fs::path& folder) {
        return removeAbandonedTemporaryTranscripts(folder);
    });
}

void useTranscriptFolderRecord(std::shared_ptr<TranscriptFolderRecord> record)
{
    std::lock_guard lock(processRecordMutex());
    processRecord() = std::move(record);
}

void noteTranscriptFolder(const fs::path& folder)
{
    std::shared_ptr<TranscriptFolderRecord> record;
    {
        std::lock_guard lock(processRecordMutex());
        // The pointer is copied under the lock and the note is written outside it. A slow file
        // write therefore never holds the mutex, and replacing the record concurrently cannot free
        // it in the middle of a note.
        record = processRecord();
    }
    std::error_code error;
    // The record refuses relative paths, so the path is resolved against the current directory
    // first. If that resolution fails, the note is skipped rather than the write refused.
    const fs::path absolute = fs::absolute(folder, error);
    if (record && !error)
        (void)record->note(absolute);
}

} // namespace kestrova::transcription
