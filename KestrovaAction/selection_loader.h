// Turns the items the file manager passed into in-place file paths, under a watchdog.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::handoff {

// One item: a file:// URI (decoded) or a path (made absolute against `workingFolder`),
// valid UTF-8, that `lstat` finds. Anything else (other schemes, bad escapes, hosts other
// than localhost) yields nothing.
std::optional<std::string> loadInPlaceItem(const std::string& item, const std::string& workingFolder);

// What the application's intake takes from a handoff: after following links, a regular file
// whose resolved name has a video extension. Folders, FIFOs, devices, dangling links and other
// files are refused here so the user hears of it instead of the application dropping them.
bool isHandoffVideoFile(const std::string& path);

struct LoadedSelection {
    std::vector<std::string> paths; // in the order their loads completed
    std::int64_t dropped = 0;
    bool timedOut = false;
};

using ItemLoader = std::function<std::optional<std::string>(const std::string& item)>;

// Loads every item on a worker thread and waits at most `watchdog` for all of them. On a
// time-out, what had loaded so far is reported; the worker finishes on its own and exit
// waits for it.
LoadedSelection loadSelection(const std::vector<std::string>& items, ItemLoader loader,
                              std::chrono::milliseconds watchdog);

} // namespace kestrova::handoff
