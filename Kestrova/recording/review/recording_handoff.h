// Handing a saved recording to the queue: the file is staged in place (never moved or
// copied), its outputs go to the recording's own folder, and the action asked for is
// preselected or the trim editor opened. GUI thread.
#pragma once

#include "Kestrova/queue/trim_review.h"

#include <filesystem>
#include <functional>
#include <string_view>

namespace kestrova::app {

class QueueModel;

enum class RecordingHandoffAction { review, trim, convert, transcribe };

// The trim editor's request for a file just staged (the trim editor's forQueueItem, which the app
// hands in: the recording review stands beside the trim editor, not on it).
using RecordingTrimRequest = std::function<TrimEditorRequest(const std::filesystem::path& file, const QueueModel& model)>;

// True when the queue took the file in. A refusal changes no selection and opens nothing. The
// trim action opens the editor through `trimRequest`; without one the file is only staged.
bool stageRecording(const std::filesystem::path& recording, RecordingHandoffAction action, QueueModel& model,
                    const RecordingTrimRequest& trimRequest);

// The line the toolbar shows after a hand-off.
std::string_view handoffNotice(RecordingHandoffAction action, bool staged);

} // namespace kestrova::app
