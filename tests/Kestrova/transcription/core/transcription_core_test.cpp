// The values transcription shares with the service client: error sentences, the run's
// cancellation handle and the timed word's JSON form.
#include "Kestrova/transcription/core/transcript_word.h"
#include "Kestrova/transcription/core/transcription_control.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace kestrova::transcription {
namespace {

using Case = TranscriptionError::Case;

// Each case must have a distinct name and sentence. Adding a case without its own text makes the
// set smaller than the count.
TEST(TranscriptionError, EveryCaseHasItsOwnNameAndSentence)
{
    std::set<std::string_view> names;
    std::set<std::string_view> messages;
    // Every case index from zero to kCaseCount is built and its name and sentence collected.
    for (int i = 0; i < TranscriptionError::kCaseCount; ++i) {
        TranscriptionError error(static_cast<Case>(i));
        names.insert(caseName(error.value()));
        messages.insert(error.message());
    }
    // The video-upload approval sentence is one the plain cases don't produce, which raises the
    // message count to 30.
    messages.insert(TranscriptionError::consentDenied(TranscriptionConsentKind::videoUpload).message());
    // 29 distinct names for 29 case indices.
    EXPECT_EQ(names.size(), 29u);
    EXPECT_EQ(messages.size(), 30u);

    struct Row {
        TranscriptionError error;
        std::string_view message;
    };
    // Fixed sentences for a few cases, including both approval kinds. The text is compared
    // exactly, typographic apostrophes included.
    const Row rows[] = {
        {TranscriptionError::consentDenied(TranscriptionConsentKind::audioUpload),
         "Transcription needs your approval before audio can be sent."},
        {TranscriptionError::consentDenied(TranscriptionConsentKind::videoUpload),
         "That model is sent the whole video, which needs its own approval before anything is sent."},
        {Case::keychainUnreadable, "The keyring couldn’t be read, so the saved API key is unavailable right now."},
        {Case::badResponse, "The transcription service returned something this app couldn’t read."},
        {Case::network, "Couldn’t reach the transcription service. Check the internet connection."},
        {Case::cancelled, "Cancelled."},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.error.message(), row.message);
}

// Two approval errors are equal only if their kinds match as well.
TEST(TranscriptionError, ComparesTheCaseAndTheApprovalKind)
{
    auto audio = TranscriptionError::consentDenied(TranscriptionConsentKind::audioUpload);
    auto video = TranscriptionError::consentDenied(TranscriptionConsentKind::videoUpload);
    EXPECT_EQ(audio, audio);
    EXPECT_NE(audio, video);
    EXPECT_EQ(TranscriptionError(Case::network), TranscriptionError(Case::network));
    EXPECT_NE(TranscriptionError(Case::network), TranscriptionError(Case::badResponse));
    // Comparing with a bare Case checks just the case, so a video approval error equals
    // consentDenied.
    EXPECT_TRUE(video == Case::consentDenied);
}

// Same rule as in the control's own test: a cancel before bind still reaches the token, and
// repeating it is harmless.
TEST(TranscriptionControl, CancelReachesTheTaskWhenEverItIsBound)
{
    TranscriptionControl late;
    late.cancel();
    platform::CancelToken boundAfter;
    late.bind(boundAfter);
    EXPECT_TRUE(boundAfter.isCancelled());

    TranscriptionControl early;
    platform::CancelToken boundBefore;
    early.bind(boundBefore);
    EXPECT_FALSE(boundBefore.isCancelled());
    EXPECT_TRUE(early.throwIfCancelled().has_value());
    early.cancel();
    early.cancel();
    EXPECT_TRUE(boundBefore.isCancelled());
    EXPECT_EQ(early.throwIfCancelled(), std::unexpected(TranscriptionError(Case::cancelled)));
}

// Only the outer control is cancelled. Passing it in reports the cancel, while the own control
// alone stays clear.
TEST(TranscriptionControl, EitherOfTwoControlsCancels)
{
    TranscriptionControl own;
    TranscriptionControl outer;
    EXPECT_TRUE(own.throwIfCancelled(&outer).has_value());
    outer.cancel();
    EXPECT_EQ(own.throwIfCancelled(&outer), std::unexpected(TranscriptionError(Case::cancelled)));
    EXPECT_TRUE(own.throwIfCancelled().has_value());
}

// A word needs a string word and numeric start and end. A speaker must be an integer or null.
// Unknown keys, and a "part" in the input, are ignored, and null or missing fields decode as
// absent.
TEST(TranscriptWord, DecodesOnlyCompleteWords)
{
    struct Row {
        const char* json;
        std::optional<TranscriptWord> word;
    };
    const Row rows[] = {
        {R"({"word":"Hi,","start":0.5,"end":1,"speaker":2,"part":3,"extra":true})",
         TranscriptWord{"Hi,", 0.5, 1.0, 2, std::nullopt}},
        {R"({"word":"a","start":0,"end":1,"speaker":null})", TranscriptWord{"a", 0, 1, std::nullopt, std::nullopt}},
        {R"({"word":"a","start":0})", std::nullopt},
        {R"({"start":0,"end":1})", std::nullopt},
        {R"({"word":"a","start":"0","end":1})", std::nullopt},
        {R"({"word":7,"start":0,"end":1})", std::nullopt},
        {R"({"word":"a","start":0,"end":1,"speaker":1.5})", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        std::optional<TranscriptWord> decoded;
        // A decode failure throws a json exception and leaves decoded empty, which the failing
        // rows expect.
        try {
            decoded = nlohmann::json::parse(row.json).get<TranscriptWord>();
        } catch (const nlohmann::json::exception&) {
        }
        EXPECT_EQ(decoded, row.word);
    }
}

// Keys come out sorted, and start and end are written as doubles. A part is never written, and an
// absent speaker is left out, while speaker 0 is written.
TEST(TranscriptWord, WritesNoPartAndNoAbsentSpeaker)
{
    EXPECT_EQ(nlohmann::json(TranscriptWord{"a", 1, 2, std::nullopt, 4}).dump(), R"({"end":2.0,"start":1.0,"word":"a"})");
    EXPECT_EQ(nlohmann::json(TranscriptWord{"a", 1, 2, 0, std::nullopt}).dump(),
              R"({"end":2.0,"speaker":0,"start":1.0,"word":"a"})");
}

} // namespace
} // namespace kestrova::transcription
