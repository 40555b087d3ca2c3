/*
 * Looks at the item at a path without following a final link, and compares paths through resolved,
 * normalised forms. itemAt sorts the item into nothing, not a link, a link, or an unreadable link;
 * statusUnlessALink turns every case except a readable link into a CLILinkStatus. That leaves
 * callers to judge only where a readable link leads, and resolvedAsFarAsExists makes two texts
 * that reach the same file compare equal.
 */
#include "Kestrova/settings/cli/cli_paths.h"

#include "kestrova_base/files/sys_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <system_error>
#include <vector>

namespace kestrova::app::cli_paths {

namespace fs = std::filesystem;

namespace {

// readlink into a buffer that grows until the text fits.
std::optional<std::string> readLinkText(const fs::path& path)
{
    // readlink neither adds a terminator nor reports a cut, so a result that fills the buffer is
    // read again with twice the room. A 300-byte text fills 256 bytes and then fits in 512. Past 1
    // MiB the text counts as unreadable.
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0)
            return std::nullopt;
        if (static_cast<std::size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        if (buffer.size() >= 1 << 20)
            return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

ItemAtPath itemAt(const fs::path& path)
{
    // An item that has vanished, or that sits in a folder that cannot be searched, gives nothing.
    const auto attributes = base::statAt(AT_FDCWD, path.string(), AT_SYMLINK_NOFOLLOW);
    if (!attributes)
        return {};
    if (!S_ISLNK(attributes->st_mode))
        return {ItemAtPath::Kind::notALink, {}};
    auto text = readLinkText(path);
    if (!text)
        return {ItemAtPath::Kind::unreadableLink, {}};
    return {ItemAtPath::Kind::link, std::move(*text)};
}

bool fileExists(const fs::path& path)
{
    return base::statAt(AT_FDCWD, path.string(), 0).has_value();
}

fs::path standardised(const fs::path& path)
{
    // Only the text is used: /a/./b/../c/ normalises to /a/c/, and the empty file name is then
    // dropped to give /a/c. A lone / has no relative path and stays as it is.
    fs::path normal = path.lexically_normal();
    if (normal.has_relative_path() && !normal.has_filename())
        normal = normal.parent_path();
    return normal;
}

fs::path resolvedAsFarAsExists(const fs::path& path)
{
    std::error_code error;
    // weakly_canonical resolves the part that exists through the disk and adds the rest as text;
    // on error the path as given is only standardised.
    fs::path resolved = fs::weakly_canonical(path, error);
    return standardised(error ? path : resolved);
}

std::optional<CLILinkStatus> statusUnlessALink(const ItemAtPath& item)
{
    switch (item.kind) {
    case ItemAtPath::Kind::nothing:
        return CLILinkStatus::notInstalled();
    case ItemAtPath::Kind::notALink:
        return CLILinkStatus::blocked();
    case ItemAtPath::Kind::unreadableLink:
        // A link whose text cannot be read is stale, with "unreadable" as its destination.
        return CLILinkStatus::stale(kUnreadableLinkDestination);
    case ItemAtPath::Kind::link:
        break;
    }
    return std::nullopt;
}

} // namespace kestrova::app::cli_paths
