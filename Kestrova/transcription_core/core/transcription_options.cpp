/*
 * Validates and serializes the user's transcript options. vocabularyTerms splits the names list
 * into trimmed, non-empty lines. vocabularyProblem measures the raw text and those terms against
 * fixed limits and returns the first failing sentence. checkSupported adds the rule that a
 * non-text format, speaker labels or any term needs the timed-transcript model. toJson and
 * optionsFromJson carry the options as a three-key JSON object.
 */
#include "Kestrova/transcription_core/core/transcription_options.h"

#include "Kestrova/transcription_core/core/text_rules.h"
#include "Kestrova/transcription_core/core/transcription_texts.h"

#include "kestrova_base/text/unicode_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace kestrova::transcription {

namespace {

// Counted in bytes of the raw text, before any splitting, with blank lines and surrounding
// whitespace included.
constexpr std::size_t kMaxVocabularyBytes = 20'500;
// This and kMaxTermCharacters are the figures quoted in texts::kVocabularyTooManyTerms,
// kVocabularyTermTooLong and kInvalidTranscriptionOptions; change them together.
constexpr std::size_t kMaxTerms = 50;
constexpr std::size_t kMaxTermCharacters = 100;

bool hasControlCharacter(std::string_view term)
{
    const auto codePoints = base::unicode::decodeLossy(term);
    return std::any_of(codePoints.begin(), codePoints.end(), base::unicode::isControl);
}

} // namespace

std::vector<std::string> TranscriptionOptions::vocabularyTerms(std::string_view vocabulary)
{
    std::vector<std::string> terms;
    for (std::string_view piece : splitAtNewlines(vocabulary)) {
        std::string_view term = base::unicode::trimHorizontalWhitespace(piece);
        if (!term.empty())
            terms.emplace_back(term);
    }
    return terms;
}

std::optional<std::string_view> TranscriptionOptions::vocabularyProblem(const TranscriptionOptions& options)
{
    // The checks run in this order and the first failure wins: 51 terms of 200 characters each
    // report too many terms, not a term too long.
    if (options.vocabulary.size() > kMaxVocabularyBytes)
        return texts::kVocabularyTooLarge;
    const auto terms = vocabularyTerms(options.vocabulary);
    if (terms.size() > kMaxTerms)
        return texts::kVocabularyTooManyTerms;
    if (std::any_of(terms.begin(), terms.end(),
                    [](const std::string& term) { return characterCount(term) > kMaxTermCharacters; }))
        return texts::kVocabularyTermTooLong;
    if (std::any_of(terms.begin(), terms.end(), [](const std::string& term) { return hasControlCharacter(term); }))
        return texts::kVocabularyControlCharacters;
    return std::nullopt;
}

std::expected<void, TranscriptionError> TranscriptionOptions::checkSupported(std::string_view modelID,
                                                                             const TranscriptionOptions& options)
{
    // A vocabulary of only blank lines yields no terms, so it asks for nothing extra.
    const bool asksForExtras = options.format != TranscriptFormat::text || options.speakers
                               || !vocabularyTerms(options.vocabulary).empty();
    if (asksForExtras && !isTimedTranscriptModel(modelID))
        return std::unexpected(TranscriptionError::Code::invalidTranscriptionOptions);
    // Applies to every model, the timed one included; an empty list has no problem.
    if (vocabularyProblem(options))
        return std::unexpected(TranscriptionError::Code::invalidTranscriptionOptions);
    return {};
}

bool isTimedTranscriptModel(std::string_view modelID)
{
    // Example: "Microsoft/MAI-Transcribe-2" lower-cases to the constant and matches.
    return lowercasedText(modelID) == kTimedTranscriptModelID;
}

nlohmann::ordered_json toJson(const TranscriptionOptions& options)
{
    return {{"format", rawValue(options.format)}, {"speakers", options.speakers}, {"vocabulary", options.vocabulary}};
}

std::optional<TranscriptionOptions> optionsFromJson(const nlohmann::json& value)
{
    if (!value.is_object())
        return std::nullopt;
    auto format = value.find("format");
    auto speakers = value.find("speakers");
    auto vocabulary = value.find("vocabulary");
    // Each key must be present with its JSON type; a missing key, a wrong type or an unknown
    // format string gives no options, and extra keys are ignored.
    if (format == value.end() || speakers == value.end() || vocabulary == value.end() || !format->is_string()
        || !speakers->is_boolean() || !vocabulary->is_string())
        return std::nullopt;
    auto decodedFormat = transcriptFormatFromRaw(format->get<std::string>());
    if (!decodedFormat)
        return std::nullopt;
    return TranscriptionOptions{*decodedFormat, speakers->get<bool>(), vocabulary->get<std::string>()};
}

} // namespace kestrova::transcription
