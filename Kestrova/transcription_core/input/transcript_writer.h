// How a transcript reaches its folder without ever replacing anything: the exclusive claim of a
// final name by a hidden temporary file, the write check of a folder done before any upload,
// and the removal of temporary files.
#pragma once

#include "Kestrova/transcription_core/core/transcription_error.h"
#include "kestrova_base/log/sys_error.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrova::transcription {

// Stateless; every member may run on any thread and blocks on the file system.
struct TranscriptWriter {
    // Never renumber.
    enum class ClaimResult {
        ok,     // the temporary file now has the final name
        exists, // something (a file, a folder, a link, even a dangling one) has it; nothing changed
        failed, // anything else; nothing changed
    };

    // Renames `temporary` to `final` unless something is there; the temporary file stays where
    // it is unless the result is ok. An empty path is failed.
    static ClaimResult claim(const std::filesystem::path& temporary, const std::filesystem::path& final);
    // The rename itself, never replacing; a claim across file systems is failed.
    static ClaimResult renameExclusive(const std::string& temporary, const std::string& final);
    // The same for names inside folders open at the two descriptors.
    static ClaimResult renameExclusiveAt(int fromDirFd, const std::string& temporary, int toDirFd,
                                         const std::string& final);

    // Proves the folder can take a new file: a hidden probe file is made exclusively (never
    // through a link), locked like a temporary transcript, written one byte and removed.
    // destinationUnavailable otherwise, and no probe file is left; one left by a killed run is
    // the launch sweep's. The folder itself may be a link.
    [[nodiscard]] static std::expected<void, TranscriptionError> probeWritable(const std::filesystem::path& folder);
};

inline constexpr std::string_view kWriteCheckPrefix = ".kestrova-write-check-";

// Whether `name` is one of our write-check probes: the prefix and a UUID.
bool isWriteCheckName(std::string_view name);

// Removes the item at `file`, never following a link; a missing item is an error (ENOENT).
[[nodiscard]] base::SysResult<void> removeTranscriptFile(const std::filesystem::path& file);

} // namespace kestrova::transcription
