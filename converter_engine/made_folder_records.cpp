#include "converter_engine/made_folder_records.h"

#include "kestrova_base/files/folder_owner.h"
#include "kestrova_base/files/free_name.h"
#include "kestrova_base/files/random_id.h"
#include "kestrova_base/files/regular_file_read.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/json/bounded_json.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

namespace kestrova::engine {

namespace fs = std::filesystem;
using base::SysResult;
using base::UniqueFd;

namespace {

constexpr std::size_t kTokenLength = 32; // hex digits: 128 random bits
constexpr std::size_t kRecordIdLength = 16;
constexpr std::size_t kMaximumRecordSize = 4096;
constexpr std::string_view kUnfinishedSuffix = ".new";

struct Record {
    base::FileIdentity destination;
    base::FileIdentity folder;
    std::string name;
    std::string token;
};

nlohmann::json identityJson(const base::FileIdentity& identity)
{
    return nlohmann::json::array({identity.device, identity.inode});
}

std::optional<base::FileIdentity> identityFrom(const nlohmann::json& json)
{
    if (!json.is_array() || json.size() != 2 || !json[0].is_number_unsigned() || !json[1].is_number_unsigned())
        return std::nullopt;
    return base::FileIdentity{json[0].get<std::uint64_t>(), json[1].get<std::uint64_t>()};
}

std::string encode(const Record& record)
{
    return nlohmann::json{{"destination", identityJson(record.destination)},
                          {"folder", identityJson(record.folder)},
                          {"name", record.name},
                          {"token", record.token}}
        .dump();
}

std::optional<Record> decode(std::string_view text)
{
    auto json = base::parseBoundedJson(text, {.maxBytes = kMaximumRecordSize, .maxDepth = 2});
    if (!json || !json->is_object())
        return std::nullopt;
    const auto field = [&](const char* key) { return json->contains(key) ? (*json)[key] : nlohmann::json(); };
    auto destination = identityFrom(field("destination"));
    auto folder = identityFrom(field("folder"));
    const nlohmann::json name = field("name");
    const nlohmann::json token = field("token");
    if (!destination || !folder || !name.is_string() || !token.is_string())
        return std::nullopt;
    Record record{*destination, *folder, name.get<std::string>(), token.get<std::string>()};
    if (!base::isPlainFileName(record.name) || record.token.size() != kTokenLength)
        return std::nullopt;
    return record;
}

// The work root, only while nobody but the effective user may change what it holds: records
// anyone else could write or swap prove nothing.
SysResult<UniqueFd> openOwnRoot(const fs::path& workRoot)
{
    auto root = base::openAt(AT_FDCWD, workRoot.string(), O_RDONLY | O_DIRECTORY);
    if (!root)
        return root;
    auto st = base::fstatFd(root->get());
    if (!st)
        return std::unexpected(st.error());
    if (st->st_uid != ::geteuid() || (st->st_mode & 022) != 0)
        return base::sysFailure("open " + workRoot.string(), EACCES);
    return root;
}

std::optional<std::string> readAll(int fd, std::size_t limit)
{
    std::string text(limit + 1, '\0');
    std::size_t used = 0;
    while (used <= limit) {
        auto got = base::readFd(fd, text.data() + used, text.size() - used);
        if (!got)
            return std::nullopt;
        if (*got == 0)
            break;
        used += *got;
    }
    if (used > limit)
        return std::nullopt;
    text.resize(used);
    return text;
}

bool isOwnerFileName(std::string_view name)
{
    const std::string_view owner = base::kFolderOwnerFileName;
    if (name == owner)
        return true;
    // The name it is locked under before it is given its own.
    return name.size() == owner.size() + 9 && name.starts_with(owner) && name[owner.size()] == '-';
}

// A small file written whole: hidden, 8 hex digits, ".tmp".
bool isAtomicWriteName(std::string_view name)
{
    constexpr std::string_view prefix = ".kestrova-";
    constexpr std::string_view suffix = ".tmp";
    return name.size() == prefix.size() + 8 + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix);
}

// The names a run makes in its folder in a destination: its conversion's partial files and the
// owner file, a staged copy's "policy" and "ready", a frame export's files.
bool isOurEntryName(std::string_view name)
{
    return name == kMadeFolderTokenName || name == "policy" || name == "ready" || isOwnerFileName(name)
        || isPartialFileName(name) || isFrameExportFileName(name) || isAtomicWriteName(name);
}

// Only regular files of our names, nothing deeper.
bool holdsOnlyOurShape(int folderFd, const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        if (!isOurEntryName(name))
            return false;
        auto st = base::statAt(folderFd, name, AT_SYMLINK_NOFOLLOW);
        if (!st || !S_ISREG(st->st_mode))
            return false;
    }
    return true;
}

// The recorded folder, opened without following a link, when it is what the record says and
// still a folder only we may enter.
std::optional<UniqueFd> openRecordedFolder(int destinationFd, const Record& record)
{
    auto folder = base::openAt(destinationFd, record.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!folder)
        return std::nullopt;
    auto st = base::fstatFd(folder->get());
    if (!st || base::FileIdentity::of(*st) != record.folder || st->st_uid != ::geteuid() || (st->st_mode & 0077) != 0)
        return std::nullopt;
    return std::move(*folder);
}

bool holdsToken(int folderFd, const std::string& token)
{
    auto text = base::readRegularFile(folderFd, std::string(kMadeFolderTokenName), kTokenLength + 1,
                                      base::FinalLinkRead::refuse);
    return text && *text == token + "\n";
}

// Removes the recorded folder when its proof holds: its token, and nothing in it we do not make.
bool removeProvenFolder(int destinationFd, const Record& record)
{
    auto folder = openRecordedFolder(destinationFd, record);
    if (!folder || !holdsToken(folder->get(), record.token))
        return false;
    auto names = base::listDirectory(folder->get());
    if (!names || !holdsOnlyOurShape(folder->get(), *names))
        return false;
    // Never recursive: the folder is ours alone, so nothing new can appear in it meanwhile.
    for (const std::string& name : *names)
        (void)base::unlinkAt(folder->get(), name, 0);
    // The name may have been given to something else since: only an empty folder can go by it,
    // and only while it is still ours.
    auto named = base::statAt(destinationFd, record.name, AT_SYMLINK_NOFOLLOW);
    if (!named || base::FileIdentity::of(*named) != record.folder)
        return false;
    return base::unlinkAt(destinationFd, record.name, AT_REMOVEDIR).has_value();
}

// Removes the record's name while it still names the open file.
void unlinkRecord(int rootFd, const std::string& name, int fileFd)
{
    auto named = base::statAt(rootFd, name, AT_SYMLINK_NOFOLLOW);
    auto open = base::fstatFd(fileFd);
    if (named && open && base::sameFile(*named, *open))
        (void)base::unlinkAt(rootFd, name, 0);
}

bool isOlderThan(const struct stat& st, SweepTime now, std::chrono::seconds age)
{
    const auto modified = SweepTime(std::chrono::duration_cast<SweepTime::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    return modified < now - age;
}

// A record whose run is gone, locked so that no other sweep takes it meanwhile.
struct GoneRun {
    UniqueFd file;
    struct stat status {};
};

std::optional<GoneRun> lockGoneRecord(int rootFd, const std::string& name)
{
    auto file = base::openAt(rootFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!file)
        return std::nullopt;
    auto st = base::fstatFd(file->get());
    if (!st || !S_ISREG(st->st_mode) || st->st_uid != ::geteuid())
        return std::nullopt;
    // Held: its run lives. Taken: its run is gone, however it ended.
    if (!base::lockFileNow(file->get(), base::FileLock::exclusive))
        return std::nullopt;
    if (auto now = base::fstatFd(file->get()); !now || now->st_nlink == 0)
        return std::nullopt; // dropped meanwhile
    return GoneRun{std::move(*file), *st};
}

bool isRecordName(std::string_view name)
{
    return name.size() == kMadeFolderRecordPrefix.size() + kRecordIdLength && name.starts_with(kMadeFolderRecordPrefix);
}

} // namespace

MadeFolderRecord& MadeFolderRecord::operator=(MadeFolderRecord&& other) noexcept
{
    if (this != &other) {
        drop();
        m_root = std::move(other.m_root);
        m_name = std::move(other.m_name);
        m_file = std::move(other.m_file);
    }
    return *this;
}

void MadeFolderRecord::drop()
{
    if (!holds())
        return;
    unlinkRecord(m_root.get(), m_name, m_file.get());
    m_file.reset();
    m_root.reset();
}

SysResult<MadeFolderRecord> recordMadeFolder(const fs::path& workRoot, int destinationFd, const base::HeldFolder& made)
{
    if (!made.holds())
        return base::sysFailure("record folder", EBADF);
    auto root = openOwnRoot(workRoot);
    if (!root)
        return std::unexpected(root.error());
    auto destination = base::fstatFd(destinationFd);
    if (!destination)
        return std::unexpected(destination.error());
    const Record record{base::FileIdentity::of(*destination), base::FileIdentity::of(made.made()), made.name(),
                        base::randomHex(kTokenLength)};

    const std::string tokenName(kMadeFolderTokenName);
    auto tokenFile = base::openAt(made.fd(), tokenName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!tokenFile)
        return std::unexpected(tokenFile.error());
    const std::string tokenText = record.token + "\n";
    const auto fail = [&](base::SysError error, const std::string& unfinished = {}) -> SysResult<MadeFolderRecord> {
        if (!unfinished.empty())
            (void)base::unlinkAt(root->get(), unfinished, 0);
        (void)base::unlinkAt(made.fd(), tokenName, 0);
        return std::unexpected(std::move(error));
    };
    if (auto written = base::writeAll(tokenFile->get(), tokenText.data(), tokenText.size()); !written)
        return fail(written.error());

    // Locked under a name no sweep reads before it gets its own: a sweep never meets it unlocked.
    const std::string name = std::string(kMadeFolderRecordPrefix) + base::randomHex(kRecordIdLength);
    const std::string unfinished = name + std::string(kUnfinishedSuffix);
    auto file = base::openAt(root->get(), unfinished, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!file)
        return fail(file.error());
    if (auto locked = base::lockFileNow(file->get(), base::FileLock::exclusive); !locked)
        return fail(locked.error(), unfinished);
    const std::string text = encode(record);
    if (auto written = base::writeAll(file->get(), text.data(), text.size()); !written)
        return fail(written.error(), unfinished);
    if (auto named = base::renameNoReplaceAt(root->get(), unfinished, root->get(), name); !named)
        return fail(named.error(), unfinished);

    MadeFolderRecord held;
    held.m_root = std::move(*root);
    held.m_name = name;
    held.m_file = std::move(*file);
    return held;
}

SysResult<void> forgetMadeFolderToken(int folderFd)
{
    auto removed = base::unlinkAt(folderFd, std::string(kMadeFolderTokenName), 0);
    if (!removed && removed.error().code != ENOENT)
        return removed;
    return {};
}

std::int64_t sweepProvenLeftovers(const fs::path& workRoot, int destinationFd, SweepTime now)
{
    auto root = openOwnRoot(workRoot);
    if (!root)
        return 0;
    auto destination = base::fstatFd(destinationFd);
    auto names = base::listDirectory(root->get());
    if (!destination || !names)
        return 0;
    const base::FileIdentity here = base::FileIdentity::of(*destination);
    std::int64_t removed = 0;
    for (const std::string& name : *names) {
        if (!name.starts_with(kMadeFolderRecordPrefix))
            continue;
        const bool finished = isRecordName(name);
        if (!finished) {
            // One its run never finished writing goes only long after; a fresh one is never
            // touched, not even locked for a moment, as its run may be about to lock it.
            auto st = base::statAt(root->get(), name, AT_SYMLINK_NOFOLLOW);
            if (!st || !isOlderThan(*st, now, kMadeFolderRecordLifetime))
                continue;
        }
        auto gone = lockGoneRecord(root->get(), name);
        if (!gone)
            continue;
        const bool expired = isOlderThan(gone->status, now, kMadeFolderRecordLifetime);
        if (!finished) {
            if (expired)
                unlinkRecord(root->get(), name, gone->file.get());
            continue;
        }
        auto text = readAll(gone->file.get(), kMaximumRecordSize);
        auto record = text ? decode(*text) : std::nullopt;
        if (record && record->destination != here && !expired)
            continue; // another destination's, swept when a run goes there
        if (record && record->destination == here && removeProvenFolder(destinationFd, *record))
            ++removed;
        // Served, unreadable or expired: a folder it named and that is still there stays unproven.
        unlinkRecord(root->get(), name, gone->file.get());
    }
    return removed;
}

} // namespace kestrova::engine
