// Request bodies: the piecewise writer gives exactly what one dump() of the same object gives,
// stops wherever its check throws, and the three bodies carry what each model may take.
#include "Kestrova/transcription_core/openrouter/request_bodies.h"

#include <gtest/gtest.h>

namespace kestrova::openrouter {
namespace {

using Json = nlohmann::json;
using Code = TranscriptionError::Code;

// A value built twice: as a body value for the writer and as a plain nlohmann value for dump().
struct Both {
    // Tests the piecewise JSON writer encodeJSONBody and the three request-body builders against
    // nlohmann::json. Each Both holds one value built twice: as a JSONBodyValue for the writer and
    // as a json for dump(). The helpers str, parts, scalar, arr and obj assemble the two side by
    // side, so each writer case compares encoded() with one dump() of the same tree. The builders
    // take a cancellation check, which the tests count and make throw. This shows it is called
    // many times per body, that a throw stops the build at any call, and that it never changes the
    // output. Expected bodies are written with sorted keys and no spaces, the form dump() gives.
    JSONBodyValue body;
    Json json;
};

Both str(std::string text)
{
    return {{text}, Json(text)};
}
// The same text as a JSONString cut into the given parts.
Both parts(const std::vector<std::string_view>& pieces)
{
    std::string joined;
    for (auto piece : pieces)
        joined += piece;
    // The writer gets the pieces separately while dump() sees their concatenation, so the output
    // must not show where one piece ends.
    return {{JSONString{pieces}}, Json(joined)};
}
Both scalar(Json value)
{
    return {{value}, value};
}
Both arr(std::vector<Both> elements)
{
    Both result{{JSONBodyValue::Array{}}, Json::array()};
    for (auto& element : elements) {
        // Body and json arrays receive elements in the same order.
        std::get<JSONBodyValue::Array>(result.body.value).push_back(element.body);
        result.json.push_back(element.json);
    }
    return result;
}
Both obj(std::vector<std::pair<std::string, Both>> members)
{
    Both result{{JSONBodyValue::Object{}}, Json::object()};
    for (auto& [key, member] : members) {
        std::get<JSONBodyValue::Object>(result.body.value).emplace_back(key, member.body);
        // nlohmann stores object members in a sorted map, so dump() orders keys by byte value
        // whatever the insertion order, and a repeated key keeps only its last value. The body
        // Object, by contrast, is a list of pairs in insertion order.
        result.json[key] = member.json;
    }
    return result;
}

std::string repeated(std::string_view unit, std::size_t count)
{
    std::string text;
    text.reserve(unit.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        text += unit;
    return text;
}

std::string encoded(const Both& object, const CancellationCheck& check = {})
{
    auto body = encodeJSONBody(std::get<JSONBodyValue::Object>(object.body.value), check);
    // A failed encode is reported here and then compared as an empty string, so the case still
    // shows the mismatch instead of throwing from value().
    EXPECT_TRUE(body.has_value());
    return body.value_or("");
}

TEST(EncodeJSONBody, EqualsOneDumpOfTheSameObject)
{
    // 100,000 scalars, so three pieces; two-byte scalars and escapes throughout.
    const std::string mixed = repeated("a\xC3\xA9\"\\\n/", 100'000 / 6) + repeated("z", 100'000 % 6);
    // A four-byte scalar straddling the first piece boundary.
    const std::string straddling = repeated("b", kJSONPieceScalars - 1) + "\xF0\x9F\x98\x80" + "\xF0\x9F\x98\x80" "end";
    // Every control character, both line separators and an emoji.
    std::string controls;
    // Starting at 1 covers 0x01 through 0x1F, leaving NUL out of the string.
    for (char c = 1; c < 0x20; ++c)
        controls += c;
    controls += std::string("\x7F \xE2\x80\xA8 \xE2\x80\xA9 \xF0\x9F\x8E\x89 \xEF\xBF\xBF");

    struct Case {
        const char* name;
        Both object;
    };
    // The mixed text repeats six scalars (a, é, a quote, a backslash, a newline and a slash)
    // 16,666 times, giving 99,996 scalars. Four z's bring it to exactly 100,000. Its quote,
    // backslash and newline must be escaped exactly as dump() escapes them.
    const Case cases[] = {
        {"control characters, separators, emoji", obj({{"t", str(controls)}})},
        {"the empty string", obj({{"", str("")}, {"e", parts({"", ""})}, {"n", arr({})}})},
        {"a long text across pieces", obj({{"long", str(mixed)}})},
        {"a scalar at a piece boundary", obj({{"s", str(straddling)}})},
        {"the same text in parts", obj({{"p", parts({"data:", "video/mp4", ";base64,", straddling})}})},
        {"keys sorted at every level",
         obj({{"z", scalar(1)}, {"a", obj({{"y", scalar(true)}, {"b", scalar(nullptr)}})}, {"M", str("/")}})},
        {"numbers", obj({{"d", arr({scalar(0.1), scalar(-0.0), scalar(1e300), scalar(0.0), scalar(-7),
                                    scalar(18446744073709551615ull)})}})},
        {"strings that look like JSON", obj({{"q", arr({str("\"}"), str("{\"a\":1}"), str("\\u0000")})}})},
        {"a text holding a placeholder's shape",
         obj({{"x", str("\"00000000-0000-4000-8000-000000000000\"")}, {"y", str("x")}})},
        {"non-ASCII keys", obj({{"\xC3\xA9t\xC3\xA9", str("\xE2\x80\xA8")}, {"\n", str("k")}})},
        {"an empty object", obj({})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Byte-for-byte equality with dump() also pins number formatting: 0.1, -0.0, 1e300 and
        // 18446744073709551615 must print as nlohmann prints them, and an empty object must print
        // as {}.
        EXPECT_EQ(encoded(c.object), c.object.json.dump());
    }
}

TEST(EncodeJSONBody, RefusesInvalidUtf8)
{
    // Each body holds malformed UTF-8: a stray byte, a lead byte alone in a part, a bad byte
    // inside a key, and a sequence cut short after 60,000 ASCII bytes. Each must give badResponse
    // rather than altered text.
    for (const auto& object : {obj({{"t", str("ok\xFF")}}), obj({{"t", parts({"\xC3"})}}),
                               obj({{"bad\xC0key", str("v")}}), obj({{"t", str(repeated("a", 60'000) + "\xE2\x82")}})}) {
        EXPECT_EQ(encodeJSONBody(std::get<JSONBodyValue::Object>(object.body.value), {}),
                  std::unexpected(TranscriptionError(Code::badResponse)));
    }
}

// An empty type thrown only by the test's check, so EXPECT_THROW cannot be satisfied by an
// exception from the code under test.
struct Stop {};

TEST(EncodeJSONBody, ACheckThatThrowsStopsTheBuildWhereverItThrows)
{
    const std::string payload = repeated("QUJD", 30'000); // 120,000 scalars: three pieces
    TranscriptionBodyInput input{.model = "microsoft/mai-transcribe-2",
                                 .audioBase64 = payload,
                                 .format = "flac",
                                 .language = "en",
                                 .temperature = 0.0,
                                 .supportedParameters = std::vector<std::string>{"language", "temperature"},
                                 .options = {.format = transcription::TranscriptFormat::srt,
                                             .speakers = true,
                                             .vocabulary = "Ada\nGrace"}};
    int calls = 0;
    // The first pass counts every call the check receives during one full build.
    auto counted = transcriptionBody(input, [&] { ++calls; });
    ASSERT_TRUE(counted.has_value());
    // Every value, every place filled and every piece: far more than a handful.
    ASSERT_GT(calls, 20);
    for (int stopAt = 1; stopAt <= calls; ++stopAt) {
        SCOPED_TRACE(stopAt);
        int seen = 0;
        EXPECT_THROW((void)transcriptionBody(input,
                                             [&] {
                                                 if (++seen == stopAt)
                                                     throw Stop{};
                                             }),
                     Stop);
        // seen equal to stopAt shows that the builder neither catches the Stop nor calls the check
        // again after it.
        EXPECT_EQ(seen, stopAt);
    }
    int seen = 0;
    // A check that never throws leaves the body identical to the first build.
    EXPECT_EQ(transcriptionBody(input, [&] { ++seen; }), counted);
}

TEST(SupportedParametersContain, IgnoresCaseAndBlanks)
{
    using List = std::optional<std::vector<std::string>>;
    struct Case {
        const char* name;
        List parameters;
        bool contained;
    };
    // Entries are trimmed and compared without case but must match whole: "languages" and "lang"
    // do not count. An absent or empty list contains nothing.
    const Case cases[] = {
        {"language", List{{"temperature", "language"}}, true},
        {"language", List{{" Language\n"}}, true},
        {"LANGUAGE", List{{"language"}}, true},
        {"language", List{{"languages", "lang"}}, false},
        {"language", List{std::vector<std::string>{}}, false},
        {"language", std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(supportedParametersContain(c.name, c.parameters), c.contained) << c.name;
}

TEST(TranscriptionBody, CarriesWhatTheModelTakes)
{
    using List = std::vector<std::string>;
    struct Case {
        const char* name;
        TranscriptionBodyInput input;
        std::string body;
    };
    // Every body carries provider.data_collection set to deny. The mai-transcribe-2 model is
    // recognised whatever its case but written as given, and in both of its rows asks for
    // verbose_json with segment and word timestamps. Speakers and vocabulary go under the azure
    // provider options, with blank lines dropped, so "Ada Lovelace" followed by two newlines makes
    // one phrase. Language and temperature appear only when supportedParameters lists them, and a
    // temperature of 0.0 is still written.
    const Case cases[] = {
        {"timed model with speakers and one term",
         {.model = "microsoft/mai-transcribe-2", .audioBase64 = "QUJD", .format = "flac",
          .options = {.speakers = true, .vocabulary = "Ada Lovelace\n\n"}},
         R"({"input_audio":{"data":"QUJD","format":"flac"},"model":"microsoft/mai-transcribe-2",)"
         R"("provider":{"data_collection":"deny","options":{"azure":{"diarization":{"enabled":true},)"
         R"("phraseList":{"phrases":["Ada Lovelace"]}}}},"response_format":"verbose_json",)"
         R"("timestamp_granularities":["segment","word"]})"},
        {"timed model without extras, subtitles",
         {.model = "Microsoft/MAI-Transcribe-2", .audioBase64 = "QQ==", .format = "flac",
          .options = {.format = transcription::TranscriptFormat::vtt}},
         R"({"input_audio":{"data":"QQ==","format":"flac"},"model":"Microsoft/MAI-Transcribe-2",)"
         R"("provider":{"data_collection":"deny"},"response_format":"verbose_json",)"
         R"("timestamp_granularities":["segment","word"]})"},
        {"language dropped when not advertised, temperature 0 kept",
         {.model = "openai/gpt-transcribe", .audioBase64 = "", .format = "m4a", .language = "de",
          .temperature = 0.0, .supportedParameters = List{"temperature"}},
         R"({"input_audio":{"data":"","format":"m4a"},"model":"openai/gpt-transcribe",)"
         R"("provider":{"data_collection":"deny"},"temperature":0.0})"},
        {"language kept for a blank-padded entry, no temperature given",
         {.model = "a/b", .audioBase64 = "QQ", .format = "wav", .language = "fr",
          .supportedParameters = List{" Language\n", "temperature"}},
         R"({"input_audio":{"data":"QQ","format":"wav"},"language":"fr","model":"a/b",)"
         R"("provider":{"data_collection":"deny"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transcriptionBody(c.input, {}), c.body);
    }
    // Extras only one model can give fail before anything is written.
    int calls = 0;
    // Speakers on a model that cannot take them fail with invalidTranscriptionOptions. The call
    // count of zero shows this is decided before the check is first called.
    EXPECT_EQ(transcriptionBody({.model = "openai/gpt-transcribe", .options = {.speakers = true}}, [&] { ++calls; }),
              std::unexpected(TranscriptionError(Code::invalidTranscriptionOptions)));
    EXPECT_EQ(calls, 0);
}

TEST(ChatBodies, PutThePromptBeforeTheMedia)
{
    const ChatBodyInput withPrompt{.model = "google/gemini",
                                   .mediaBase64 = "QUJD",
                                   .mediaType = "mp3",
                                   .prompt = "Transcribe.",
                                   .temperature = 0.2,
                                   .supportedParameters = std::vector<std::string>{"temperature"}};
    // The text part holding the prompt comes before the input_audio part. Temperature 0.2 is
    // written because supportedParameters lists it.
    EXPECT_EQ(audioChatBody(withPrompt, {}),
              R"({"messages":[{"content":[{"text":"Transcribe.","type":"text"},{"input_audio":{"data":"QUJD",)"
              R"("format":"mp3"},"type":"input_audio"}],"role":"user"}],"model":"google/gemini",)"
              R"("provider":{"data_collection":"deny"},"temperature":0.2})");

    ChatBodyInput video = withPrompt;
    video.prompt = "";
    video.mediaType = "video/mp4";
    video.supportedParameters.reset();
    // With supportedParameters reset, the temperature is left out. The empty prompt adds no text
    // part, and the media becomes a data URL built from mediaType and the base64 data.
    EXPECT_EQ(videoChatBody(video, {}),
              R"({"messages":[{"content":[{"type":"video_url","video_url":{"url":"data:video/mp4;base64,QUJD"}}],)"
              R"("role":"user"}],"model":"google/gemini","provider":{"data_collection":"deny"}})");
    video.prompt.reset();
    // An absent prompt also adds no text part.
    EXPECT_EQ(audioChatBody(video, {})->find("\"text\""), std::string::npos);
}

} // namespace
} // namespace kestrova::openrouter
