// The trim area's texts for the user.
#pragma once

#include <string_view>

namespace kestrova::app {

// The export picker's names of the clip export modes, also their identities.
inline constexpr std::string_view kSeparateClipsText = "Separate clips";
inline constexpr std::string_view kKeepRangesText = "Keep ranges in one video";
inline constexpr std::string_view kRemoveRangesText = "Remove ranges from video";

// The panel that picks a file to trim.
inline constexpr std::string_view kFileTrimPanelTitle = "File trim";
inline constexpr std::string_view kVideoFilesFilterName = "Videos";

} // namespace kestrova::app

namespace kestrova::app {

// The trim editor's undoable steps, as Edit ▸ Undo names them.
inline constexpr std::string_view kSetTrimStartStep = "Set trim start";
inline constexpr std::string_view kSetTrimEndStep = "Set trim end";
inline constexpr std::string_view kAddClipStep = "Add clip";
inline constexpr std::string_view kRemoveClipStep = "Remove clip";
inline constexpr std::string_view kUseChaptersStep = "Use chapters";
inline constexpr std::string_view kLoadClipsStep = "Load clips";
inline constexpr std::string_view kSelectWholeFileStep = "Select whole file";
inline constexpr std::string_view kVisualTrimStep = "Visual trim";
inline constexpr std::string_view kSplitClipsStep = "Split clips";
inline constexpr std::string_view kUseSuggestedClipsStep = "Use suggested clips";

// The editor's status line.
inline constexpr std::string_view kVideoLengthUnavailable = "Video length is unavailable.";
inline constexpr std::string_view kMovePlayheadWithinVideo = "Move the playhead within this video, then try again.";
inline constexpr std::string_view kChapterClipsLoaded = "Chapter clips loaded. Review them before Apply.";
inline constexpr std::string_view kClipListSaved = "Clip list saved.";
inline constexpr std::string_view kLoadedPrefix = "Loaded ";
inline constexpr std::string_view kReviewBeforeApply = ". Review them before Apply.";
inline constexpr std::string_view kSuggestedClipsLoaded = "Suggested keep clips loaded. Review them before Apply.";
inline constexpr std::string_view kStagingFailed =
    "The file could not be staged, or the row is no longer editable. Close this editor and check the queue.";

// Clip rows and the announcement of the selected one.
inline constexpr std::string_view kUntitledClip = "Untitled";
inline constexpr std::string_view kClipAnnouncementPrefix = "Clip ";
inline constexpr std::string_view kKeptPartName = "Kept part ";

// The batch trim as the editor describes it.
inline constexpr std::string_view kInvalidBatchRange = "invalid range — fix it in the main window";
inline constexpr std::string_view kWholeFile = "whole file";

// The clip-list panels.
inline constexpr std::string_view kSaveClipsPanelTitle = "Save clips";
inline constexpr std::string_view kLoadClipsPanelTitle = "Load clips for this video";
inline constexpr std::string_view kClipListFilterName = "JSON";
inline constexpr std::string_view kClipListSuffix = ".clips.json";
inline constexpr std::string_view kClipListPattern = "*.json";

// A save panel's question before a file is replaced: “notes.txt” already exists. Replace it?
inline constexpr std::string_view kReplaceQuestionOpening = "\u201C";
inline constexpr std::string_view kReplaceQuestionEnding = "\u201D already exists. Replace it?";
inline constexpr std::string_view kReplaceTitle = "Replace";

// "Use chapters" help.
inline constexpr std::string_view kNoChaptersHelp = "No embedded chapters available.";
inline constexpr std::string_view kUseChaptersHelp = "Replace the clip list with this file's chapters.";

} // namespace kestrova::app
