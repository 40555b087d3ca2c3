/*
 * Stages a saved recording in the queue, applies the requested follow-up, and maps an action and
 * its outcome to the toolbar's notice line. stageRecording adds the file first and touches
 * selection or the trim editor only once the queue has accepted it, so a refused file leaves the
 * model's selection and editor as they were. handoffNotice only reads its two arguments.
 */
#include "Kestrova/recording/review/recording_handoff.h"

#include "Kestrova/recording/review/recording_review_texts.h"
#include "Kestrova/queue/intake_texts.h"
#include "Kestrova/queue/queue_model.h"
#include "Kestrova/kit/qt_path_text.h"

#include "converter_engine/preset.h"

#include <QUrl>

namespace kestrova::app {

namespace texts = recording_review_texts;

bool stageRecording(const std::filesystem::path& recording, RecordingHandoffAction action, QueueModel& model,
                    const RecordingTrimRequest& trimRequest)
{
    // Staging only, with no action: the file waits for one whatever the window has selected.
    if (!model.addFiles({QUrl::fromLocalFile(pathText(recording))}, IntakeSource::recording, std::nullopt,
                        recording.parent_path()))
        return false;
    switch (action) {
    case RecordingHandoffAction::review: break;
    case RecordingHandoffAction::trim:
        // An empty std::function means no trim request, and the file stays staged only.
        if (trimRequest)
            model.setTrimEditorRequest(trimRequest(recording, model));
        break;
    // Convert preselects the action ID of the preset returned by engine::Preset::mp4H264().
    case RecordingHandoffAction::convert: model.setSelectedActionID(ActionID::preset(engine::Preset::mp4H264().id())); break;
    case RecordingHandoffAction::transcribe: model.setSelectedActionID(ActionID::transcribe()); break;
    }
    // Review and trim select no action, so they leave the intake notice as it is.
    if (action == RecordingHandoffAction::convert || action == RecordingHandoffAction::transcribe) {
        // The hint asks for an action; once a usable one is selected it no longer applies.
        const auto& selected = model.selectedActionID();
        // The notice is cleared only when an action is selected and jobKind yields a value for it;
        // otherwise it stays up.
        if (selected && model.jobKind(*selected))
            model.clearIntakeNotice(kNoResolvableActionNotice);
    }
    return true;
}

std::string_view handoffNotice(RecordingHandoffAction action, bool staged)
{
    if (!staged)
        return texts::kNotStagedNotice;
    switch (action) {
    case RecordingHandoffAction::review:
    case RecordingHandoffAction::trim: return texts::kReviewNotice;
    case RecordingHandoffAction::convert: return texts::kConvertNotice;
    case RecordingHandoffAction::transcribe: return texts::kTranscribeNotice;
    }
    // Reached only for a value outside the enumerators, since each one returns above.
    return texts::kNotStagedNotice;
}

} // namespace kestrova::app
