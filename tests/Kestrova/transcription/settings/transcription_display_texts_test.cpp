// The short texts of the transcription state: run summaries for every resolution, the start
// button, the subtitle note, the price lines and the unavailable-model message.
#include "Kestrova/transcription/settings/transcription_display_texts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace kestrova::transcription {
namespace {

using ModelResolution = ActiveModelResolution;

// Wraps an identifier in the Active alternative so the cases below can state a resolved model in
// one call.
ModelResolution active(std::string id)
{
    return {ModelResolution::Active{std::move(id)}};
}

// Builds count distinct terms, each on its own line with a trailing newline; with 51 the
// vocabulary is one term over the limit of 50 that the summary and the start button report.
std::string manyTerms(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "term" + std::to_string(i) + "\n";
    return text;
}

TEST(TranscriptionDisplayTextsTest, RunSummaryForEachResolutionAndOptions)
{
    // This vocabulary counts as 2 saved terms: the empty line is not a term, and the spaces around
    // the second name do not make it a separate one.
    const TranscriptionOptions srtSpeakers{.format = TranscriptFormat::srt, .speakers = true, .vocabulary = "Ada\n\n  Grace \n"};
    // The default model, when spelled exactly in lower case, gets its display name and vendor,
    // then the format, the speaker setting and a term count that is left out at zero. The same
    // model in other capitals shows its raw identifier but still lists the options. Any other
    // model shows only its identifier and "Plain text", whatever the options say. A fallback or no
    // model at all yields an instruction instead of a summary.
    struct Case {
        const char* name;
        ModelResolution resolution;
        TranscriptionOptions options;
        std::string expected;
    } cases[] = {
        {"fell back", {ModelResolution::FellBack{"microsoft/mai-transcribe-2", "acme/gone"}}, {},
         "Choose a replacement model before transcribing."},
        {"none", {}, {}, "No transcription model is available. Enable one in Settings ▸ Transcription."},
        {"default, defaults", active("microsoft/mai-transcribe-2"), {},
         "MAI-Transcribe 2 · Microsoft · Plain text · Speaker labels off"},
        {"default, srt, speakers, two terms", active("microsoft/mai-transcribe-2"), srtSpeakers,
         "MAI-Transcribe 2 · Microsoft · SRT subtitles · Speaker labels on · 2 saved terms"},
        {"default, vtt, one term", active("microsoft/mai-transcribe-2"),
         {.format = TranscriptFormat::vtt, .speakers = false, .vocabulary = "Ada"},
         "MAI-Transcribe 2 · Microsoft · WebVTT subtitles · Speaker labels off · 1 saved term"},
        {"default in capitals", active("Microsoft/MAI-Transcribe-2"), srtSpeakers,
         "Microsoft/MAI-Transcribe-2 · SRT subtitles · Speaker labels on · 2 saved terms"},
        {"other model ignores options", active("openai/gpt-audio"), srtSpeakers, "openai/gpt-audio · Plain text"},
        {"51 terms", active("microsoft/mai-transcribe-2"), {.vocabulary = manyTerms(51)},
         "MAI-Transcribe 2 · Microsoft · Use up to 50 names or terms, one per line."},
    };
    // A vocabulary over the limit replaces the format, speaker and term parts with the limit
    // message, and the display name and vendor stay in front of it.
    for (const auto& c : cases)
        EXPECT_EQ(transcriptionRunSummary(c.resolution, c.options), c.expected) << c.name;
}

// The count is singular only for exactly 1, so 0 reads "0 files". A vocabulary over the limit
// turns the button into a review request, whatever the file count.
TEST(TranscriptionDisplayTextsTest, StartButtonCountsFilesOrAsksForAReview)
{
    EXPECT_EQ(vocabularyReviewLabel(1, {}), "Transcribe 1 file");
    EXPECT_EQ(vocabularyReviewLabel(0, {}), "Transcribe 0 files");
    EXPECT_EQ(vocabularyReviewLabel(2, {}), "Transcribe 2 files");
    EXPECT_EQ(vocabularyReviewLabel(2, {.vocabulary = manyTerms(51)}), "Review names and specialist words");
}

// The note appears only for SRT or WebVTT and a trim start that parses to more than zero seconds.
// Plain seconds and the hours:minutes:seconds form both parse. "0" and "00:00.000" both parse to
// zero, "soon" does not parse, and a missing start gives no note. Plain text never gets one.
TEST(TranscriptionDisplayTextsTest, SubtitleNoteOnlyForSubtitlesOfATrimStartingAfterZero)
{
    const std::string note = "Subtitle times match the original video.";
    EXPECT_EQ(subtitleTimingNote(TranscriptFormat::srt, "0.5"), note);
    EXPECT_EQ(subtitleTimingNote(TranscriptFormat::vtt, "1:02:03.5"), note);
    EXPECT_EQ(subtitleTimingNote(TranscriptFormat::srt, "0"), std::nullopt);
    EXPECT_EQ(subtitleTimingNote(TranscriptFormat::srt, "00:00.000"), std::nullopt);
    EXPECT_EQ(subtitleTimingNote(TranscriptFormat::text, "12"), std::nullopt);
    EXPECT_EQ(subtitleTimingNote(TranscriptFormat::srt, "soon"), std::nullopt);
    EXPECT_EQ(subtitleTimingNote(TranscriptFormat::srt, std::nullopt), std::nullopt);
}

class PricingLabelTest : public ::testing::Test {
protected:
    // Dates print in the local zone: fix it so the day does not depend on the machine.
    void SetUp() override
    {
        // getenv returns a pointer that a later setenv may invalidate, so the value is copied into
        // a std::string before TZ is changed.
        const char* old = std::getenv("TZ");
        m_oldTZ = old ? std::optional<std::string>(old) : std::nullopt;
        // The 1 tells setenv to overwrite, and tzset makes the C library read TZ again, so
        // local-time conversions in the test use UTC.
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override
    {
        // The saved value is put back, or TZ is removed if it was unset before, so later tests see
        // the environment they started with.
        if (m_oldTZ)
            setenv("TZ", m_oldTZ->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // 2026-03-04 12:00:00 UTC.
    static constexpr openrouter::CatalogDate kFetched{1772625600.0 - 978307200.0};
    // nullopt records that TZ was unset, which is not the same as TZ being set to an empty string.
    std::optional<std::string> m_oldTZ;
};

// A present date formats as a year-month-day string in the local zone, and a missing date stays
// missing.
TEST_F(PricingLabelTest, DateIsTheLocalDayOrNothing)
{
    EXPECT_EQ(formatCatalogDate(kFetched), "2026-03-04");
    EXPECT_EQ(formatCatalogDate(std::nullopt), std::nullopt);
    // TZ can be changed in the middle of the test because TearDown still restores the value that
    // SetUp saved.
    setenv("TZ", "Pacific/Kiritimati", 1); // UTC+14: already the next day
    tzset();
    // Eleven hours after the fixed time above is still the same day in UTC, so the later day in
    // the expected text comes only from the zone offset.
    EXPECT_EQ(formatCatalogDate(openrouter::CatalogDate{kFetched.secondsSinceReferenceDate + 11 * 3600}), "2026-03-05");
}

TEST_F(PricingLabelTest, PriceLinesByUnitRouteAndPrice)
{
    using openrouter::CatalogEntry;
    // Token prices are per token and are shown per million tokens: 0.000002 × 1,000,000 = $2.00 in
    // and 0.000008 × 1,000,000 = $8.00 out.
    const CatalogEntry tokens{.id = "openai/gpt-audio", .pricing = {{"prompt", "0.000002"}, {"completion", "0.000008"}}};
    // Whitespace around the prompt price is accepted, and without a completion price the label
    // drops the in/out wording.
    const CatalogEntry inputOnly{.id = "openai/gpt-audio", .pricing = {{"prompt", " 0.000002\n"}}};
    // A prompt price that is not a number makes the whole label unavailable, even though the
    // completion price is valid.
    const CatalogEntry notANumber{.id = "openai/gpt-audio", .pricing = {{"prompt", "free"}, {"completion", "0.000008"}}};
    // The identifier is still recognised as the hourly model after its spaces and capitals are
    // removed. Its prompt price is shown per hour of audio without scaling, so 0.36 becomes $0.36.
    const CatalogEntry perHour{.id = " Microsoft/MAI-Transcribe-2\n", .pricing = {{"prompt", "0.36"}}};
    // A known hourly model with no prompt price has nothing to show, so it is unavailable rather
    // than $0.
    const CatalogEntry perHourNoPrice{.id = "microsoft/mai-transcribe-2", .pricing = {}};
    // An unknown model with audio input and transcription output has no known unit, so its price
    // is shown unscaled "per unit" together with the explanation.
    const CatalogEntry unknownStt{
        .id = "acme/listen-2", .inputModalities = {"audio"}, .outputModalities = {"transcription"}, .pricing = {{"prompt", "0.0001"}}};
    struct Case {
        const char* name;
        std::optional<CatalogEntry> entry;
        std::optional<openrouter::CatalogDate> date;
        std::string expected;
    } cases[] = {
        {"no entry", std::nullopt, kFetched, "Pricing unavailable"},
        {"tokens", tokens, kFetched, "$2.00 in / $8.00 out per 1M tokens · fetched 2026-03-04"},
        {"tokens without date", tokens, std::nullopt, "$2.00 in / $8.00 out per 1M tokens"},
        {"input only", inputOnly, kFetched, "$2.00 per 1M tokens · fetched 2026-03-04"},
        {"prompt not a number", notANumber, kFetched, "Pricing unavailable"},
        {"known hourly model", perHour, kFetched, "$0.36 per hour of audio · fetched 2026-03-04"},
        {"known model without price", perHourNoPrice, kFetched, "Pricing unavailable"},
        {"speech model of unknown unit", unknownStt, std::nullopt,
         "$0.0001 per unit — this model doesn’t publish what its price is measured in, so no cost estimate is shown."},
    };
    // Each mismatch is reported with its case name.
    for (const auto& c : cases)
        EXPECT_EQ(pricingLabel(c.entry, c.date), c.expected) << c.name;
}

// Only a fallback produces a message: the unavailable preferred identifier comes first and the
// replacement second, both in typographic quotes.
TEST(TranscriptionDisplayTextsTest, UnavailableMessageNamesBothModelsOnlyAfterAFallBack)
{
    EXPECT_EQ(modelUnavailableMessage({ModelResolution::FellBack{"microsoft/mai-transcribe-2", "acme/gone"}}),
              "“acme/gone” isn’t available. Suggested replacement: “microsoft/mai-transcribe-2”. Select a model before "
              "uploading.");
    EXPECT_EQ(modelUnavailableMessage(active("acme/x")), std::nullopt);
    EXPECT_EQ(modelUnavailableMessage({}), std::nullopt);
}

} // namespace
} // namespace kestrova::transcription
