// The texts of a run's cost and usage.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::transcription {

inline constexpr std::string_view kAccountingSummarySeparator = " \xC2\xB7 ";
inline constexpr std::string_view kAccountingDetailsIntroText =
    "USD. Estimate includes chunk overlap, excludes rounding and retries. Reported costs include received retry "
    "responses; failed or missing charges can arrive later.";

// "Estimated $0.24"
std::string estimatedCostText(std::string_view money);
// "Reported $0.00"
std::string reportedCostText(std::string_view money);
// "2 attempts with unreported cost"
std::string unreportedAttemptsText(std::int64_t count);
// "Provider-reported audio across successful attempts: 61.50 seconds."
std::string providerReportedAudioText(double seconds);
// "Detected languages: en, de"
std::string detectedLanguagesText(const std::vector<std::string>& languages);
// "Generation IDs:" and one identifier per line.
std::string generationIDsText(const std::vector<std::string>& ids);
// "The provider reported a different audio duration for 1 part. …"
std::string durationMismatchWarningText(std::int64_t count);

} // namespace kestrova::transcription
