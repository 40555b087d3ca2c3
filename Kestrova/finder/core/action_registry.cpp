/*
 * Keeps a per-user JSON registry of quick actions, in a folder under the data home. It maps each
 * action id to the path the action was registered from and to the user's election. Every access
 * first takes an exclusive flock on a separate lock file in that folder, so the reads and the
 * read-modify-write cycles of this code in several processes do not interleave. Changes go through
 * modifyRegistry, which writes the file atomically only when its callback reports a change. A
 * missing, oversized or malformed registry reads as an empty object, and a failure to lock or to
 * write is dropped without a report.
 */
#include "Kestrova/finder/core/action_registry.h"

#include "kestrova_base/files/atomic_file.h"
#include "kestrova_base/files/make_folders.h"
#include "kestrova_base/files/regular_file_read.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/json/bounded_json.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <functional>
#include <nlohmann/json.hpp>

namespace kestrova::app {

namespace {

constexpr const char* kRegistryName = "registry.json";
constexpr const char* kLockName = "registry.lock";
// The size limit on the registry, used both for reading and for parsing.
constexpr std::size_t kMaxRegistryBytes = 1024 * 1024;

// The folder open and locked; released (and closed) when it goes away.
struct LockedFolder {
    // `lock` is declared after `dir`, so it is destroyed first. Closing it releases the flock
    // before the folder's descriptor closes.
    base::UniqueFd dir;
    base::UniqueFd lock;
};

std::optional<LockedFolder> lockFolder(const std::filesystem::path& folder, bool create)
{
    // Only writers create the folder; a reader finds a missing folder and gets nothing.
    if (create && !base::makeFolders(folder))
        return std::nullopt;
    auto dir = base::openAt(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY);
    if (!dir)
        return std::nullopt;
    // The lock lives in its own file because the registry is replaced by rename, and a lock held
    // on the registry's own descriptor would stay with the old file.
    auto lock = base::openAt(dir->get(), kLockName, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    if (!lock)
        return std::nullopt;
    int rc;
    // flock blocks until other holders release it; an interrupted wait is retried.
    do {
        rc = ::flock(lock->get(), LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return std::nullopt;
    return LockedFolder{std::move(*dir), std::move(*lock)};
}

nlohmann::json readRegistry(int dirFd)
{
    auto text = base::readRegularFile(dirFd, kRegistryName, kMaxRegistryBytes, base::FinalLinkRead::refuse);
    if (!text)
        return nlohmann::json::object();
    // Nesting is limited to 16 levels. value_or turns a failed parse into a discarded value, so
    // both kinds of failure meet the same test below.
    auto json = base::parseBoundedJson(*text, {.maxBytes = kMaxRegistryBytes, .maxDepth = 16})
                    .value_or(nlohmann::json(nlohmann::json::value_t::discarded));
    if (json.is_discarded() || !json.is_object())
        return nlohmann::json::object();
    return json;
}

QuickActionElection electionFromText(const nlohmann::json& entry)
{
    // "use", "ignore" and "default" are the only texts recognised; a missing election, a non-text
    // one or any other text is unknown.
    auto it = entry.find("election");
    if (it == entry.end() || !it->is_string())
        return QuickActionElection::unknown;
    const auto& text = it->get_ref<const std::string&>();
    if (text == "use")
        return QuickActionElection::enabled;
    if (text == "ignore")
        return QuickActionElection::ignored;
    if (text == "default")
        return QuickActionElection::registeredDefault;
    return QuickActionElection::unknown;
}

// Runs `change` on the locked registry and writes it back when it reports a change.
void modifyRegistry(const std::filesystem::path& folder, const std::function<bool(nlohmann::json&)>& change)
{
    auto locked = lockFolder(folder, true);
    if (!locked)
        return;
    auto json = readRegistry(locked->dir.get());
    if (!change(json))
        return;
    // The registry is pretty-printed with two-space indents; invalid UTF-8 in strings is replaced
    // instead of throwing. The result of the write is ignored.
    const auto text = json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    (void)base::writeFileAtomically(locked->dir.get(), kRegistryName, text, {.mode = 0600, .exactMode = true});
}

} // namespace

std::filesystem::path FileActionRegistry::folderIn(const std::filesystem::path& dataHome)
{
    return dataHome / "kestrova" / "quick-actions";
}

RegistryListing FileActionRegistry::list(const std::string& id)
{
    // Listing never creates the folder, so a missing folder gives an empty listing.
    auto locked = lockFolder(m_folder, false);
    if (!locked)
        return {};
    const auto json = readRegistry(locked->dir.get());
    auto it = json.find(id);
    if (it == json.end() || !it->is_object())
        return {};
    RegistryListing listing;
    listing.election = electionFromText(*it);
    auto path = it->find("path");
    // An empty or non-text path counts as absent.
    if (path != it->end() && path->is_string() && !path->get_ref<const std::string&>().empty())
        listing.path = path->get<std::string>();
    return listing;
}

void FileActionRegistry::registerAction(const std::string& id, const std::filesystem::path& path)
{
    // An entry registered from another path, or one that is not an object, is replaced and its
    // election reset. For example, an id at /opt/a elected "use", registered again from /opt/b,
    // becomes {"path": "/opt/b", "election": "default"}.
    modifyRegistry(m_folder, [&](nlohmann::json& json) {
        auto it = json.find(id);
        const std::string text = path.string();
        if (it != json.end() && it->is_object()) {
            auto current = it->find("path");
            if (current != it->end() && current->is_string() && current->get_ref<const std::string&>() == text)
                return false; // already registered from here: its election stays
        }
        json[id] = {{"path", text}, {"election", "default"}};
        return true;
    });
}

void FileActionRegistry::elect(const std::string& id, bool use)
{
    // Electing an id with no entry changes nothing: it does not create one. An unchanged election
    // also skips the write.
    modifyRegistry(m_folder, [&](nlohmann::json& json) {
        auto it = json.find(id);
        if (it == json.end() || !it->is_object())
            return false;
        const char* election = use ? "use" : "ignore";
        auto current = it->find("election");
        if (current != it->end() && current->is_string() && current->get_ref<const std::string&>() == election)
            return false;
        (*it)["election"] = election;
        return true;
    });
}

} // namespace kestrova::app
