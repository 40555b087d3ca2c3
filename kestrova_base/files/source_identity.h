// What a source file is at one moment, to tell whether it changed while a job read it.
#pragma once

#include "kestrova_base/files/file_identity.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kestrova::base {

// The file (device and inode), its size, modification and change time (stat follows links). A
// replacement changes the inode; a rewrite in place changes the change time even when whoever
// wrote it put the size and the modification time back, since no user can set the change time.
struct SourceIdentity {
    base::FileIdentity file;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;

    bool operator==(const SourceIdentity&) const = default;

    // nullopt when the file cannot be stat'ed. Any thread.
    static std::optional<SourceIdentity> read(const std::filesystem::path& file);
    // The identity a stat (or fstat of an open file) gave.
    static SourceIdentity fromStat(const struct stat& st);
};

} // namespace kestrova::base
