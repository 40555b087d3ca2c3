// The trim editor's rows and the state one undo step brings back. Plain values; any thread.
#pragma once

#include "Kestrova/queue/trim_review.h"

#include <string>
#include <vector>

namespace kestrova::app {

// One editable clip row; a single trim is one row. Times are kept as typed.
struct ClipDraft {
    std::string id;    // upper-case UUID text, kept from the clip the row came from
    std::string start; // empty: the beginning of the video
    std::string end;   // empty: the end of the video
    std::string name;  // empty: unnamed
    bool operator==(const ClipDraft&) const = default;
};

// The editor state an undo step restores together.
struct TrimEditorSnapshot {
    std::vector<ClipDraft> clips;
    int selected = 0;
    ClipExportMode exportMode = ClipExportMode::separate;
    bool inheritBatch = false;
    bool operator==(const TrimEditorSnapshot&) const = default;
};

enum class TrimSide { start, end };
enum class ClipField { start, end, name };

// A new row id: an upper-case UUID text, the form clip-list files use.
std::string newClipID();

} // namespace kestrova::app
