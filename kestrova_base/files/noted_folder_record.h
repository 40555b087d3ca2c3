// A record file of absolute folders noted before something may be left behind in them, and
// swept at the next launch. The record owns the list (size-capped read, atomic 0600 write,
// dedupe, oldest dropped past the maximum); its user supplies the file's format and what to
// sweep in each folder. Qt-free; any thread.
#pragma once

#include "kestrova_base/log/sys_error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::base {

// How a record's file holds its list. `decode` gets the file's text (at most
// kMaximumFileSize bytes) and returns its entries in order, or none for a file it cannot
// read; entries that are not absolute are dropped by the record.
struct FolderListFormat {
    std::function<std::vector<std::filesystem::path>(std::string_view text)> decode;
    std::function<std::string(const std::vector<std::filesystem::path>& folders)> encode;
};

// Each folder ended by a NUL byte (the one byte no path holds); an unterminated last entry
// is a cut-off write and is dropped.
FolderListFormat nulSeparatedFolderList();

class NotedFolderRecord {
public:
    // `noteAction` names a refused note in its error.
    NotedFolderRecord(std::filesystem::path file, FolderListFormat format, std::string noteAction);

    // Adds a folder; a folder already noted costs no write. The oldest entry goes past
    // kMaximumFolders. EINVAL for a relative path.
    [[nodiscard]] SysResult<void> note(const std::filesystem::path& folder);

    // Calls `sweepFolder` on every noted folder and adds up what it returns. A folder keeps its
    // entry while a name starting with `leftoverPrefix` remains in it, while it cannot be read
    // (an unmounted drive), or when this process noted it; the others are dropped.
    std::int64_t sweep(std::string_view leftoverPrefix,
                       const std::function<std::int64_t(const std::filesystem::path&)>& sweepFolder);

    // The noted folders, oldest first; empty when the file is missing or unreadable.
    std::vector<std::filesystem::path> folders() const;

    static constexpr std::size_t kMaximumFolders = 64;
    static constexpr std::size_t kMaximumFileSize = 256 * 1024;

private:
    std::vector<std::filesystem::path> readLocked() const;
    [[nodiscard]] SysResult<void> writeLocked(const std::vector<std::filesystem::path>& folders) const;

    const std::filesystem::path m_file;
    const FolderListFormat m_format;
    const std::string m_noteAction;
    mutable std::mutex m_mutex; // one read-change-write at a time within the process
    std::vector<std::filesystem::path> m_notedHere; // never dropped by this process's sweep
};

} // namespace kestrova::base
