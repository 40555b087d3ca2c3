// The stored settings' readers fall back to their defaults for anything unusable, and the
// writers store what the next reader expects.
#include "Kestrova/transcription/settings/transcription_settings_store.h"

#include "tests/Kestrova/transcription/settings/preferences_fixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrova::transcription {
namespace {

using SettingsStoreTest = test::PreferencesTest;
using Value = presets::PreferenceValue;

TEST_F(SettingsStoreTest, OptionsRoundTripThroughTheFile)
{
    // The vocabulary includes a newline so that the round trip also covers escaping inside the
    // JSON.
    const TranscriptionOptions options{TranscriptFormat::vtt, true, "Ada Lovelace\nKestrova"};
    saveTranscriptionOptions(options, preferences());
    reopen();
    EXPECT_EQ(loadTranscriptionOptions(preferences()), options);
    // The options are stored as data holding compact JSON with the keys in the order format,
    // speakers, vocabulary, and the newline escaped.
    EXPECT_EQ(storedText(kTranscriptionOptionsKey), R"({"format":"vtt","speakers":true,"vocabulary":"Ada Lovelace\nKestrova"})");
}

TEST_F(SettingsStoreTest, UnusableOptionsReadAsTheDefaults)
{
    struct Case {
        const char* what;
        std::optional<Value> stored;
    };
    const std::string noVocabulary = R"({"format":"srt","speakers":true})";
    // Each case must read as the full defaults, not partly kept values. A missing vocabulary
    // rejects the whole object, a text value is refused even when it holds valid JSON, and bytes
    // that are not JSON or empty data also fall back.
    const Case cases[] = {
        {"absent", std::nullopt},
        {"no vocabulary", Value(Value::Data(noVocabulary.begin(), noVocabulary.end()))},
        {"text instead of data", Value(R"({"format":"srt","speakers":true,"vocabulary":""})")},
        {"not JSON", Value(Value::Data{0xff, 0x00, '{'})},
        {"empty data", Value(Value::Data{})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The key is cleared first so the absent case really sees nothing stored.
        preferences().remove(kTranscriptionOptionsKey);
        if (c.stored)
            store(kTranscriptionOptionsKey, *c.stored);
        EXPECT_EQ(loadTranscriptionOptions(preferences()), TranscriptionOptions{});
    }
    // An unknown format rejects the whole object rather than defaulting only the format field.
    storeData(kTranscriptionOptionsKey, R"({"format":"docx","speakers":false,"vocabulary":""})");
    EXPECT_EQ(loadTranscriptionOptions(preferences()), TranscriptionOptions{});
}

TEST_F(SettingsStoreTest, ActiveModelIDFallsBackOnlyWhenUnusable)
{
    EXPECT_EQ(loadActiveModelID(preferences()), "microsoft/mai-transcribe-2");
    // An empty text and a non-text value both read as the default, like an absent key.
    store(kTranscriptionActiveModelIDKey, Value(""));
    EXPECT_EQ(loadActiveModelID(preferences()), "microsoft/mai-transcribe-2");
    store(kTranscriptionActiveModelIDKey, Value(std::int64_t{7}));
    EXPECT_EQ(loadActiveModelID(preferences()), "microsoft/mai-transcribe-2");
    // Any non-empty text is returned as stored, without trimming or folding capitals.
    store(kTranscriptionActiveModelIDKey, Value(" Qwen/Qwen3.7-Flash "));
    EXPECT_EQ(loadActiveModelID(preferences()), " Qwen/Qwen3.7-Flash ");
}

TEST_F(SettingsStoreTest, CustomPromptIsTrimmedAndBlankRemovesIt)
{
    // Saving trims surrounding whitespace, so the stored value is the inner text.
    saveTranscriptionCustomPrompt("  List every speaker.\n", preferences());
    EXPECT_EQ(preferences().stringValue(kTranscriptionCustomPromptKey), "List every speaker.");
    EXPECT_EQ(loadTranscriptionCustomPrompt(preferences()), "List every speaker.");

    // A text that is only whitespace trims to nothing and removes the key instead of storing an
    // empty string.
    saveTranscriptionCustomPrompt(" \t\r\n ", preferences());
    EXPECT_FALSE(preferences().contains(kTranscriptionCustomPromptKey));

    saveTranscriptionCustomPrompt("Keep it", preferences());
    // nullopt also removes a stored prompt.
    saveTranscriptionCustomPrompt(std::nullopt, preferences());
    EXPECT_FALSE(preferences().contains(kTranscriptionCustomPromptKey));

    // A text that is not UTF-8 cannot be stored; the instruction already there stays.
    saveTranscriptionCustomPrompt("Keep it", preferences());
    // A 0xff byte can never occur in valid UTF-8.
    saveTranscriptionCustomPrompt(std::string("bad \xff byte"), preferences());
    EXPECT_EQ(loadTranscriptionCustomPrompt(preferences()), "Keep it");
}

TEST_F(SettingsStoreTest, LanguageIsStoredUntrimmed)
{
    // Unlike the custom prompt, the language is not trimmed, so a lone space is stored and read
    // back.
    saveTranscriptionLanguage(" ", preferences());
    EXPECT_EQ(loadTranscriptionLanguage(preferences()), " ");
    saveTranscriptionLanguage("de", preferences());
    EXPECT_EQ(loadTranscriptionLanguage(preferences()), "de");
    // Only the empty string removes the key, and afterwards the reader returns nullopt.
    saveTranscriptionLanguage("", preferences());
    EXPECT_FALSE(preferences().contains(kTranscriptionLanguageKey));
    EXPECT_EQ(loadTranscriptionLanguage(preferences()), std::nullopt);
    // A value of the wrong type reads as no language.
    store(kTranscriptionLanguageKey, Value(true));
    EXPECT_EQ(loadTranscriptionLanguage(preferences()), std::nullopt);
}

TEST_F(SettingsStoreTest, PromptModeIsCustomOnlyForTheExactText)
{
    struct Case {
        std::optional<Value> stored;
        TranscriptionPromptMode mode;
    };
    // Only the exact lower-case text "custom" selects custom mode. Other capitals, "builtIn", a
    // number or nothing stored all read as built-in.
    const Case cases[] = {
        {std::nullopt, TranscriptionPromptMode::builtIn},  {Value("custom"), TranscriptionPromptMode::custom},
        {Value("Custom"), TranscriptionPromptMode::builtIn}, {Value("CUSTOM"), TranscriptionPromptMode::builtIn},
        {Value("builtIn"), TranscriptionPromptMode::builtIn}, {Value(std::int64_t{1}), TranscriptionPromptMode::builtIn},
    };
    for (const Case& c : cases) {
        preferences().remove(kTranscriptionPromptModeKey);
        if (c.stored)
            store(kTranscriptionPromptModeKey, *c.stored);
        // The failure message shows the stored text, or a placeholder when the value is absent or
        // not text.
        EXPECT_EQ(loadTranscriptionPromptMode(preferences()), c.mode) << (c.stored && c.stored->stringValue()
                                                                              ? *c.stored->stringValue()
                                                                              : std::string("(not text)"));
    }
}

TEST_F(SettingsStoreTest, InstructionByRouteModeAndCustomText)
{
    const std::string builtIn(builtInTranscriptionInstruction);
    struct Case {
        const char* what;
        const char* mode; // null: absent
        const char* custom; // null: absent
        TranscriptionRoute route;
        std::optional<std::string> instruction;
    };
    // Speech-to-text and unsupported routes never get an instruction, whatever is stored. Chat
    // routes get the custom text only when the mode is exactly "custom" and the text is non-empty,
    // and otherwise the built-in text.
    const Case cases[] = {
        {"speech to text never", "custom", "Mine", TranscriptionRoute::stt, std::nullopt},
        {"unsupported never", nullptr, nullptr, TranscriptionRoute::unsupported, std::nullopt},
        {"built-in by default", nullptr, nullptr, TranscriptionRoute::audioChat, builtIn},
        {"custom text, audio chat", "custom", "Mine", TranscriptionRoute::audioChat, "Mine"},
        {"custom text, video chat", "custom", "Mine", TranscriptionRoute::videoChat, "Mine"},
        {"custom mode without text", "custom", nullptr, TranscriptionRoute::videoChat, builtIn},
        {"custom mode, empty text", "custom", "", TranscriptionRoute::audioChat, builtIn},
        {"text without custom mode", "Custom", "Mine", TranscriptionRoute::audioChat, builtIn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both keys are cleared before each case so that the absent cases do not inherit values
        // from the previous case.
        preferences().remove(kTranscriptionPromptModeKey);
        preferences().remove(kTranscriptionCustomPromptKey);
        if (c.mode)
            store(kTranscriptionPromptModeKey, Value(c.mode));
        if (c.custom)
            store(kTranscriptionCustomPromptKey, Value(c.custom));
        EXPECT_EQ(transcriptionInstruction(c.route, preferences()), c.instruction);
    }
}

TEST(BuiltInInstruction, IsTheFixedTextWithTypographicQuotes)
{
    // size() counts bytes, so each typographic quote adds three bytes of UTF-8 to the total.
    EXPECT_EQ(builtInTranscriptionInstruction.size(), 247U);
    // The search is for "Speaker 1:" between the UTF-8 left and right double quotation marks, not
    // between straight quotes.
    EXPECT_NE(builtInTranscriptionInstruction.find("\xE2\x80\x9CSpeaker 1:\xE2\x80\x9D"), std::string_view::npos);
}

} // namespace
} // namespace kestrova::transcription
