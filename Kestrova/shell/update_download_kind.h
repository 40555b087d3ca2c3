// The kind and file name of an update download, for the log line that announces it.
#pragma once

#include <QUrl>

#include <optional>
#include <string>

namespace kestrova::app {

struct UpdateDownloadKind {
    std::string kind;     // "delta", "full" or "unknown"
    std::string fileName; // "missing-filename" when the URL has none
    bool operator==(const UpdateDownloadKind&) const = default;
};

// ".delta" → delta, ".zip" → full, anything else unknown; case-sensitive.
UpdateDownloadKind updateDownloadKind(const std::optional<QUrl>& url);

} // namespace kestrova::app
