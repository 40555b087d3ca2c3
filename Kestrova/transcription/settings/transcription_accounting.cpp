/*
 * Gathers per-attempt facts from service answers into a `TranscriptionAccounting` and formats them
 * for display. `record` reads the cost with an exact JSON parse so it stays a `Decimal`. Language,
 * billed seconds and duration come from a second, bounded parse, and only for status 200 answers.
 * `summary`, `details` and `durationMismatchWarning` only read the counters and lists that
 * `record` built up.
 */
#include "Kestrova/transcription/settings/transcription_accounting.h"

#include "Kestrova/transcription_core/openrouter/exact_json.h"
#include "Kestrova/transcription_core/openrouter/pricing_unit.h"
#include "Kestrova/transcription/settings/transcription_accounting_texts.h"
#include "kestrova_base/json/bounded_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace kestrova::transcription {

namespace {

// Prices are formatted with six fraction digits.
constexpr int kMoneyFractionDigits = 6;
constexpr int kSuccessStatus = 200;

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Identifiers are shown one per line and may be quoted to support: only plain ASCII ones.
bool isAcceptableGenerationID(const std::string& id)
{
    // Example: "gen-a_1:2" is kept, while "a b" or an id over 128 characters is dropped.
    return !id.empty() && id.size() <= TranscriptionAccounting::kMaxGenerationIDLength
        && std::all_of(id.begin(), id.end(),
                       [](char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '-' || c == '_' || c == ':'; });
}

bool isAcceptableLanguage(const std::string& language)
{
    // Example: "en-US" is kept, while "zh_Hant" is dropped for its underscore.
    return !language.empty() && language.size() <= TranscriptionAccounting::kMaxLanguageLength
        && std::all_of(language.begin(), language.end(), [](char c) { return isAsciiLetter(c) || c == '-'; });
}

// The attempt's cost in US dollars; none when the body has no usable one.
std::optional<openrouter::Decimal> reportedCost(const std::string& body)
{
    // The cost is lost when the body is not an object, has no `usage` object or no `cost`, the
    // value is not an exact number, or it is negative. Zero is accepted.
    std::optional<nlohmann::json> json = openrouter::parseExactJson(body);
    if (!json || !json->is_object())
        return std::nullopt;
    auto usage = json->find("usage");
    if (usage == json->end() || !usage->is_object())
        return std::nullopt;
    auto cost = usage->find("cost");
    if (cost == usage->end())
        return std::nullopt;
    std::optional<openrouter::Decimal> amount = openrouter::exactNumber(*cost);
    if (!amount || amount->isNegative())
        return std::nullopt;
    return amount;
}

// A finite number under `key` of `object`; none when missing or of another kind.
std::optional<double> finiteNumber(const nlohmann::json& object, const char* key)
{
    // Integers and floating values both pass `is_number`; a non-finite result is treated as
    // missing.
    auto found = object.find(key);
    if (found == object.end() || !found->is_number())
        return std::nullopt;
    const double value = found->get<double>();
    return std::isfinite(value) ? std::optional(value) : std::nullopt;
}

template <typename T>
bool contains(const std::vector<T>& list, const T& value)
{
    // A linear search; it is used for duplicate checks on the two lists.
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

void TranscriptionAccounting::record(const std::optional<openrouter::OpenRouterResponse>& answer,
                                     std::optional<double> expectedSeconds)
{
    // No answer counts as an unreported attempt, and nothing else is recorded.
    if (!answer) {
        ++unreportedAttempts;
        return;
    }
    // Every answer's cost counts, whatever its status, so retries and failures are summed. The
    // first cost starts from a default-constructed `Decimal`.
    if (std::optional<openrouter::Decimal> cost = reportedCost(answer->body))
        reportedUSD = reportedUSD.value_or(openrouter::Decimal()).plus(*cost);
    else
        ++unreportedAttempts;

    // Generation ids are kept for any status, once each, in arrival order. Ids that fail the check
    // are skipped silently.
    if (answer->generationID && isAcceptableGenerationID(*answer->generationID)
        && !contains(generationIDs, *answer->generationID))
        generationIDs.push_back(*answer->generationID);

    // Only successful answers supply language, billed seconds and duration.
    if (answer->statusCode != kSuccessStatus)
        return;
    std::optional<nlohmann::json> metadata = base::parseBoundedJson(answer->body);
    if (!metadata || !metadata->is_object())
        return;

    if (auto language = metadata->find("language"); language != metadata->end() && language->is_string()) {
        const std::string& text = language->get_ref<const std::string&>();
        // After 16 distinct languages, new ones are ignored.
        if (isAcceptableLanguage(text) && detectedLanguages.size() < kMaxDetectedLanguages
            && !contains(detectedLanguages, text))
            detectedLanguages.push_back(text);
    }

    if (auto usage = metadata->find("usage"); usage != metadata->end() && usage->is_object()) {
        // Negative seconds are ignored. A value that would push the total to infinity is skipped,
        // so the total stays finite.
        if (std::optional<double> seconds = finiteNumber(*usage, "seconds"); seconds && *seconds >= 0) {
            if (std::isfinite(reportedAudioSeconds + *seconds))
                reportedAudioSeconds += *seconds;
        }
    }

    const std::optional<double> duration = finiteNumber(*metadata, "duration");
    // Example: expecting 300 s gives a tolerance of 3, so a measured 304 is a mismatch. Expecting
    // 50 s gives max(0.5, 1) = 1, so a measured 50.8 is not.
    if (expectedSeconds && std::isfinite(*expectedSeconds) && *expectedSeconds > 0 && duration && *duration >= 0) {
        // 1 % of the part, but at least a second: short parts are measured coarsely.
        const double tolerance = std::max(*expectedSeconds / 100.0, 1.0);
        if (std::abs(*duration - *expectedSeconds) > tolerance)
            ++durationMismatchCount;
    }
}

std::string TranscriptionAccounting::summary() const
{
    // Parts are joined with the separator only between them. An estimate alone gives one part with
    // no separator, and nothing at all gives an empty string.
    std::vector<std::string> parts;
    if (estimatedUSD)
        parts.push_back(estimatedCostText(openrouter::formatPrice(*estimatedUSD, kMoneyFractionDigits)));
    if (reportedUSD)
        parts.push_back(reportedCostText(openrouter::formatPrice(*reportedUSD, kMoneyFractionDigits)));
    if (unreportedAttempts >= 1)
        parts.push_back(unreportedAttemptsText(unreportedAttempts));
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty())
            text += kAccountingSummarySeparator;
        text += part;
    }
    return text;
}

std::string TranscriptionAccounting::details() const
{
    // Always starts with the intro text. Billed audio appears only when above zero, and each list
    // only when it is not empty.
    std::string text(kAccountingDetailsIntroText);
    if (reportedAudioSeconds > 0)
        text += "\n" + providerReportedAudioText(reportedAudioSeconds);
    if (!detectedLanguages.empty())
        text += "\n" + detectedLanguagesText(detectedLanguages);
    if (!generationIDs.empty())
        text += "\n" + generationIDsText(generationIDs);
    return text;
}

std::optional<std::string> TranscriptionAccounting::durationMismatchWarning() const
{
    // No warning while every measured duration stayed within its tolerance.
    if (durationMismatchCount == 0)
        return std::nullopt;
    return durationMismatchWarningText(durationMismatchCount);
}

} // namespace kestrova::transcription
