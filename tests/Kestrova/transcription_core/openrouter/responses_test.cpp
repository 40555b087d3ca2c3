// Decoding the service's answers: exact prices, strict records, and the transcript text rules.
#include "Kestrova/transcription_core/openrouter/or_answer_responses.h"
#include "Kestrova/transcription_core/openrouter/or_model_responses.h"

#include "Kestrova/transcription_core/openrouter/exact_json.h"

#include <gtest/gtest.h>

#include <clocale>

namespace kestrova::openrouter {
namespace {

using Code = TranscriptionError::Code;
using Prices = std::map<std::string, std::string>;

// Tests the decoders for the service's model list, model endpoints, key info, and transcription
// and chat answers. Each table pairs a body with what should come out, or with std::nullopt or
// badResponse when the whole answer must be refused. Price and usage numbers are read by the exact
// JSON parser into text or Decimal, so 20-digit values survive and a decimal-comma locale changes
// nothing. Records are strict: a required member missing or of the wrong type fails the whole
// answer. Unknown members are ignored, and an optional member may be null as well as absent.
// Pricing values and the words list are the exceptions: there, malformed entries drop only
// themselves.
std::string modelListWithPricing(const std::string& pricing)
{
    return R"({"data":[{"id":"m","pricing":)" + pricing + "}]}";
}

TEST(ORPricing, KeepsStringsAndNumbersAsExactText)
{
    struct Case {
        const char* name;
        std::string pricing;
        std::optional<Prices> values; // none: the model list fails
    };
    // Strings are kept exactly as written, spaces included. Numbers become plain decimal text
    // without exponents. Null, booleans, objects and arrays are left out of values. Any text, even
    // empty, is a valid member name, but a pricing value that is not an object fails the whole
    // list.
    const Case cases[] = {
        {"string, number, null and bool",
         R"({"prompt":"0.000015","completion":0.000015,"image":null,"request":true})",
         Prices{{"prompt", "0.000015"}, {"completion", "0.000015"}}},
        {"a string is kept as written", R"({"prompt":" 1e-6 "})", Prices{{"prompt", " 1e-6 "}}},
        {"an exponent becomes plain text", R"({"prompt":1e-6,"audio":2.5E+1})", Prices{{"prompt", "0.000001"}, {"audio", "25"}}},
        {"20 digits stay exact", R"({"prompt":12345678901234567890.5,"big":99999999999999999999})",
         Prices{{"prompt", "12345678901234567890.5"}, {"big", "99999999999999999999"}}},
        {"integers", R"({"prompt":0,"completion":-3})", Prices{{"prompt", "0"}, {"completion", "-3"}}},
        {"objects and arrays are dropped", R"({"prompt":{"a":1},"completion":["1"],"web":"0"})", Prices{{"web", "0"}}},
        {"any member name", R"({"":"1","0":"2","über":"3"})", Prices{{"", "1"}, {"0", "2"}, {"über", "3"}}},
        {"an empty object", "{}", Prices{}},
        {"an array is no price object", R"(["0.1"])", std::nullopt},
        {"a string is no price object", R"("0.1")", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = decodeModelList(modelListWithPricing(c.pricing));
        // ASSERT because the lines below dereference both the list and the expectation.
        ASSERT_EQ(list.has_value(), c.values.has_value());
        if (list) {
            ASSERT_EQ(list->data.size(), 1u);
            ASSERT_TRUE(list->data[0].pricing.has_value());
            EXPECT_EQ(list->data[0].pricing->values, *c.values);
        }
    }
}

// The parser swaps the point for the locale's separator before it hands a number over; a
// decimal-comma locale must still give the number as written.
TEST(ORPricing, NumbersReadTheSameUnderADecimalCommaLocale)
{
    // Copied because the string setlocale returns may be overwritten by the next setlocale call.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    auto list = decodeModelList(modelListWithPricing(R"({"completion":0.000015,"audio":2.5E+1})"));
    auto cost = parseExactJson(R"({"cost":0.25})");
    // Restored before the first ASSERT, which would return early and leave the German locale in
    // place for the tests that follow.
    std::setlocale(LC_ALL, previous.c_str());
    ASSERT_TRUE(list && list->data.size() == 1 && list->data[0].pricing);
    EXPECT_EQ(list->data[0].pricing->values, (Prices{{"completion", "0.000015"}, {"audio", "25"}}));
    ASSERT_TRUE(cost);
    EXPECT_EQ(exactNumber((*cost)["cost"]), Decimal::parse("0.25"));
}

TEST(ORModelList, DecodesEveryMemberOrFailsWhole)
{
    // Unknown members such as future, created and next are ignored, and name and pricing may be
    // null.
    const auto full = decodeModelList(R"({"data":[{"id":"openai/gpt-transcribe","name":"GPT","context_length":4096,
        "architecture":{"input_modalities":["audio","text"],"output_modalities":["text"],"modality":"audio->text",
        "tokenizer":"Other","future":1},"supported_parameters":["language","temperature"],"created":1},
        {"id":"b","name":null,"pricing":null}],"next":null})");
    ASSERT_TRUE(full.has_value());
    ASSERT_EQ(full->data.size(), 2u);
    const ORModel& first = full->data[0];
    EXPECT_EQ(first.id, "openai/gpt-transcribe");
    EXPECT_EQ(first.name, "GPT");
    EXPECT_EQ(first.context_length, 4096);
    EXPECT_EQ(first.architecture,
              (ORArchitecture{std::vector<std::string>{"audio", "text"}, std::vector<std::string>{"text"},
                              "audio->text", "Other"}));
    EXPECT_EQ(first.supported_parameters, (std::vector<std::string>{"language", "temperature"}));
    // A model with only an id equals ORModel{"b"}, so null members decode to the same empty state
    // as absent ones.
    EXPECT_EQ(full->data[1], (ORModel{"b"}));

    // Each body breaks one rule. The breaks are a second model without id; pricing as an array; id
    // as a number or null; context_length as a fraction, a string, or 2^63, one past the largest
    // signed 64-bit integer; and a number inside supported_parameters. The rest are a number for
    // modality, false for name, data as an object or null or missing, a top-level array, and text
    // that is not JSON.
    const char* failing[] = {
        R"({"data":[{"id":"a"},{"name":"no id"}]})",
        R"({"data":[{"id":"a","pricing":[]}]})",
        R"({"data":[{"id":7}]})",
        R"({"data":[{"id":null}]})",
        R"({"data":[{"id":"a","context_length":1.5}]})",
        R"({"data":[{"id":"a","context_length":"4096"}]})",
        R"({"data":[{"id":"a","context_length":9223372036854775808}]})",
        R"({"data":[{"id":"a","supported_parameters":["x",1]}]})",
        R"({"data":[{"id":"a","architecture":{"modality":1}}]})",
        R"({"data":[{"id":"a","name":false}]})",
        R"({"data":{"id":"a"}})",
        R"({"data":null})",
        R"({"models":[]})",
        R"([{"id":"a"}])",
        "not json",
        "",
    };
    for (const char* body : failing) {
        SCOPED_TRACE(body);
        EXPECT_EQ(decodeModelList(body), std::nullopt);
    }
}

TEST(ORModelEndpoints, DecodesEndpointsOrFailsWhole)
{
    // The numeric audio price comes back as the text "0.0001", beside the string prompt price
    // "0.36", and a status and context_length of 0 decode as 0.
    const auto decoded = decodeModelEndpoints(R"({"data":{"id":"microsoft/mai-transcribe-2","name":"MAI",
        "endpoints":[{"name":"Azure | mai","provider_name":"Azure","status":0,"pricing":{"prompt":"0.36",
        "audio":0.0001},"supported_parameters":["language"],"context_length":0}]}})");
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->data.id, "microsoft/mai-transcribe-2");
    ASSERT_TRUE(decoded->data.endpoints.has_value());
    ASSERT_EQ(decoded->data.endpoints->size(), 1u);
    EXPECT_EQ(decoded->data.endpoints->front(),
              (OREndpoint{"Azure | mai", "Azure", 0, ORPricing{{{"prompt", "0.36"}, {"audio", "0.0001"}}},
                          std::vector<std::string>{"language"}, 0}));
    // Null endpoints decode the same as absent ones, leaving only the id.
    EXPECT_EQ(decodeModelEndpoints(R"({"data":{"id":"a","endpoints":null}})")->data, (ORModelEndpoints{"a"}));

    // A missing id or data, a string status, one bad endpoint after a good one, or endpoints as an
    // object each fail the whole answer.
    const char* failing[] = {
        R"({"data":{"name":"no id"}})",
        R"({})",
        R"({"data":{"id":"a","endpoints":[{"status":"up"}]}})",
        R"({"data":{"id":"a","endpoints":[{},{"pricing":1}]}})",
        R"({"data":{"id":"a","endpoints":{}}})",
    };
    for (const char* body : failing) {
        SCOPED_TRACE(body);
        EXPECT_EQ(decodeModelEndpoints(body), std::nullopt);
    }
}

TEST(ORKeyInfo, ReadsLimitsOnlyFromNumbers)
{
    struct Case {
        const char* body;
        std::optional<ORKeyInfo> info;
    };
    // limit and usage must be JSON numbers and become exact Decimals, so the 20-digit usage keeps
    // its .25. Numeric text, a boolean limit or a string is_free_tier fail the answer. Absent or
    // null members stay empty, and data must be an object.
    const Case cases[] = {
        {R"({"data":{"label":"Laptop","limit":10,"usage":0.000015,"is_free_tier":false}})",
         ORKeyInfo{"Laptop", Decimal::fromInt(10), Decimal::parse("0.000015"), false}},
        {R"({"data":{"limit":null,"usage":12345678901234567890.25}})",
         ORKeyInfo{std::nullopt, std::nullopt, Decimal::parse("12345678901234567890.25"), std::nullopt}},
        {R"({"data":{}})", ORKeyInfo{}},
        {R"({"data":{"limit":"10"}})", std::nullopt},
        {R"({"data":{"usage":"0.5"}})", std::nullopt},
        {R"({"data":{"is_free_tier":"no"}})", std::nullopt},
        {R"({"data":{"limit":true}})", std::nullopt},
        {R"({"data":null})", std::nullopt},
        {R"({"label":"x"})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto decoded = decodeKeyResponse(c.body);
        ASSERT_EQ(decoded.has_value(), c.info.has_value());
        if (decoded) {
            EXPECT_EQ(decoded->data, *c.info);
        }
    }
}

using TextResult = std::expected<std::string, TranscriptionError>;
// The error every refused answer in the next two tests must give.
const TextResult kBadResponse = std::unexpected(TranscriptionError(Code::badResponse));

TEST(DecodeTranscriptionResponse, PicksTheTranscriptText)
{
    struct Case {
        const char* body;
        TextResult text;
    };
    // A non-empty text wins over choices, but choices that are present must still be well formed.
    // An empty or missing text falls back to the first choice's content, even when that content is
    // empty, while an empty text with no choices gives the empty text. A later good choice does
    // not rescue a first choice that lacks string content.
    const Case cases[] = {
        {R"({"text":"hello","choices":[{"message":{"content":"other"}}]})", "hello"},
        {R"({"text":"hello","choices":"none"})", kBadResponse},
        {R"({"text":"","choices":[{"message":{"content":"from choice"}}]})", "from choice"},
        {R"({"text":"","choices":[]})", ""},
        {R"({"text":""})", ""},
        {R"({"choices":[{"message":{"content":""}}]})", ""},
        {R"({"choices":[{"message":{"content":"first"}},{"message":{"content":"second"}}]})", "first"},
        {R"({"choices":[{"message":{}},{"message":{"content":"second"}}]})", kBadResponse},
        {R"({"choices":[]})", kBadResponse},
        {R"({"choices":[{}]})", kBadResponse},
        {R"({"choices":[{"message":{"content":null}}]})", kBadResponse},
        {R"({})", kBadResponse},
        {R"({"text":null})", kBadResponse},
        {R"({"text":5})", kBadResponse},
        {R"({"text":"a","choices":[{"message":"x"}]})", kBadResponse},
        {"<html>", kBadResponse},
        {"", kBadResponse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(decodeTranscriptionResponse(c.body), c.text);
    }
}

TEST(ORTranscriptionResponse, OneBadWordDropsTheWordsOnly)
{
    using transcription::TranscriptWord;
    // The 1 comes from the first word's speaker member. The second word has no speaker, and its
    // value there is std::nullopt.
    const std::vector<TranscriptWord> two{{"Hi,", 0, 0.5, 1, std::nullopt}, {"you", 0.5, 1, std::nullopt, std::nullopt}};
    struct Case {
        const char* words;
        std::optional<std::vector<TranscriptWord>> decoded;
    };
    // A word missing its start, an element that is not an object, or words that are not an array
    // leave words empty while text and choices still decode. An empty array stays an empty list.
    const Case cases[] = {
        {R"([{"word":"Hi,","start":0,"end":0.5,"speaker":1},{"word":"you","start":0.5,"end":1}])", two},
        {R"([])", std::vector<TranscriptWord>{}},
        {R"([{"word":"Hi,","start":0,"end":0.5},{"word":"you","end":1}])", std::nullopt},
        {R"([{"word":"Hi,","start":0,"end":0.5},7])", std::nullopt},
        {R"({"word":"Hi,","start":0,"end":0.5})", std::nullopt},
        {"null", std::nullopt},
        {R"("words")", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        const std::string body = std::string(R"({"text":"Hi, you","choices":[{"message":{"content":"c"}}],"words":)")
                                 + c.words + "}";
        auto decoded = ORTranscriptionResponse::decode(body);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->text, "Hi, you");
        ASSERT_TRUE(decoded->choices.has_value());
        EXPECT_EQ(decoded->choices->size(), 1u);
        EXPECT_EQ(decoded->words, c.decoded);
    }
    // Without a words member, words is absent as well.
    auto noWords = ORTranscriptionResponse::decode(R"({"text":"x"})");
    ASSERT_TRUE(noWords.has_value());
    EXPECT_EQ(noWords->words, std::nullopt);
}

TEST(DecodeChatCompletionText, TakesTheFirstChoiceOnly)
{
    struct Case {
        const char* body;
        TextResult text;
    };
    // Only the first choice is read, so its empty content is returned over a non-empty second one.
    // A number as a later element still fails the answer, as do non-string content, a missing
    // content and a top-level array.
    const Case cases[] = {
        {R"({"choices":[{"message":{"content":"said"}}],"id":"gen-1"})", "said"},
        {R"({"choices":[{"message":{"content":""}},{"message":{"content":"second"}}]})", ""},
        {R"({"choices":[{"message":{"role":"assistant"}}]})", kBadResponse},
        {R"({"choices":[{}]})", kBadResponse},
        {R"({"choices":[]})", kBadResponse},
        {R"({"choices":null})", kBadResponse},
        {R"({})", kBadResponse},
        {R"({"choices":[{"message":{"content":["a"]}}]})", kBadResponse},
        {R"({"choices":[{"message":{"content":"a"}},5]})", kBadResponse},
        {"[]", kBadResponse},
        {"", kBadResponse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(decodeChatCompletionText(c.body), c.text);
    }
}

} // namespace
} // namespace kestrova::openrouter
