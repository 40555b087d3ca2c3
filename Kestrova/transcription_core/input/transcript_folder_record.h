// Where a transcript may be written. A run killed outright between its hidden temporary
// transcript and the claim of the final name leaves the whole text beside the user's files, and
// nothing else ever looks for it there; so each folder is noted before a transcript is written
// to it, and the next launch removes the temporary transcripts whose writer is gone. Qt-free;
// any thread.
#pragma once

#include "kestrova_base/files/noted_folder_record.h"
#include "kestrova_base/files/user_folders.h"
#include "kestrova_base/log/sys_error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace kestrova::transcription {

class TranscriptFolderRecord {
public:
    // The record's file: the absolute folder paths, each ended by a NUL byte (the one byte no
    // path holds), written atomically, 0600.
    explicit TranscriptFolderRecord(std::filesystem::path file);

    // $XDG_DATA_HOME/kestrova/transcript-folders ($XDG_DATA_HOME only when absolute).
    static std::filesystem::path defaultFile(const base::EnvironmentMap& environment);

    // Adds a folder before a transcript may be written to it; a folder already noted costs no
    // write. The oldest entry goes past kMaximumFolders. EINVAL for a relative path.
    [[nodiscard]] base::SysResult<void> note(const std::filesystem::path& folder);

    // Removes, in every noted folder, the temporary transcripts no writer holds any more
    // (`removeAbandonedTemporaryTranscripts`). A folder keeps its entry while a temporary
    // transcript remains in it or while it cannot be read (an unmounted drive); the others
    // are dropped. Returns how many files went.
    std::int64_t sweep();

    // The noted folders, oldest first; empty when the file is missing or unreadable.
    std::vector<std::filesystem::path> folders() const;

    static constexpr std::size_t kMaximumFolders = base::NotedFolderRecord::kMaximumFolders;
    static constexpr std::size_t kMaximumFileSize = base::NotedFolderRecord::kMaximumFileSize;

private:
    base::NotedFolderRecord m_record;
};

// The record every transcript write of this process notes its folder in; the app sets it once
// at launch. None (nothing noted) until then, as in tools and tests.
void useTranscriptFolderRecord(std::shared_ptr<TranscriptFolderRecord> record);
// Notes the folder in that record, best effort: a write is never refused for the record's sake.
void noteTranscriptFolder(const std::filesystem::path& folder);

} // namespace kestrova::transcription
