// The service's error body: codes of any kind, optional members, and refusals of other shapes.
#include "Kestrova/transcription_core/core/or_error_response.h"

#include <gtest/gtest.h>

namespace kestrova::transcription {
namespace {

using Error = ORErrorResponse::Error;
using Metadata = ORErrorResponse::Metadata;

TEST(ORErrorResponse, DecodesCodesOfAnyKind)
{
    struct Case {
        const char* body;
        std::optional<ORErrorResponse> decoded;
    };
    // An integer code becomes its decimal text, including negative values, and a string code is
    // kept. A fraction, a value above the signed 64-bit range, a boolean or an object still
    // decodes, but with an empty code. A null code is absent. A non-string message or
    // provider_name refuses the whole body. Unknown members are ignored. A null or missing "error"
    // gives an empty response.
    const Case cases[] = {
        {R"({"error":{"code":402}})", ORErrorResponse{Error{"402", std::nullopt, std::nullopt}}},
        {R"({"error":{"code":-7}})", ORErrorResponse{Error{"-7", std::nullopt, std::nullopt}}},
        {R"({"error":{"code":"data_policy"}})", ORErrorResponse{Error{"data_policy", std::nullopt, std::nullopt}}},
        {R"({"error":{"code":1.5}})", ORErrorResponse{Error{"", std::nullopt, std::nullopt}}},
        {R"({"error":{"code":18446744073709551615}})", ORErrorResponse{Error{"", std::nullopt, std::nullopt}}},
        {R"({"error":{"code":true}})", ORErrorResponse{Error{"", std::nullopt, std::nullopt}}},
        {R"({"error":{"code":{"x":1}}})", ORErrorResponse{Error{"", std::nullopt, std::nullopt}}},
        {R"({"error":{"code":null}})", ORErrorResponse{Error{std::nullopt, std::nullopt, std::nullopt}}},
        {R"({"error":{"message":"m","metadata":{"provider_name":"Azure"},"extra":[1]}})",
         ORErrorResponse{Error{std::nullopt, "m", Metadata{"Azure"}}}},
        {R"({"error":{"metadata":{}}})", ORErrorResponse{Error{std::nullopt, std::nullopt, Metadata{}}}},
        {R"({"error":null})", ORErrorResponse{}},
        {R"({})", ORErrorResponse{}},
        {R"({"error":{"message":5}})", std::nullopt},
        {R"({"error":{"metadata":{"provider_name":1}}})", std::nullopt},
        {R"({"error":{"metadata":"Azure"}})", std::nullopt},
        {R"({"error":[]})", std::nullopt},
        {R"([])", std::nullopt},
        {"<html></html>", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(ORErrorResponse::decode(c.body), c.decoded);
    }
}

// Nesting beyond what any answer needs is refused while parsing, not walked.
TEST(ORErrorResponse, RefusesDeepNesting)
{
    // The 100,000 brackets sit in "extra", a member that is otherwise ignored. The body is still
    // refused.
    std::string deep = R"({"error":{"message":"m","extra":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}}";
    EXPECT_EQ(ORErrorResponse::decode(deep), std::nullopt);
}

} // namespace
} // namespace kestrova::transcription
