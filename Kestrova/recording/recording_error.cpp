/*
 * Turns a RecordingFailure, which holds one of RecordingError, base::SysError or
 * RecordingServiceError, into the text shown to the user. recordingErrorMessage swaps in fixed
 * messages for a full disk and for a file that cannot be created. failedTakeText joins a take's
 * interruption notice with its failure message, so that a sentence saying files were kept appears
 * only once.
 */
#include "Kestrova/recording/recording_error.h"

#include "Kestrova/recording/recording_session_texts.h"
#include "Kestrova/recording/recording_texts.h"

#include <algorithm>

namespace kestrova::app {

namespace {
// Errno text gains a closing full stop when it lacks one. Example: "No space left on device"
// becomes "No space left on device.", and empty text stays empty.
std::string systemErrorText(const base::SysError& error)
{
    std::string text = base::errnoText(error.code);
    if (!text.empty() && text.back() != '.')
        text += '.';
    return text;
}

// Matches a kept ending anywhere in the text, while isKeptSentence requires it at the end of a
// single sentence.
bool saysKept(std::string_view text)
{
    return std::ranges::any_of(kKeptSentenceEndings,
                               [&](std::string_view ending) { return text.find(ending) != std::string_view::npos; });
}

bool isKeptSentence(std::string_view sentence)
{
    return std::ranges::any_of(kKeptSentenceEndings, [&](std::string_view ending) { return sentence.ends_with(ending); });
}

// `text` without its sentences that say files were kept; a sentence ends at a full stop that
// ends the text or comes before a space.
std::string withoutKeptSentences(std::string_view text)
{
    // Example: "First. Second." splits at ". " into "First." and "Second.". start skips the space,
    // and the kept sentences are joined again with single spaces. Text without ". " is one
    // sentence.
    std::string kept;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(". ", start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view sentence = text.substr(start, end - start);
        if (!isKeptSentence(sentence)) {
            if (!kept.empty())
                kept += ' ';
            kept += sentence;
        }
        start = end + 1;
    }
    return kept;
}
} // namespace

std::string RecordingError::errorDescription() const
{
    using enum Code;
    // Output-exists and unreadable-part messages are built around the name or part number, and
    // every other code maps to a fixed text. A code outside the switch yields an empty string.
    switch (code) {
    case outputExists: return std::string(kOutputExistsPrefix) + name + std::string(kOutputExistsSuffix);
    case unreadablePart:
        return std::string(kUnreadablePartPrefix) + std::to_string(partNumber) + std::string(kUnreadablePartSuffix);
    case invalidArea: return std::string(kInvalidAreaMessage);
    case noVideo: return std::string(kNoVideoMessage);
    case incompatibleSegments: return std::string(kIncompatibleSegmentsMessage);
    case missingSegments: return std::string(kMissingSegmentsMessage);
    case timedOut: return std::string(kTimedOutMessage);
    case missingMicrophone: return std::string(kMissingMicrophoneMessage);
    case sourceUnavailable: return std::string(kSourceUnavailableMessage);
    case unsupportedRecordingStorage: return std::string(kUnsupportedRecordingStorageMessage);
    case lowDiskSpace: return std::string(kLowDiskSpaceMessage);
    case destinationUnavailable: return std::string(kDestinationUnavailableMessage);
    case destinationCheckFailed: return std::string(kDestinationCheckFailedMessage);
    case recordingInUse: return std::string(kRecordingInUseMessage);
    case unsafeRecoveryDiscard: return std::string(kUnsafeRecoveryDiscardMessage);
    }
    return {};
}

std::string describeRecordingFailure(const RecordingFailure& failure)
{
    if (const auto* error = std::get_if<RecordingError>(&failure))
        return error->errorDescription();
    if (const auto* error = std::get_if<base::SysError>(&failure))
        return systemErrorText(*error);
    // Reached only when the failure holds neither of the two types above, which leaves
    // RecordingServiceError.
    return std::get<RecordingServiceError>(failure).description;
}

std::string recordingErrorMessage(const RecordingFailure& failure)
{
    // A full disk and a file that cannot be created are reported with fixed messages, in place of
    // the errno text or the service's own description.
    if (const auto* error = std::get_if<base::SysError>(&failure); error && error->code == ENOSPC)
        return std::string(kLowDiskSpaceMessage);
    if (const auto* error = std::get_if<RecordingServiceError>(&failure);
        error && error->kind == RecordingServiceError::Kind::cannotCreateFile)
        return std::string(kCannotCreateRecordingFileMessage);
    return describeRecordingFailure(failure);
}

std::string failedTakeText(const std::optional<std::string>& interruption, const std::string& message)
{
    // Example: with no interruption, or an interruption equal to the message, the message is
    // returned alone. If the interruption says files were kept, the message's own kept sentences
    // are dropped, so that sentence appears once.
    if (!interruption || *interruption == message)
        return message;
    if (!saysKept(*interruption))
        return *interruption + " " + message;
    const std::string rest = withoutKeptSentences(message);
    return rest.empty() ? *interruption : *interruption + " " + rest;
}

} // namespace kestrova::app
