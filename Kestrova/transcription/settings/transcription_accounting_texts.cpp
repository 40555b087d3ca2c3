/*
 * Builds the English strings for a run's cost and usage report from counts, money text, seconds
 * and identifier lists. Two helpers make a counted noun plural and join items with a separator,
 * and the public functions wrap them in fixed wording. Seconds go through locale-free fixed
 * formatting with two decimals.
 */
#include "Kestrova/transcription/settings/transcription_accounting_texts.h"

#include <array>
#include <charconv>

namespace kestrova::transcription {

namespace {

std::string counted(std::int64_t count, std::string_view noun)
{
    std::string text = std::to_string(count) + " " + std::string(noun);
    // Any count but 1 takes the plural, so 0 gives "0 attempts", 1 gives "1 attempt" and 2 gives
    // "2 attempts".
    if (count != 1)
        text += "s";
    return text;
}

std::string joined(const std::vector<std::string>& items, std::string_view separator)
{
    std::string text;
    for (const std::string& item : items) {
        // The separator is added only once the text is non-empty, so an empty vector gives an
        // empty string and leading empty items add no separator.
        if (!text.empty())
            text += separator;
        text += item;
    }
    return text;
}

// Two decimals whatever the locale; the largest double needs 309 digits before the point.
std::string twoDecimals(double value)
{
    std::array<char, 400> buffer{};
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 2);
    // A conversion error yields an empty string, while 61.5 yields "61.50".
    return error == std::errc() ? std::string(buffer.data(), end) : std::string();
}

} // namespace

std::string estimatedCostText(std::string_view money)
{
    return "Estimated " + std::string(money);
}

std::string reportedCostText(std::string_view money)
{
    return "Reported " + std::string(money);
}

std::string unreportedAttemptsText(std::int64_t count)
{
    return counted(count, "attempt") + " with unreported cost";
}

std::string providerReportedAudioText(double seconds)
{
    return "Provider-reported audio across successful attempts: " + twoDecimals(seconds) + " seconds.";
}

std::string detectedLanguagesText(const std::vector<std::string>& languages)
{
    return "Detected languages: " + joined(languages, ", ");
}

std::string generationIDsText(const std::vector<std::string>& ids)
{
    return "Generation IDs:\n" + joined(ids, "\n");
}

std::string durationMismatchWarningText(std::int64_t count)
{
    return "The provider reported a different audio duration for " + counted(count, "part")
        + ". Review the transcript against the recording; this does not necessarily mean speech is missing.";
}

} // namespace kestrova::transcription
