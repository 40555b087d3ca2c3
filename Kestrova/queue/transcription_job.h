// The transcription pipeline as the queue reaches it: the request an item carries, where
// transcripts go, and the job object built per item. The pipeline itself is built elsewhere;
// until a factory is installed the queue has none and cannot start a transcription.
#pragma once

#include "Kestrova/queue/media_file_identity.h"
#include "converter_engine/conversion_options.h"

#include <filesystem>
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

// One item's transcription. `cancel` never blocks and may be called from any thread, also
// before the run; the run itself belongs to the job-run code of the queue.
class TranscriptionJob {
public:
    virtual ~TranscriptionJob() = default;
    // Cancels the input preparation, the audio extraction and the probe (grace 5 s) and
    // the bound task.
    virtual void cancel() = 0;
    // The identity the prepared input is checked against.
    virtual std::optional<MediaFileIdentity> expectedSource() const = 0;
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
