// Discovery of unfinished takes.
#include "Kestrova/recording/takes/unfinished_takes.h"

#include "Kestrova/recording/storage/folder_safety.h"
#include "Kestrova/recording/storage/publishing_markers.h"
#include "Kestrova/recording/storage/take_folders.h"

#include "kestrova_base/files/sys_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cctype>
#include <memory>

namespace kestrova::app::recording_folders {

namespace fs = std::filesystem;

namespace {

// 8-4-4-4-12 hexadecimal digits, either case.
bool isUuidText(std::string_view text)
{
    // Checks the shape only: 36 characters, dashes at positions 8, 13, 18 and 23, hexadecimal
    // digits everywhere else.
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

} // namespace

bool isUnfinishedTake(const fs::path& folder)
{
    const std::string name = folder.filename().string();
    // The name is checked first, so unrelated entries are dismissed without touching the file
    // system.
    if (!name.starts_with(kTakeFolderPrefix) || !isUuidText(std::string_view(name).substr(kTakeFolderPrefix.size())))
        return false;
    if (!verifyTakeFolder(folder))
        return false;
    auto descriptor = openFolder(folder, FolderPrivacy::requirePrivate);
    if (!descriptor)
        return false;
    // The non-blocking exclusive lock fails at once when another open of the folder, in this
    // process too, holds its lock, so a held take is skipped instead of waited for.
    if (base::retryOnEintr([&] { return ::flock(descriptor->get(), LOCK_EX | LOCK_NB); }) != 0)
        return false;
    // The probe's lock goes with the descriptor; a lease over it only for isPublished.
    const Lease probe(std::move(*descriptor));
    // A published take is not offered for recovery even when its folder is still there.
    if (isPublished(probe))
        return false;
    // Only a manifest of its own: a link (which recovery refuses) or a folder is none.
    const auto manifest = base::statAt(probe.descriptor(), std::string(kManifestName), AT_SYMLINK_NOFOLLOW);
    return manifest && S_ISREG(manifest->st_mode);
}

std::vector<fs::path> unfinishedTakes(const fs::path& root)
{
    std::vector<fs::path> takes;
    // A missing root gives an empty list without verifying anything; the stat does not follow a
    // link at the root.
    if (!base::statAt(AT_FDCWD, root.string(), AT_SYMLINK_NOFOLLOW))
        return takes;
    if (!verifyTakeFolder(root))
        return takes;
    std::error_code error;
    fs::directory_iterator entries(root, error);
    if (error)
        return takes;
    // An error while advancing ends the loop quietly, keeping the takes found so far.
    for (; !error && entries != fs::directory_iterator(); entries.increment(error))
        if (isUnfinishedTake(entries->path()))
            takes.push_back(entries->path());
    return takes;
}

} // namespace kestrova::app::recording_folders
