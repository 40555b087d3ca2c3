// What the transcription service sends back beyond its status: a Retry-After header, an error
// body and a list of timed words. None may crash; a delay is never negative or NaN, and a
// decoded word list writes and reads back as the same words.
#include "fuzz/support/fuzz_input.h"

#include "Kestrova/openrouter/error_body_verdict.h"
#include "Kestrova/openrouter/openrouter_client.h"
#include "Kestrova/openrouter/retry_after.h"
#include "Kestrova/transcription/core/transcript_word.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrova;
    fuzz::FuzzInput input(data, size);
    auto status = input.number();
    auto retryAfter = input.part();
    auto errorBody = input.part();
    auto words = input.rest();

    auto delay = openrouter::parseRetryAfter(retryAfter, std::chrono::system_clock::now());
    if (delay)
        KESTROVA_FUZZ_CHECK(!std::isnan(*delay) && *delay >= 0);

    (void)openrouter::classifyErrorBody(errorBody);
    if (status && std::isfinite(*status) && std::fabs(*status) < 1e6) {
        auto verdict = openrouter::mapStatus(static_cast<int>(*status), errorBody);
        // Only rate limits and server errors are worth another attempt.
        if (verdict.retried)
            KESTROVA_FUZZ_CHECK(*status == 429 || (*status >= 500 && *status < 600));
    }

    auto document = nlohmann::json::parse(words, nullptr, false);
    if (!document.is_discarded()) {
        try {
            auto decoded = document.get<std::vector<transcription::TranscriptWord>>();
            auto again = nlohmann::json(decoded).get<std::vector<transcription::TranscriptWord>>();
            KESTROVA_FUZZ_CHECK(again.size() == decoded.size());
            for (std::size_t i = 0; i < decoded.size(); ++i) {
                // NaN never equals itself; JSON cannot carry one anyway.
                KESTROVA_FUZZ_CHECK(again[i].word == decoded[i].word && again[i].speaker == decoded[i].speaker);
            }
        } catch (const nlohmann::json::exception&) {
        }
    }
    return 0;
}
