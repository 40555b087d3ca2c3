// Proof that a folder in a destination was made by one of this user's runs, so that a sweep after
// a crash removes that folder and nothing else. Others who may write in a destination (a team's
// folder) can rename any folder of the user's to one of our names, owner, mode, age and all; they
// can neither read the user's private work root nor write in a folder only we may enter. So each
// folder a run makes in a destination gets a random token in a file inside it, and a record in
// the work root of where it was made, what it is and its token, locked while the run lives.
// Blocking; any thread.
#pragma once

#include "converter_engine/work_folders.h"
#include "kestrova_base/files/held_folder.h"
#include "kestrova_base/files/unique_fd.h"
#include "kestrova_base/log/sys_error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrova::engine {

// Records are files of this prefix and 16 hex digits in the work root.
inline constexpr std::string_view kMadeFolderRecordPrefix = "kestrova-made-";
// The token's file inside the folder.
inline constexpr std::string_view kMadeFolderTokenName = ".kestrova-made";
// A record of a run long gone whose destination was never swept again goes after this.
inline constexpr std::chrono::hours kMadeFolderRecordLifetime{24 * 30};

// One run's record of a folder it made. Held as long as the folder may need removing after a
// crash: its lock tells a sweep that the run still lives. Dropped (the record file removed) by
// `drop` or the destructor; only a run that dies leaves it, unlocked.
class MadeFolderRecord {
public:
    MadeFolderRecord() = default;
    MadeFolderRecord(MadeFolderRecord&&) noexcept = default;
    MadeFolderRecord& operator=(MadeFolderRecord&& other) noexcept;
    MadeFolderRecord(const MadeFolderRecord&) = delete;
    MadeFolderRecord& operator=(const MadeFolderRecord&) = delete;
    ~MadeFolderRecord() { drop(); }

    bool holds() const { return m_file.valid(); }
    // The folder is gone or published: nothing is left to prove.
    void drop();

private:
    friend base::SysResult<MadeFolderRecord> recordMadeFolder(const std::filesystem::path&, int,
                                                              const base::HeldFolder&);
    base::UniqueFd m_root; // the work root
    std::string m_name;    // the record's name there
    base::UniqueFd m_file; // the record, locked
};

// Writes a new token into `made` (through its descriptor) and records it in `workRoot`, which
// must be a folder only the effective user may write in (else EACCES). `destinationFd` is the
// folder `made` was made in. On failure nothing of either is left.
[[nodiscard]] base::SysResult<MadeFolderRecord> recordMadeFolder(const std::filesystem::path& workRoot,
                                                                 int destinationFd, const base::HeldFolder& made);

// Removes the token from the folder open at `folderFd` before it is published: a published
// folder carries no proof, so renamed back to one of our names by anyone it is never swept.
// A folder without a token is fine.
[[nodiscard]] base::SysResult<void> forgetMadeFolderToken(int folderFd);

// Removes from the destination open at `destinationFd` the folders of runs that died there: an
// entry goes only when its name, identity and token match a record in `workRoot` whose run is
// gone, and only while it holds nothing but regular files of the names our runs make there
// (partial files, "policy", "ready", ".owner", the token, frame-export files). Whatever lacks
// that proof stays, however old or whoever owns it. Records of gone runs are dropped once their
// destination was looked at, and after kMadeFolderRecordLifetime elsewhere. Returns how many
// folders went.
std::int64_t sweepProvenLeftovers(const std::filesystem::path& workRoot, int destinationFd, SweepTime now);

} // namespace kestrova::engine
