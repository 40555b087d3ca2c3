// The ways into the trim editor for a file the user names: the request for it, matched to the
// staged queue item of the same file when there is one, and the panel that picks the file.
#pragma once

#include "Kestrova/queue/trim_review.h"
#include "Kestrova/trim/file_picker.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kestrova::app {

class QueueModel;

// A request with a new id. The first item waiting for an action whose source is the same file
// (same device and inode, so links and "." or ".." paths match) gives its source, id, trim,
// clips and export mode; with none, the file itself starts from the batch trim in separate
// clips. Items that run, wait with an action or have finished never match. Reads the model and
// changes nothing. GUI thread.
TrimEditorRequest forQueueItem(const std::filesystem::path& file, const QueueModel& model);

// What the picker offers: every video glob of the MIME database, the queue's own video
// extensions and the containers the database may lack. Made once; any thread.
const std::vector<std::string>& trimFilePatterns();

// Asks `picker` for one video; once one is chosen, publishes its request in the model's
// trimEditorRequest, which shows the editor. A cancelled panel changes nothing. GUI thread.
void chooseFile(QueueModel& model, FilePicker& picker);

} // namespace kestrova::app
