// "Reveal in File Manager" for the crash reports folder.
#pragma once

#include "Kestrova/kit/file_revealer.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace kestrova::app {

// GUI thread. Shows the folder through the file manager's D-Bus service only: when nothing
// answers there, nothing is opened, so no desktop opener can ever be handed a file; `alerts`
// (if given) then tells the user and shows the folder's path to copy.
class CrashReportsFolderRevealer {
public:
    explicit CrashReportsFolderRevealer(std::unique_ptr<FileRevealer> revealer = {}, Alerts* alerts = nullptr);

    // False, doing nothing, when there is no folder or lstat does not show a directory.
    bool reveal(const std::optional<std::filesystem::path>& folder);

private:
    std::unique_ptr<FileRevealer> m_revealer;
};

} // namespace kestrova::app
