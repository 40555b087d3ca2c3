// A folder we make inside another and then reach only through its descriptor. Whoever else may
// write in the folder that holds it (a team's folder) can rename it away or put a link under its
// name, but nothing done with it afterwards follows that name: not our own calls, not the tools
// we start, not its removal.
// Blocking; any thread, one at a time per folder.
#pragma once

#include "kestrova_base/files/unique_fd.h"
#include "kestrova_base/log/sys_error.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

namespace kestrova::base {

using FolderRename = std::function<SysResult<void>(int fromFolderFd, const std::string& fromName, int toFolderFd,
                                                   const std::string& toName)>;

struct HeldFolderOptions {
    // Test seam: called between the folder's creation and its opening, with the folder that
    // holds it and its name.
    std::function<void(int parentFd, const std::string& name)> afterMade;
};

class HeldFolder {
public:
    HeldFolder() = default;
    HeldFolder(HeldFolder&& other) noexcept = default;
    HeldFolder& operator=(HeldFolder&& other) noexcept;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    ~HeldFolder() { remove(); }

    // Makes `name` in the folder open at `parentFd`, opens it without following a link and
    // checks that it is that new folder: a directory of ours on the parent's device, empty, that
    // nobody else may enter. Then it is closed to everyone but us (0700, an inherited
    // set-group-ID bit kept, no ACL). The name taken already, or a link or another folder found
    // under it once made, fails with EEXIST and is left as it is. Without /proc it fails before
    // anything is made (path() needs it).
    [[nodiscard]] static SysResult<HeldFolder> make(int parentFd, const std::string& name,
                                                    const HeldFolderOptions& options = {});

    bool holds() const { return m_folder.valid(); }
    int fd() const { return m_folder.get(); }
    const std::string& name() const { return m_name; }
    const struct stat& made() const { return m_made; }
    // "/proc/<pid>/fd/<n>": reaches the folder itself, never by its name, from our own calls and
    // from the tools we start (they are ours, so they may follow our descriptors).
    std::filesystem::path path() const;

    // Gives the folder the name `toName` in the folder open at `toFd`, never over anything (the
    // rename's EEXIST), and only while its own name is still it: ESTALE, with nothing moved, when
    // the name is another thing's. Once the rename has moved anything the folder is published,
    // the user's output wherever it lies: neither remove() nor the destructor touches it again.
    // When `toName` is then not the folder (someone swapped the name between the rename and the
    // look, or before the rename, so that it moved their thing), ESTALE, and nothing is moved
    // back: whatever has the name stays there, and our folder wherever the other put it, held
    // no more. It must lie in a folder nobody else may write in, or in the one it is renamed
    // into: then a swap before the rename moves nothing out of the folder it was in.
    [[nodiscard]] SysResult<void> renameTo(int toFd, const std::string& toName, const FolderRename& rename = {});

    // What it holds stays where it is: nothing removes it any more.
    void keep();

    // Removes everything in it through its descriptor, then the folder itself, while its name is
    // still it. Nothing once kept, published or removed.
    void remove();

private:
    UniqueFd m_parent; // where its name lies
    std::string m_name;
    UniqueFd m_folder;
    struct stat m_made {};
    bool m_published = false; // renamed into place: still reachable, never removed
};

} // namespace kestrova::base
