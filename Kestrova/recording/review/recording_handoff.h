// Handing a saved recording to the queue: the file is staged in place (never moved or
// copied), its outputs go to the recording's own folder, and the action asked for is
// preselected or the trim editor opened. GUI thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace kestrova::app {

class QueueModel;

enum class RecordingHandoffAction { review, trim, convert, transcribe };

// True when the queue took the file in. A refusal changes no selection and opens nothing.
bool stageRecording(const std::filesystem::path& recording, RecordingHandoffAction action, QueueModel& model);

// The line the toolbar shows after a hand-off.
std::string_view handoffNotice(RecordingHandoffAction action, bool staged);

} // namespace kestrova::app
