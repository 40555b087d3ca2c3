/*
 * Turns the resolved model, the transcription options, catalog entries and catalog dates into the
 * short strings the settings show, choosing each text through a cascade of checks on the
 * resolution variant and the pricing unit. Private helpers trim text, convert per-token prices to
 * per-million prices, and append a local catalog date to a price label. pricingLabel chooses
 * between a duration price and a token price, and a label whose price cannot be had becomes the
 * no-price text. Functions read only their arguments.
 */
#include "Kestrova/transcription/settings/transcription_display_texts.h"

#include "Kestrova/transcription_core/openrouter/pricing_unit.h"
#include "Kestrova/transcription/settings/transcription_settings_texts.h"
#include "kestrova_base/text/ascii_text.h"
#include "converter_engine/timecode.h"

#include <cmath>
#include <ctime>

namespace kestrova::transcription {

namespace {

// Added to a catalog date's seconds since its reference date to give seconds since 1970.
constexpr double kReferenceDateUnixSeconds = 978307200.0;

std::string_view formatName(TranscriptFormat format)
{
    switch (format) {
    case TranscriptFormat::text: return texts::kFormatPlainText;
    case TranscriptFormat::srt: return texts::kFormatSrt;
    case TranscriptFormat::vtt: return texts::kFormatVtt;
    }
    // Reached only for a value outside the three enumerators.
    return texts::kFormatPlainText;
}

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    // A view that is empty or holds only blanks gives an empty view instead of an out-of-range
    // substring.
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string withDate(std::string label, const std::optional<openrouter::CatalogDate>& fetchedAt)
{
    // The date suffix is dropped when the date is absent or cannot be formatted.
    if (auto date = formatCatalogDate(fetchedAt))
        label += std::string(texts::kFetchedPrefix) + *date;
    return label;
}

// Price per token as dollars per million tokens, 2 fraction digits.
std::optional<std::string> perMillion(const std::optional<std::string>& price)
{
    if (!price)
        return std::nullopt;
    auto value = openrouter::Decimal::parse(trimmed(*price));
    if (!value)
        return std::nullopt;
    // A per-token price such as "0.0000025" becomes 2.5 before formatting; an absent or unparsable
    // price gives no value.
    return openrouter::formatPrice(value->times(1'000'000), 2);
}

std::string durationLabel(const openrouter::CatalogEntry& entry, openrouter::PricingUnit unit,
                          const std::optional<openrouter::CatalogDate>& fetchedAt)
{
    const auto prompt = entry.promptPrice();
    auto description = openrouter::priceDescription(prompt ? std::optional<std::string_view>(*prompt) : std::nullopt, unit);
    if (!description)
        return std::string(texts::kNoPrice);
    return withDate(std::move(*description), fetchedAt);
}

std::string tokenLabel(const openrouter::CatalogEntry& entry, const std::optional<openrouter::CatalogDate>& fetchedAt)
{
    const auto input = perMillion(entry.promptPrice());
    // Without an input price the whole label is the no-price text, even when an output price
    // exists.
    if (!input)
        return std::string(texts::kNoPrice);
    const auto output = perMillion(entry.completionPrice());
    std::string label = *input;
    // With both prices the label reads input, in-suffix, output, out-suffix; with only the input
    // price it takes the single tokens suffix.
    if (output)
        label += std::string(texts::kTokensInSuffix) + *output + std::string(texts::kTokensOutSuffix);
    else
        label += texts::kTokensSuffix;
    return withDate(std::move(label), fetchedAt);
}

} // namespace

double catalogDateUnixSeconds(const openrouter::CatalogDate& date)
{
    return date.secondsSinceReferenceDate + kReferenceDateUnixSeconds;
}

std::string transcriptionRunSummary(const ActiveModelResolution& resolution, const TranscriptionOptions& options)
{
    // A fallback is checked first, so it wins over every other summary; a resolution that is
    // neither a fallback nor active gets the no-model text.
    if (std::holds_alternative<ActiveModelResolution::FellBack>(resolution.value))
        return std::string(texts::kFallbackModel);
    const auto* active = std::get_if<ActiveModelResolution::Active>(&resolution.value);
    if (!active)
        return std::string(texts::kNoModel);
    // Models that are not timed-transcript models produce only plain text, so format, speaker and
    // vocabulary settings are left out.
    if (!isTimedTranscriptModel(active->id))
        return active->id + std::string(texts::kSeparator) + std::string(texts::kFormatPlainText);
    std::string name = active->id == kTimedTranscriptModelID ? std::string(texts::kDefaultModelDisplayName) : active->id;
    // A vocabulary problem replaces the format and speaker part entirely.
    if (auto problem = TranscriptionOptions::vocabularyProblem(options))
        return name + std::string(texts::kSeparator) + std::string(*problem);
    std::string summary = name + std::string(texts::kSeparator) + std::string(formatName(options.format))
                          + std::string(texts::kSpeakerLabelsPrefix)
                          + std::string(options.speakers ? texts::kOn : texts::kOff);
    const auto terms = TranscriptionOptions::vocabularyTerms(options.vocabulary).size();
    // The term count appears only when at least one term is saved; for example, 3 terms gives the
    // separator, "3" and the plural text.
    if (terms >= 1)
        summary += std::string(texts::kSeparator) + std::to_string(terms)
                   + std::string(terms == 1 ? texts::kSavedTermSingular : texts::kSavedTermPlural);
    return summary;
}

std::string vocabularyReviewLabel(std::int64_t fileCount, const TranscriptionOptions& options)
{
    // While the vocabulary has a problem, the button asks for review instead of giving a file
    // count.
    if (TranscriptionOptions::vocabularyProblem(options))
        return std::string(texts::kVocabularyReview);
    return std::string(texts::kTranscribePrefix) + std::to_string(fileCount)
           + std::string(fileCount == 1 ? texts::kFileSingular : texts::kFilePlural);
}

std::optional<std::string> subtitleTimingNote(TranscriptFormat format, const std::optional<std::string>& trimStart)
{
    if (format == TranscriptFormat::text || !trimStart)
        return std::nullopt;
    const auto seconds = engine::parseTimecodeSeconds(*trimStart);
    // Written as a negated comparison so that an unparsable, zero, negative or NaN start gives no
    // note.
    if (!seconds || !(*seconds > 0))
        return std::nullopt;
    return std::string(texts::kSubtitleNote);
}

std::optional<std::string> formatCatalogDate(const std::optional<openrouter::CatalogDate>& date)
{
    if (!date || !std::isfinite(date->secondsSinceReferenceDate))
        return std::nullopt;
    // Flooring rounds negative fractions down, where the cast alone would round them toward zero,
    // and the range check bounds the value before the cast to time_t.
    const double unix = std::floor(catalogDateUnixSeconds(*date));
    if (!(unix > -1e15 && unix < 1e15))
        return std::nullopt;
    const auto seconds = static_cast<std::time_t>(unix);
    std::tm local{};
    if (!localtime_r(&seconds, &local))
        return std::nullopt;
    char buffer[32];
    const auto length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
    // strftime returns 0 when the text does not fit the buffer.
    if (length == 0)
        return std::nullopt;
    return std::string(buffer, length);
}

std::string pricingLabel(const std::optional<openrouter::CatalogEntry>& entry,
                         const std::optional<openrouter::CatalogDate>& fetchedAt)
{
    if (!entry)
        return std::string(texts::kNoPrice);
    // The unit table is looked up with the trimmed, lowercased identifier, so letter case and
    // padding in the catalog id do not matter.
    const auto unit = openrouter::knownModelUnit(base::asciiLower(trimmed(entry->id)));
    // A table unit other than per-token or unknown settles on a duration price at once.
    if (unit && *unit != openrouter::PricingUnit::perToken && *unit != openrouter::PricingUnit::unknown)
        return durationLabel(*entry, *unit, fetchedAt);
    const bool tableSaysTokens = unit == openrouter::PricingUnit::perToken;
    // Without a per-token unit in the table, a model whose modalities classify as speech-to-text
    // is still priced by duration, with its unit left unknown; every other model is priced per
    // token.
    if (!tableSaysTokens && classify(entry->inputModalities, entry->outputModalities) == TranscriptionRoute::stt)
        return durationLabel(*entry, openrouter::PricingUnit::unknown, fetchedAt);
    return tokenLabel(*entry, fetchedAt);
}

std::optional<std::string> modelUnavailableMessage(const ActiveModelResolution& resolution)
{
    const auto* fellBack = std::get_if<ActiveModelResolution::FellBack>(&resolution.value);
    // Only a fallback produces a message, naming the model that was asked for and the model used
    // instead.
    if (!fellBack)
        return std::nullopt;
    return std::string(texts::kUnavailableOpen) + fellBack->from + std::string(texts::kUnavailableMiddle)
           + fellBack->to + std::string(texts::kUnavailableClose);
}

} // namespace kestrova::transcription
