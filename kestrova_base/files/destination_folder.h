// The folder a job publishes into, opened once when the job starts. Others may write in it (a
// team's folder) and rename anything there, the folder itself included, at any moment: from the
// start on, everything the job makes, links, renames or removes there goes through this
// descriptor and the descriptors of what it made, never through the folder's path, and nothing
// is moved or removed that cannot be proved ours. The path is kept only to be shown, and to tell
// when it no longer names the folder the job began with.
// Blocking; any thread, one at a time per object.
#pragma once

#include "kestrova_base/files/held_folder.h"
#include "kestrova_base/files/unique_fd.h"
#include "kestrova_base/log/sys_error.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace kestrova::base {

class DestinationFolder {
public:
    DestinationFolder() = default;
    DestinationFolder(DestinationFolder&&) noexcept = default;
    DestinationFolder& operator=(DestinationFolder&&) noexcept = default;
    DestinationFolder(const DestinationFolder&) = delete;
    DestinationFolder& operator=(const DestinationFolder&) = delete;

    // The folder the path names now, links followed (the user chose the path), recorded.
    [[nodiscard]] static SysResult<DestinationFolder> open(const std::filesystem::path& path);

    bool isOpen() const { return m_folder.valid(); }
    int fd() const { return m_folder.get(); }
    // What the user chose: for texts and the result the job reports, never to reach the folder.
    const std::filesystem::path& path() const { return m_path; }
    const struct stat& opened() const { return m_opened; }
    // "/proc/<pid>/fd/<n>": this folder for calls that only take a path (volume facts, free
    // space), never by its name.
    std::filesystem::path reach() const;

    // The path still names the folder opened at the start: false once it is gone, renamed away
    // and made again, or swapped for a link to another folder.
    bool stillAtItsPath() const;

    // Something, even a dangling link, has the name here.
    bool nameTaken(const std::string& name) const;
    // A new private folder made here, reached only through its own descriptor from then on.
    [[nodiscard]] SysResult<HeldFolder> makeFolder(const std::string& name, const HeldFolderOptions& options = {}) const;
    // A second descriptor on the same folder, for a step that keeps one of its own.
    [[nodiscard]] SysResult<UniqueFd> duplicate() const;
    // Removes `name` only while it is still the file `ours` recorded (a file this job made or
    // linked here). Never a folder, never whatever took the name meanwhile.
    bool removeOwnFile(const std::string& name, const struct stat& ours) const;

    // Where the job reports a published name: the chosen path and the name.
    std::filesystem::path shownPath(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
    UniqueFd m_folder;
    struct stat m_opened {};
};

} // namespace kestrova::base
