/*
 * Turns the X11 listing into the chooser's content model. Displays and windows are copied with
 * their frames converted to doubles, and only windows that pass isActive are kept. Applications
 * are named through the supplied namer, and procProcessName is the default namer. A window keeps
 * its owner only when that process made it into the application list.
 */
#include "Kestrova/recording/session/recording_content_from_x11.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace kestrova::app {

std::string procProcessName(std::int32_t processID)
{
    // Process ids of zero and below give an empty name without opening any file.
    if (processID <= 0)
        return {};
    std::ifstream comm("/proc/" + std::to_string(processID) + "/comm");
    std::string name;
    // The comm file holds the name on one line; when the open fails, getline reads nothing and the
    // name stays empty.
    std::getline(comm, name);
    return name;
}

RecordingShareableContent recordingShareableContent(const X11ShareableContent& content,
                                                    const RecordingProcessNamer& processName)
{
    RecordingShareableContent result;
    for (const X11Display& display : content.displays) {
        result.displays.push_back({.displayID = display.displayID,
                                   .frame = {static_cast<double>(display.frame.width), static_cast<double>(display.frame.height)},
                                   .x = static_cast<double>(display.frame.x),
                                   .y = static_cast<double>(display.frame.y),
                                   .name = display.name});
    }
    // What the chooser offers is on screen: windows not mapped, and processes with none mapped,
    // are left out.
    X11ShareableContent onScreen;
    std::ranges::copy_if(content.windows, std::back_inserter(onScreen.windows), &X11Window::isActive);
    // applications() runs on the filtered copy, so only processes with an active window are asked
    // for a name.
    for (const std::int32_t processID : onScreen.applications()) {
        std::string name = processName ? processName(processID) : std::string();
        // An empty name, from a missing namer or an unreadable process, keeps the process out of
        // the applications.
        if (!name.empty())
            result.applications.push_back({.processID = processID, .applicationName = std::move(name)});
    }
    for (const X11Window& window : onScreen.windows) {
        std::optional<std::int32_t> owner;
        // Ownership depends on naming: for example, if pid 42 gets an empty name, its windows stay
        // listed but have no owningProcessID.
        if (window.processID && std::ranges::any_of(result.applications, [&](const RecordingApplicationInfo& application) {
                return application.processID == *window.processID;
            }))
            owner = window.processID;
        // An empty title becomes nullopt rather than an empty string.
        result.windows.push_back({.windowID = window.windowID,
                                  .frame = {static_cast<double>(window.frame.width), static_cast<double>(window.frame.height)},
                                  .x = static_cast<double>(window.frame.x),
                                  .y = static_cast<double>(window.frame.y),
                                  .windowLayer = window.layer,
                                  .title = window.title.empty() ? std::nullopt : std::optional(window.title),
                                  .owningProcessID = owner});
    }
    return result;
}

} // namespace kestrova::app
