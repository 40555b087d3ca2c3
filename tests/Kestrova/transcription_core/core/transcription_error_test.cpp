// Transcription failures: every case's exact sentence, and the verdict on error answers' bodies.
#include "Kestrova/transcription_core/core/transcription_error.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

namespace kestrova::transcription {
namespace {

using Code = TranscriptionError::Code;

// Checks TranscriptionError, a code plus an optional consent kind, and classifyErrorBody, which
// reads an error response body into a verdict. The message table fixes each case's user-facing
// sentence. By collecting codes and log names, it also shows that every case from 1 to kCaseCount
// is covered with a distinct name. Equality and printing are checked, including the consent kind.
// The body cases fix the size limit, which codes and phrases count as a data-policy refusal, when
// a named provider is blamed instead, and which malformed shapes give no verdict.
struct MessageCase {
    TranscriptionError error;
    const char* message;
};

// There is one row per case, and consent denial appears once for each kind because only the kind
// changes the sentence. The two consent rows share a code, so the 30 rows cover 29 distinct codes.
const MessageCase kMessages[] = {
    {TranscriptionError::consentDenied(TranscriptionConsentKind::audioUpload),
     "Transcription needs your approval before audio can be sent."},
    {TranscriptionError::consentDenied(TranscriptionConsentKind::videoUpload),
     "That model is sent the whole video, which needs its own approval before anything is sent."},
    {Code::keyMissing, "No OpenRouter API key is set. Add one in Settings \u25B8 Transcription."},
    {Code::keychainUnreadable, "The keyring couldn\u2019t be read, so the saved API key is unavailable right now."},
    {Code::unauthorized, "The OpenRouter API key was rejected. Check it in Settings \u25B8 Transcription."},
    {Code::insufficientCredit, "The OpenRouter account is out of credit."},
    {Code::rateLimited, "The transcription service is rate-limiting requests. Try again shortly."},
    {Code::providerUnavailable, "No provider could run this model right now. Try again, or choose another model."},
    {Code::privacyRoutingRefused, "OpenRouter refused this request under a data-policy restriction. Check your "
                                  "account settings or choose another model."},
    {Code::oversizeVideo, "This video is too large to send to a video model (the limit is 100 MB)."},
    {Code::sourceUnreadable, "This file couldn\u2019t be read, so it can\u2019t be transcribed."},
    {Code::sourceChanged,
     "This file changed after transcription was queued. Add it again to transcribe the current file."},
    {Code::sourcePreparationFailed, "A private copy of this file couldn\u2019t be prepared. Check available disk "
                                    "space and try again. Nothing was uploaded."},
    {Code::sourceQueueFull, "Kestrova can\u2019t open another transcription input right now. Let some "
                            "transcriptions finish, or clear the queue and add this file again."},
    {Code::trimUnsupportedForVideoModel,
     "A video model can\u2019t transcribe just part of a file. Clear the trim, or choose a speech-to-text model."},
    {Code::toolsUnavailable, "Kestrova\u2019s helper tools are missing, so audio can\u2019t be prepared."},
    {Code::noAudioTrack, "This file has no audio track, so there is nothing to transcribe."},
    {Code::audioRequestTooLarge, "The prepared audio is too large to send in one request. Try a shorter trim."},
    {Code::noSpeech, "No speech was detected in this file, so no transcript was written."},
    {Code::unsupportedModel, "That model can\u2019t accept audio or video, so it can\u2019t transcribe."},
    {Code::modelUnavailable,
     "That model isn\u2019t available right now. Refresh the model list in Settings \u25B8 Transcription."},
    {Code::network, "Couldn\u2019t reach the transcription service. Check the internet connection."},
    {Code::badResponse, "The transcription service returned something this app couldn\u2019t read."},
    {Code::extractionFailed, "The audio couldn\u2019t be prepared for transcription."},
    {Code::unsupportedInput, "This file format or playlist is not supported for transcription. Export a "
                             "self-contained video or audio file and try again. Nothing was uploaded."},
    {Code::audioDurationUnknown, "The prepared audio\u2019s length could not be verified within the supported "
                                 "limits. Try exporting a shorter audio file before transcribing. Nothing was "
                                 "uploaded."},
    {Code::invalidTranscriptionOptions,
     "Review the model and names list in Settings \u25B8 Transcription. Extra transcript options require "
     "MAI-Transcribe 2, with up to 50 names or terms of 100 characters each."},
    {Code::writeFailed, "The transcript couldn\u2019t be saved."},
    {Code::destinationUnavailable,
     "The transcript folder isn\u2019t available. Choose another in Settings \u25B8 Transcription."},
    {Code::cancelled, "Cancelled."},
};

TEST(TranscriptionError, EveryCaseHasItsExactSentence)
{
    std::set<int> codes;
    std::set<std::string_view> names;
    for (const auto& c : kMessages) {
        SCOPED_TRACE(c.message);
        // Each sentence is compared in full, including its curly apostrophes and menu arrow.
        EXPECT_EQ(c.error.message(), c.message);
        // The set drops the repeated consent code, so its size counts distinct cases rather than
        // rows.
        codes.insert(static_cast<int>(c.error.code()));
        names.insert(caseName(c.error.code()));
    }
    EXPECT_EQ(codes.size(), static_cast<std::size_t>(TranscriptionError::kCaseCount));
    // Every case has its own non-empty identifier for logs.
    EXPECT_EQ(names.size(), static_cast<std::size_t>(TranscriptionError::kCaseCount));
    EXPECT_FALSE(names.contains(""));
    // The smallest code is 1, the largest is kCaseCount, and there are exactly kCaseCount distinct
    // codes. So the codes run from 1 to kCaseCount with no gaps, and no case lacks a sentence.
    EXPECT_EQ(*codes.begin(), 1);
    EXPECT_EQ(*codes.rbegin(), TranscriptionError::kCaseCount);
}

TEST(TranscriptionError, ConsentDenialsDifferByKindOnly)
{
    const auto audio = TranscriptionError::consentDenied(TranscriptionConsentKind::audioUpload);
    const auto video = TranscriptionError::consentDenied(TranscriptionConsentKind::videoUpload);
    // Equality compares the consent kind as well as the code, so two denials differ when their
    // kinds do.
    EXPECT_NE(audio, video);
    EXPECT_EQ(audio, TranscriptionError::consentDenied(TranscriptionConsentKind::audioUpload));
    EXPECT_EQ(video.consentKind(), TranscriptionConsentKind::videoUpload);
    // Only a consent denial carries a kind; other codes report none.
    EXPECT_EQ(TranscriptionError(Code::network).consentKind(), std::nullopt);
    EXPECT_NE(audio, TranscriptionError(Code::keyMissing));
    // Whatever its kind, a denial's code is consentDenied.
    EXPECT_EQ(video.code(), Code::consentDenied);
    EXPECT_EQ(TranscriptionError(Code::network), TranscriptionError(Code::network));
    // Errors without a kind compare by code alone.
    EXPECT_NE(TranscriptionError(Code::network), TranscriptionError(Code::badResponse));
}

TEST(TranscriptionError, PrintsItsCaseForLogs)
{
    struct Case {
        TranscriptionError error;
        const char* printed;
    };
    // A consent denial prints its kind in parentheses after the case name; other cases print the
    // name alone.
    const Case cases[] = {
        {Code::network, "network"},
        {Code::cancelled, "cancelled"},
        {TranscriptionError::consentDenied(TranscriptionConsentKind::videoUpload), "consentDenied(videoUpload)"},
        {TranscriptionError::consentDenied(TranscriptionConsentKind::audioUpload), "consentDenied(audioUpload)"},
    };
    for (const auto& c : cases) {
        std::ostringstream printed;
        printed << c.error;
        EXPECT_EQ(printed.str(), c.printed);
    }
}

struct BodyCase {
    const char* name;
    std::string body;
    // Absent means the body yields no verdict.
    std::optional<ErrorBodyVerdict> verdict;
};

// A data-policy code padded with blanks to exactly `size` bytes.
std::string paddedPolicyBody(std::size_t size)
{
    // A minimal refusal body; trailing blanks keep it valid JSON while bringing it to the exact
    // byte size.
    std::string body = R"({"error":{"code":"data_policy"}})";
    // size must be at least the base body's length; the cases pass 65,536 and 65,537.
    body.append(size - body.size(), ' ');
    return body;
}

TEST(ClassifyErrorBody, Verdicts)
{
    using enum ErrorBodyVerdict;
    // Bodies up to 65,536 bytes are parsed, and one byte more gives no verdict even though the
    // JSON still holds a refusal. A code counts only as a string, matched against a fixed set
    // regardless of case. Failing that, a phrase anywhere in the message, in any case, still marks
    // a refusal. A refusal beats a provider name, and a non-blank provider name alone gives
    // providerFailure. A numeric code counts for nothing.
    const BodyCase cases[] = {
        {"empty", "", std::nullopt},
        {"largest parsed", paddedPolicyBody(65'536), privacyRouting},
        {"one byte over", paddedPolicyBody(65'537), std::nullopt},
        {"code in capitals", R"({"error":{"code":"DATA_POLICY"}})", privacyRouting},
        {"each code", R"({"error":{"code":"no_allowed_providers"}})", privacyRouting},
        {"violation code", R"({"error":{"code":"data_policy_violation","message":"x"}})", privacyRouting},
        {"invalid policy code", R"({"error":{"code":"invalid_data_policy"}})", privacyRouting},
        {"code outside the set, phrase anywhere in any case",
         R"({"error":{"code":"other","message":"Sorry: No Endpoints Found for this model"}})", privacyRouting},
        {"data collection phrase", R"({"error":{"message":"blocked by data_collection setting"}})", privacyRouting},
        {"numeric code never matches, provider named",
         R"({"error":{"code":402,"message":"nope","metadata":{"provider_name":"Azure"}}})", providerFailure},
        {"numeric code alone", R"({"error":{"code":402}})", std::nullopt},
        {"numeric code with a plain message", R"({"error":{"code":402,"message":"Payment required"}})", std::nullopt},
        {"refusal wins over a provider", R"({"error":{"code":"data_policy","metadata":{"provider_name":"Azure"}}})",
         privacyRouting},
        {"blank provider name", R"({"error":{"message":"failed","metadata":{"provider_name":" \n\t"}}})",
         std::nullopt},
        {"provider name", R"({"error":{"message":"failed","metadata":{"provider_name":"Azure"}}})",
         providerFailure},
        {"HTML error page", "<html><body>502 Bad Gateway</body></html>", std::nullopt},
        {"error null", R"({"error":null})", std::nullopt},
        {"error missing", R"({"message":"data policy"})", std::nullopt},
        {"error not an object", R"({"error":"data_policy"})", std::nullopt},
        {"message of another type fails the decode", R"({"error":{"message":5,"metadata":{"provider_name":"A"}}})",
         std::nullopt},
        {"code of another kind is empty text", R"({"error":{"code":["data_policy"],"message":"no allowed providers"}})",
         privacyRouting},
        {"null members read as absent", R"({"error":{"code":null,"message":null,"metadata":null}})", std::nullopt},
        {"top level array", R"([{"error":{"code":"data_policy"}}])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A missing, null or non-object error, a non-JSON body and a top-level array all give
        // nothing. A message of the wrong type spoils the whole decode, while a code of the wrong
        // type is read as empty text so the message can still match.
        EXPECT_EQ(classifyErrorBody(c.body), c.verdict);
    }
}

} // namespace
} // namespace kestrova::transcription
