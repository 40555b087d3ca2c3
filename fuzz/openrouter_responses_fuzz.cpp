// Every answer body the transcription service sends, decoded as each record: none may crash,
// every price is kept as decimal text that reads back the same, the transcript text comes only
// from an answer that decodes, and a body written around the same text equals one dump().
#include "fuzz/support/fuzz_input.h"

#include "Kestrova/transcription_core/openrouter/json_body.h"
#include "Kestrova/transcription_core/openrouter/or_answer_responses.h"
#include "Kestrova/transcription_core/openrouter/or_model_responses.h"
#include "Kestrova/transcription_core/openrouter/pricing_unit.h"
#include "Kestrova/transcription_core/core/or_error_response.h"

namespace {

using namespace kestrova;
using namespace kestrova::openrouter;

void checkPricing(const ORPricing& pricing)
{
    for (const auto& [name, text] : pricing.values) {
        // Whatever reads as a number writes plain text that reads back as the same number.
        if (auto value = Decimal::parse(text))
            KESTROVA_FUZZ_CHECK(Decimal::parse(value->text()) == value);
        (void)priceDescription(text, PricingUnit::perMinute);
        (void)estimateCost(text, PricingUnit::perSecond, 61.0);
    }
}

void checkModels(std::string_view body)
{
    if (auto list = decodeModelList(body)) {
        for (const ORModel& model : list->data) {
            if (model.pricing)
                checkPricing(*model.pricing);
            (void)knownModelUnit(model.id);
        }
    }
    if (auto endpoints = decodeModelEndpoints(body); endpoints && endpoints->data.endpoints) {
        for (const OREndpoint& endpoint : *endpoints->data.endpoints) {
            if (endpoint.pricing)
                checkPricing(*endpoint.pricing);
        }
    }
    if (auto key = decodeKeyResponse(body); key && key->data.limit)
        KESTROVA_FUZZ_CHECK(Decimal::parse(key->data.limit->text()) == key->data.limit);
}

void checkAnswers(std::string_view body)
{
    auto decoded = ORTranscriptionResponse::decode(body);
    auto text = decodeTranscriptionResponse(body);
    KESTROVA_FUZZ_CHECK(decoded.has_value() || !text.has_value());
    if (decoded)
        KESTROVA_FUZZ_CHECK(transcriptText(*decoded) == text);
    if (decodeChatCompletionText(body))
        KESTROVA_FUZZ_CHECK(ORChatResponse::decode(body).has_value());
    (void)transcription::ORErrorResponse::decode(body);
}

// The piecewise writer against one dump() of the same object.
void checkBody(std::string_view text)
{
    const std::string owned(text);
    JSONBodyValue::Object object{{"text", JSONBodyValue{owned}},
                                 {"parts", JSONBodyValue{JSONString{{"data:", text}}}}};
    nlohmann::json same = {{"text", owned}, {"parts", "data:" + owned}};
    std::string dumped;
    try {
        dumped = same.dump();
    } catch (const nlohmann::json::exception&) {
        KESTROVA_FUZZ_CHECK(!encodeJSONBody(object, {}).has_value());
        return;
    }
    KESTROVA_FUZZ_CHECK(encodeJSONBody(object, {}) == dumped);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::FuzzInput input(data, size);
    auto body = input.part();
    auto text = input.rest();
    checkModels(body);
    checkAnswers(body);
    checkBody(text);
    return 0;
}
