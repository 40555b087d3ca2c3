// Transcript options: the names list's terms and limits, which models take extras, JSON.
#include "Kestrova/transcription_core/core/transcription_options.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kestrova::transcription {
namespace {

using enum TranscriptFormat;

// Builds `count` copies of `line`, each followed by a line break, so a list holds an exact number
// of terms; lines(3, "x") is "x\nx\nx\n", 6 bytes.
std::string lines(std::size_t count, const std::string& line)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += line + "\n";
    return text;
}

std::string repeated(std::size_t count, const std::string& piece)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

TEST(TranscriptionOptions, VocabularyTerms)
{
    using Terms = std::vector<std::string>;
    // Terms are split at CR LF, LF, U+2028, U+0085 and vertical tab, and are trimmed of
    // surrounding spaces, tabs and the ideographic space U+3000. Duplicates are kept in their
    // order.
    EXPECT_EQ(TranscriptionOptions::vocabularyTerms(" Kestrova \r\n\tOpenRouter\u3000\n\n Kestrova\u2028x\u0085y\vz"),
              (Terms{"Kestrova", "OpenRouter", "Kestrova", "x", "y", "z"}));
    // A list of only whitespace and line breaks gives no terms at all.
    EXPECT_EQ(TranscriptionOptions::vocabularyTerms("\n \n\t"), Terms{});
    // Inner runs of spaces are kept, not collapsed, so trimming only touches the ends of a term.
    EXPECT_EQ(TranscriptionOptions::vocabularyTerms("New  York"), Terms{"New  York"});
}

TEST(TranscriptionOptions, VocabularyProblems)
{
    struct Case {
        const char* name;
        std::string vocabulary;
        std::optional<std::string_view> problem;
    };
    const std::string_view tooLarge = "The names list is too large. Remove extra text or blank lines.";
    const std::string_view tooMany = "Use up to 50 names or terms, one per line.";
    const std::string_view tooLong = "Keep each name or term within 100 characters.";
    const std::string_view control = "Remove control characters from the names list, or paste it as plain text.";
    // A family emoji is one character of several scalars joined by zero-width joiners (format
    // characters); an accented letter written with a combining accent is one character of two.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    // Size is counted in bytes over the whole text: lines(50, 99 a's) is 50 x 100 = 5,000 bytes,
    // so adding 15,500 spaces makes exactly 20,500 bytes, the most allowed. The last three cases
    // show the checks run as size, then count, then length, then control characters, and the first
    // to fail decides. Length is counted in characters, so "e" with a combining accent is one.
    // Tabs and zero-width joiners count as control only inside a term.
    const Case cases[] = {
        {"blank lines only", lines(20, " "), std::nullopt},
        {"30,000 line breaks count as size", std::string(30'000, '\n'), tooLarge},
        {"20,500 bytes is the most", lines(50, std::string(99, 'a')) + std::string(20'500 - 5'000, ' '), std::nullopt},
        {"20,501 bytes", lines(50, std::string(99, 'a')) + std::string(20'501 - 5'000, ' '), tooLarge},
        {"exactly 50 terms", lines(50, "x"), std::nullopt},
        {"51 short terms", lines(51, "x"), tooMany},
        {"100 characters of several bytes each", repeated(100, "\u00E9"), std::nullopt},
        {"100 combined characters", repeated(100, "e\u0301"), std::nullopt},
        {"101 combined characters", repeated(101, "e\u0301"), tooLong},
        {"101 characters", std::string(101, 'a'), tooLong},
        {"joined emoji", "team " + family, control},
        {"interior tab", "New\tYork", control},
        {"zero-width space", "a\u200Bb", control},
        {"size before count", lines(51, "x") + std::string(20'500, ' '), tooLarge},
        {"count before length", lines(50, "x") + std::string(101, 'a'), tooMany},
        {"length before control", std::string(101, 'a') + "\na\u200Bb", tooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Format and speakers stay fixed, so only the names list decides the problem; nullopt
        // means the list is accepted.
        EXPECT_EQ(TranscriptionOptions::vocabularyProblem({text, false, c.vocabulary}), c.problem);
    }
}

TEST(TranscriptionOptions, CheckSupported)
{
    struct Case {
        const char* name;
        const char* model;
        TranscriptionOptions options;
        bool supported;
    };
    const char* timed = "microsoft/mai-transcribe-2";
    const char* other = "openai/gpt-4o-transcribe";
    const Case cases[] = {
        {"plain text anywhere", other, {text, false, ""}, true},
        {"blank names list asks for nothing", other, {text, false, "\n  \n\t\n"}, true},
        {"oversized blank names list fails everywhere", other, {text, false, std::string(30'000, '\n')}, false},
        {"oversized blank names list fails on the timed model", timed, {text, false, std::string(30'000, '\n')}, false},
        {"srt on the timed model in capitals", "Microsoft/MAI-Transcribe-2", {srt, false, ""}, true},
        {"srt on another version", "microsoft/mai-transcribe-1.5", {srt, false, ""}, false},
        {"vtt elsewhere", other, {vtt, false, ""}, false},
        {"speaker labels elsewhere", other, {text, true, ""}, false},
        {"a term elsewhere", other, {text, false, "Kestrova"}, false},
        {"everything on the timed model", timed, {vtt, true, "Kestrova\nOpenRouter"}, true},
        {"51 terms on the timed model", timed, {srt, false, lines(51, "x")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = TranscriptionOptions::checkSupported(c.model, c.options);
        EXPECT_EQ(result.has_value(), c.supported);
        if (!result) {
            // Every refusal, whatever its cause, comes back as the same
            // invalidTranscriptionOptions error.
            EXPECT_EQ(result.error(), TranscriptionError(TranscriptionError::Code::invalidTranscriptionOptions));
        }
    }
}

TEST(TranscriptionOptions, Json)
{
    const TranscriptionOptions options{vtt, true, "a\nb"};
    // The format is written by its lowercase name, and the line break in the vocabulary is escaped
    // as \n in the dump.
    EXPECT_EQ(toJson(options).dump(), R"({"format":"vtt","speakers":true,"vocabulary":"a\nb"})");
    // Parsing the dump gives back options equal to the ones written, so the two functions are
    // inverses on valid input.
    EXPECT_EQ(optionsFromJson(nlohmann::json::parse(toJson(options).dump())), options);

    // Parsing is strict. Each of these gives nullopt: a missing vocabulary, speakers or format
    // key; a format name in capitals; the number 1 where a bool belongs; null where a string
    // belongs; and an array instead of an object.
    for (const char* broken : {R"({"format":"srt","speakers":true})", R"({"format":"srt","vocabulary":""})",
                               R"({"speakers":false,"vocabulary":""})", R"({"format":"SRT","speakers":true,"vocabulary":""})",
                               R"({"format":"srt","speakers":1,"vocabulary":""})",
                               R"({"format":"srt","speakers":true,"vocabulary":null})", R"([])"}) {
        SCOPED_TRACE(broken);
        EXPECT_EQ(optionsFromJson(nlohmann::json::parse(broken)), std::nullopt);
    }
}

} // namespace
} // namespace kestrova::transcription
