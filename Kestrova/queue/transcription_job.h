// The transcription pipeline as the queue reaches it: the request an item carries, where
// transcripts go, and the job object built per item. The pipeline itself is built elsewhere;
// until a factory is installed the queue has none and cannot start a transcription.
#pragma once

#include "Kestrova/queue/media_file_identity.h"
#include "converter_engine/conversion_options.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace kestrova::app {

// Never renumber.
enum class TranscriptFormat { text, srt, vtt };

struct TranscriptionOptions {
    TranscriptFormat format = TranscriptFormat::text;
    bool speakers = false;
    std::string vocabulary;
    bool operator==(const TranscriptionOptions&) const = default;
};

struct TranscriptionRequest {
    std::string modelID;
    std::optional<std::string> language;
    std::optional<double> temperature;
    std::optional<std::string> instruction;
    engine::Trim trim;
    TranscriptionOptions options;
    bool operator==(const TranscriptionRequest&) const = default;
};

// Where transcripts go: a folder, the source's folder, or nowhere with the reason.
struct TranscriptDestinationResolution {
    struct Folder {
        std::filesystem::path url;
        bool operator==(const Folder&) const = default;
    };
    struct SourceFolder {
        bool operator==(const SourceFolder&) const = default;
    };
    struct Unavailable {
        std::string message;
        bool operator==(const Unavailable&) const = default;
    };
    std::variant<Folder, SourceFolder, Unavailable> value = SourceFolder{};
    bool operator==(const TranscriptDestinationResolution&) const = default;
};

// Kept on an item once a run delivers them; defined with the pipeline.
struct TranscriptExport;
struct TranscriptionAccounting;

// Never renumber.
enum class TranscriptionConsentKind { audioUpload, videoUpload };

// A failure of the pipeline with its user message. Only the kinds the queue acts on are
// named; every other failure is `other`.
struct TranscriptionError {
    enum class Kind { cancelled, keyMissing, consentDenied, invalidTranscriptionOptions, sourceQueueFull, other };
    Kind kind = Kind::other;
    std::string message;
    TranscriptionConsentKind consent = TranscriptionConsentKind::audioUpload; // consentDenied only
    bool operator==(const TranscriptionError&) const = default;
};

// A transcript (whole or partial) the pipeline produced but could not save.
struct CompletedTranscriptSaveFailure {
    std::string text;
    TranscriptFormat format = TranscriptFormat::text;
    bool isPartial = false;
    TranscriptionError cause;
    std::shared_ptr<const TranscriptExport> exportValue;
};

struct TranscriptionStage {
    enum class Kind { preparing, transcribing, writing };
    Kind kind = Kind::preparing;
    std::int64_t part = 0;  // transcribing only
    std::int64_t total = 0; // transcribing only
};

// Called on the pipeline's threads; each only hands its value on.
struct TranscriptionCallbacks {
    std::function<void(TranscriptionStage)> onStage;
    std::function<void(std::optional<double> fraction)> onProgress;
    std::function<void(std::shared_ptr<const TranscriptionAccounting>)> onAccounting;
    std::function<void(std::shared_ptr<const TranscriptExport>)> onExport;
};

// The written transcript, or why there is none.
using TranscriptionOutcome =
    std::expected<std::filesystem::path, std::variant<CompletedTranscriptSaveFailure, TranscriptionError>>;

// How the input preparation ended: nothing on success.
struct TranscriptionInputBinding {
    std::optional<TranscriptionError> error;
};

// One item's transcription. `cancel` never blocks and may be called from any thread, also
// before the run; the run itself belongs to the job-run code of the queue.
class TranscriptionJob {
public:
    virtual ~TranscriptionJob() = default;
    // Cancels the input preparation, the audio extraction and the probe (grace 5 s) and
    // the bound task; what the preparation made is released once it has ended.
    virtual void cancel() = 0;
    // The identity the prepared input is checked against.
    virtual std::optional<MediaFileIdentity> expectedSource() const = 0;
    // Awaits the input preparation off the calling thread, checks it against `expected` and
    // records the outcome; `done` is then called once, on any thread. Called once per job.
    virtual void bindInput(std::optional<MediaFileIdentity> expected,
                           std::function<void(TranscriptionInputBinding)> done) = 0;
    // None until the input is bound; any thread.
    virtual std::optional<TranscriptionInputBinding> bindingResult() const = 0;
    // Runs the pipeline on the bound input and blocks until the transcript is written or the
    // run failed. A cancelled job ends with a cancelled error (or a kept partial transcript).
    [[nodiscard]] virtual TranscriptionOutcome run(const TranscriptionCallbacks& callbacks) = 0;
};

class TranscriptionJobFactory {
public:
    virtual ~TranscriptionJobFactory() = default;
    // Null when no job can be built (the queue then reports the tools as missing).
    virtual std::shared_ptr<TranscriptionJob> makeJob(const std::filesystem::path& source,
                                                      const TranscriptionRequest& request,
                                                      const TranscriptDestinationResolution& destination) = 0;
};

} // namespace kestrova::app
