// One queued source file, or one clip of it, with its job and what its run reported.
#pragma once

#include "Kestrova/queue/conversion_job_factory.h"
#include "Kestrova/queue/frames_job.h"
#include "Kestrova/queue/job_kind.h"
#include "Kestrova/queue/media_file_identity.h"
#include "Kestrova/queue/output_destination.h"
#include "Kestrova/queue/transcription_job.h"
#include "Kestrova/queue/trim_review.h"
#include "converter_engine/clip_selection.h"
#include "converter_engine/conversion_options.h"
#include "converter_engine/job_failure.h"

#include <QUuid>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrova::app {

// The job an item holds, in exactly one of its three job fields.
using QueueJob = std::variant<std::shared_ptr<ConversionJobHandle>, std::shared_ptr<TranscriptionJob>,
                              std::shared_ptr<FrameExtractionJob>>;

struct QueueItem {
    // The cases in their index order: running 0, done 1, failed 2, needsPreset 3, waiting 4.
    struct State {
        struct Running {
            std::optional<double> progress; // 0…1; absent while the job cannot tell
            bool operator==(const Running&) const = default;
        };
        struct Done {
            std::filesystem::path output;
            bool operator==(const Done&) const = default;
        };
        struct Failed {
            engine::JobFailure failure;
            bool operator==(const Failed&) const = default;
        };
        struct NeedsPreset {
            bool operator==(const NeedsPreset&) const = default;
        };
        struct Waiting {
            bool operator==(const Waiting&) const = default;
        };
        std::variant<Running, Done, Failed, NeedsPreset, Waiting> value = NeedsPreset{};

        template <typename Case>
        bool is() const
        {
            return std::holds_alternative<Case>(value);
        }
        bool operator==(const State&) const = default;
    };

    // Intake fills a new id, the source, its identity and the destination it resolved.
    QueueItem(std::filesystem::path source, std::optional<IntakeFileID> sourceID,
              OutputDestination::Resolution destination, bool destinationWasOverridden);

    // Gives a staged item its job: stores the job in its field and empties the other two,
    // sets kind, descriptor and trim label, and makes the item wait.
    void attachJob(QueueJob newJob, JobKind newKind, std::optional<std::string> newTrimLabel);

    QUuid id;                                                   // constant
    std::optional<std::string> unsavedTranscript;
    TranscriptFormat recoveredTranscriptFormat = TranscriptFormat::text;
    bool partialTranscript = false;
    std::optional<std::filesystem::path> recoveredTranscriptURL;
    std::shared_ptr<const TranscriptionAccounting> transcriptionAccounting;
    std::shared_ptr<const TranscriptExport> transcriptExport;
    bool isExportingTranscript = false;
    std::optional<std::filesystem::path> alternateTranscriptURL;
    std::optional<std::string> transcriptSaveError;
    std::shared_ptr<ConversionJobHandle> job;
    std::shared_ptr<TranscriptionJob> transcription;
    std::shared_ptr<FrameExtractionJob> frames;
    std::optional<std::string> framesSummary;
    std::filesystem::path source;                               // constant
    std::optional<JobKind> kind;
    std::optional<ActionDescriptor> descriptor;
    std::optional<std::string> trimLabel;
    std::optional<engine::Trim> pendingTrim;
    std::optional<std::vector<engine::ClipSelection>> pendingClips;
    ClipExportMode pendingClipMode = ClipExportMode::separate;
    std::optional<std::string> clipLabel;
    std::optional<IntakeFileID> sourceID;                       // constant
    // Where the output goes: the resolution the item's job was built with (intake's until then).
    OutputDestination::Resolution destination;
    bool destinationWasOverridden = false;                      // constant
    State state;
    std::optional<std::int64_t> sourceBytes;
    std::optional<std::int64_t> outputBytes;
    bool isHDR = false;
    std::optional<double> sourceDurationSeconds;
    std::optional<double> outputDurationSeconds;
    std::optional<std::string> phaseLabel;
    bool isCheckingCut = false;
    std::optional<std::string> warningNote;
};

// A fresh random UUID, as every item and batch id is made.
QUuid newQueueID();

// The row title: the file name, and " · " with the clip label when there is one.
std::string displayName(const QueueItem& item);
// The row's status line for the item's action (none: no descriptor).
std::string statusText(const QueueItem::State& state, const std::optional<ActionID>& action);

} // namespace kestrova::app
