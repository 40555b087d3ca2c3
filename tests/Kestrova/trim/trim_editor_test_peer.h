// What tests reach inside a TrimEditor: the whole state as undo keeps it, the selected row's
// texts and one row's fields read and written directly, the flags other panels raise, and the
// rows replaced at once. The sheet goes
// through the editor's public members only.
#pragma once

#include "Kestrova/trim/trim_editor.h"

#include <string>
#include <vector>

namespace kestrova::app {

class TrimEditorTestPeer {
public:
    static TrimEditorSnapshot snapshot(const TrimEditor& editor) { return editor.snapshot(); }
    static bool applying(const TrimEditor& editor) { return editor.applying(); }
    static bool automaticVisualTrimPending(const TrimEditor& editor) { return editor.automaticVisualTrimPending(); }
    static void setTrimmingVisually(TrimEditor& editor, bool on) { editor.setTrimmingVisually(on); }

    static std::string selectedStartText(const TrimEditor& editor) { return editor.selectedStartText(); }
    static std::string selectedEndText(const TrimEditor& editor) { return editor.selectedEndText(); }
    static void setSelectedStartText(TrimEditor& editor, const std::string& text) { editor.setSelectedStartText(text); }
    static void setSelectedEndText(TrimEditor& editor, const std::string& text) { editor.setSelectedEndText(text); }
    static std::string clipFieldText(const TrimEditor& editor, const std::string& rowID, ClipField field)
    {
        return editor.clipFieldText(rowID, field);
    }
    static void replaceClips(TrimEditor& editor, const std::vector<engine::ClipSelection>& clips)
    {
        editor.replaceClips(clips);
    }
};

} // namespace kestrova::app
