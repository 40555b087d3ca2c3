// The failures of screen recording and the one sentence the session shows for any of them.
// Pure; any thread.
#pragma once

#include "kestrova_base/log/sys_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace kestrova::app {

// The failures the user can act on, each with its message (errorDescription). Codes are
// never renumbered.
struct RecordingError {
    enum class Code {
        outputExists,
        unreadablePart,
        invalidArea,
        noVideo,
        incompatibleSegments,
        missingSegments,
        timedOut,
        missingMicrophone,
        sourceUnavailable,
        unsupportedRecordingStorage,
        lowDiskSpace,
        destinationUnavailable,
        destinationCheckFailed,
        recordingInUse,
        unsafeRecoveryDiscard,
    };

    Code code = Code::invalidArea;
    std::string name;            // outputExists: the file name, inserted unescaped
    std::int64_t partNumber = 0; // unreadablePart

    static RecordingError outputExists(std::string name) { return {Code::outputExists, std::move(name), 0}; }
    static RecordingError unreadablePart(std::int64_t number) { return {Code::unreadablePart, {}, number}; }
    static RecordingError of(Code code) { return {code, {}, 0}; }

    std::string errorDescription() const;
    bool operator==(const RecordingError&) const = default;
};

// A failure reported by the desktop's capture, audio or writing services.
struct RecordingServiceError {
    enum class Kind {
        userDeclined,     // the user refused screen sharing in the desktop's dialog
        cannotCreateFile, // the recording file could not be created
        other,
        screenUnreachable, // the shared screen's video could not be reached: the grant may be gone
    };
    Kind kind = Kind::other;
    std::string description; // the service's own sentence
    bool operator==(const RecordingServiceError&) const = default;
};

// Anything a recording operation can fail with.
using RecordingFailure = std::variant<RecordingError, base::SysError, RecordingServiceError>;

// The failure's own description: a RecordingError's message, a system error's text, a
// service's sentence.
std::string describeRecordingFailure(const RecordingFailure& failure);

// What the session shows: a full drive reads as lowDiskSpace however it was reported, a file
// that could not be created gets its own sentence, anything else its description.
std::string recordingErrorMessage(const RecordingFailure& failure);

// What a take that cannot be saved says: `message`, behind the take's first interruption when
// there was one that says something else. When the interruption already says that files were
// kept, the message's own sentences saying so are left out: the user reads it once.
std::string failedTakeText(const std::optional<std::string>& interruption, const std::string& message);

} // namespace kestrova::app
