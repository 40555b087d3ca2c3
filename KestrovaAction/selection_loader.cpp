/*
 * Turns the file manager's item strings into absolute local paths and decides which are video
 * files. loadSelection runs the item loader over the whole list on a background thread and waits
 * under a watchdog. Rejected items count as dropped, and an expired wait returns only the paths
 * finished so far, with timedOut set.
 */
#include "KestrovaAction/selection_loader.h"

#include "kestrova_base/text/utf8_text.h"
#include "intake_handoff/intake_url.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/threads/process_threads.h"
#include "presets_model/video_file_types.h"

#include <fcntl.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

namespace kestrova::handoff {

namespace {

std::optional<std::string> decodeFileURI(std::string_view uri)
{
    uri.remove_prefix(7); // "file://"
    auto slash = uri.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    std::string_view host = uri.substr(0, slash);
    // Only an empty host or localhost is accepted; any other host is refused.
    if (!host.empty() && host != "localhost")
        return std::nullopt;
    uri.remove_prefix(slash);
    return percentDecode(uri.substr(0, uri.find_first_of("?#")));
}

bool hasScheme(std::string_view item)
{
    auto colon = item.find(':');
    // A slash before the first colon means a relative path such as "dir/a:b", not a scheme; a
    // leading colon is no scheme either.
    if (colon == std::string_view::npos || colon == 0 || item.find('/') < colon)
        return false;
    for (char c : item.substr(0, colon)) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-'
                  || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

std::optional<std::string> loadInPlaceItem(const std::string& item, const std::string& workingFolder)
{
    if (item.empty() || item.find('\0') != std::string::npos)
        return std::nullopt;
    std::string path;
    if (item.starts_with("file://")) {
        auto decoded = decodeFileURI(item);
        if (!decoded)
            return std::nullopt;
        path = std::move(*decoded);
    } else if (item.front() == '/') {
        path = item;
    } else if (hasScheme(item)) {
        return std::nullopt; // sftp://, smb://, trash:// … are not files in place
    } else {
        // Example: working folder "/home/u" and item "../v.mp4" give "/home/v.mp4".
        path = (std::filesystem::path(workingFolder) / item).lexically_normal().string();
    }
    if (!base::isValidUtf8(path) || path.empty() || path.front() != '/')
        return std::nullopt;
    // Does not follow links, so a symbolic link passes even when its target is missing;
    // isHandoffVideoFile does follow them.
    if (!base::statAt(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW))
        return std::nullopt;
    return path;
}

bool isHandoffVideoFile(const std::string& path)
{
    // stat of a FIFO or device does not open it, so this never waits on one.
    auto st = base::statAt(AT_FDCWD, path, 0);
    if (!st || !S_ISREG(st->st_mode))
        return false;
    // The name tested is the resolved target's, so a link named a.mp4 that points at a.txt is
    // refused.
    auto resolved = base::realPath(path);
    return resolved && presets::isVideoFileName(std::filesystem::path(*resolved).filename().string());
}

LoadedSelection loadSelection(const std::vector<std::string>& items, ItemLoader loader, std::chrono::milliseconds watchdog)
{
    struct Shared {
        std::mutex lock;
        std::condition_variable done;
        LoadedSelection selection;
        std::size_t finished = 0;
    };
    auto shared = std::make_shared<Shared>();
    base::processThreads().start([shared, items, loader = std::move(loader)] {
        for (const auto& item : items) {
            auto path = loader(item);
            std::lock_guard lock(shared->lock);
            if (path)
                shared->selection.paths.push_back(*path);
            else
                ++shared->selection.dropped;
            ++shared->finished;
        }
        shared->done.notify_all();
    });
    std::unique_lock lock(shared->lock);
    // Woken by the single notify after the last item, or by the watchdog; with no items the
    // predicate holds at once.
    bool all = shared->done.wait_for(lock, watchdog, [&] { return shared->finished == items.size(); });
    // A copy taken under the lock, so later writes by a loader that is still running do not reach
    // the result.
    LoadedSelection result = shared->selection;
    result.timedOut = !all;
    return result;
}

} // namespace kestrova::handoff
