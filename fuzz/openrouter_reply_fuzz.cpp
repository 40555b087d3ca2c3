// What the transcription service sends back beyond its status: a Retry-After header, an error
// body and a list of timed words. None may crash; a delay is never negative or NaN, and a
// decoded word list writes and reads back as the same words.
#include "fuzz/support/fuzz_input.h"

#include "Kestrova/transcription_core/openrouter/openrouter_client.h"
#include "Kestrova/transcription_core/openrouter/retry_after.h"
#include "Kestrova/transcription_core/core/transcript.h"
#include "Kestrova/transcription_core/core/transcription_error.h"
#include "kestrova_base/json/bounded_json.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>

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

    (void)transcription::classifyErrorBody(errorBody);
    if (status && std::isfinite(*status) && std::fabs(*status) < 1e6) {
        // The status is checked as handed over: 429.2 is 429.
        const int code = static_cast<int>(*status);
        auto verdict = openrouter::mapStatus(code, errorBody);
        // Only rate limits and server errors are worth another attempt.
        if (verdict.retried)
            KESTROVA_FUZZ_CHECK(code == 429 || (code >= 500 && code < 600));
    }

    auto document = kestrova::base::parseBoundedJson(words);
    if (document && document->is_array()) {
        for (const auto& element : *document) {
            auto decoded = transcription::wordFromJson(element);
            if (!decoded)
                continue;
            auto again = transcription::wordFromJson(nlohmann::json(transcription::toJson(*decoded)));
            KESTROVA_FUZZ_CHECK(again.has_value());
            // NaN never equals itself; JSON cannot carry one anyway.
            KESTROVA_FUZZ_CHECK(again->word == decoded->word && again->speaker == decoded->speaker);
        }
    }
    return 0;
}
