// The HTTPS transport against the local stand-in: what goes on the wire, what comes back,
// and what is refused before anything is sent.
#include "Kestrova/transcription_core/openrouter/url_session_openrouter_transport.h"
#include "tests/Kestrova/transcription_core/openrouter/fake_service/fake_openrouter_service.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <future>
#include <set>
#include <strings.h>

namespace kestrova::openrouter {
namespace {

using test::FakeOpenRouterService;
using Code = TranscriptionError::Code;
using nlohmann::json;

// Builds a scenario with one route whose replies go out in turn, one per request:
// ReturnsTheAnswerWithItsHeaders gets the 429 first and the 500 second.
json routes(const std::string& key, json replies)
{
    return json{{"routes", {{key, std::move(replies)}}}};
}

// Each test calls start before transport or send, since both read m_service and its address,
// certificate authority and connection target.
class TransportTest : public ::testing::Test {
protected:
    // Replaces any earlier service with one for this scenario; if it is not ready, the failure
    // shows what the service printed.
    void start(const json& scenario)
    {
        m_service = std::make_unique<FakeOpenRouterService>(scenario);
        ASSERT_TRUE(m_service->ready()) << m_service->output();
    }
    URLSessionOpenRouterTransport transport(std::string base = {}) const
    {
        return URLSessionOpenRouterTransport(base.empty() ? m_service->baseURL() : base,
                                             {m_service->caFile(), m_service->connectTo()});
    }
    // Each call builds a new transport and passes a token nobody cancels, so only the request and
    // the scenario shape the result.
    std::expected<OpenRouterResponse, TranscriptionError> send(const OpenRouterRequest& request) const
    {
        return transport().send(request, base::CancelToken());
    }

    std::unique_ptr<FakeOpenRouterService> m_service;
};

// Header names are lowercased into a set, so the comparison ignores case and order, and a repeated
// name counts once.
std::set<std::string> lowerNames(const json& entry)
{
    std::set<std::string> names;
    for (const auto& name : entry["headerNames"]) {
        std::string text = name;
        for (auto& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        names.insert(text);
    }
    return names;
}

// Names match without regard to case and the first match wins; "<absent>" lets a missing header
// compare equal to value_or("<absent>").
std::string headerValue(const json& entry, std::string_view name)
{
    for (const auto& pair : entry["headers"]) {
        if (strcasecmp(pair[0].get<std::string>().c_str(), std::string(name).c_str()) == 0)
            return pair[1];
    }
    return "<absent>";
}

// Each row lists every header name the request may carry. A GET with no key sends only host and
// accept, and content-length appears only with a body.
TEST_F(TransportTest, SendsExactlyTheHeadersItIsGiven)
{
    struct Row {
        const char* method;
        std::optional<std::string> body;
        std::optional<std::string> contentType;
        std::optional<std::string> apiKey;
        std::set<std::string> names;
    };
    // The 3 MiB row still expects no header beyond these four, so no Expect header may be added
    // for a large body.
    const Row rows[] = {
        {"GET", std::nullopt, std::nullopt, std::nullopt, {"host", "accept"}},
        {"GET", std::nullopt, std::nullopt, "sk-or-test", {"host", "accept", "authorization"}},
        {"POST", R"({"model":"a/b"})", "application/json", "sk-or-test",
         {"host", "accept", "content-type", "authorization", "content-length"}},
        {"POST", "raw", std::nullopt, std::nullopt, {"host", "accept", "content-length"}},
        // Large enough that libcurl would otherwise ask for a 100-continue first.
        {"POST", std::string(3 * 1024 * 1024, 'a'), "application/json", std::nullopt,
         {"host", "accept", "content-type", "content-length"}},
    };
    // Both replies repeat, so one reply serves every row of the loop.
    start(json{{"routes",
                {{"GET /api/v1/key", {{{"status", 200}, {"body", "{}"}, {"repeat", true}}}},
                 {"POST /api/v1/key", {{{"status", 200}, {"body", "{}"}, {"repeat", true}}}}}}});
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + std::to_string(row.body.value_or("").size()) + " bytes "
                     + row.contentType.value_or("-"));
        OpenRouterRequest request{.method = row.method, .path = "/api/v1/key", .body = row.body,
                                  .contentType = row.contentType, .apiKey = row.apiKey};
        auto response = send(request);
        ASSERT_TRUE(response.has_value()) << caseName(response.error().code());
        EXPECT_EQ(response->statusCode, 200);
        // Each send logs one entry, so the last entry is the request just made.
        auto entry = m_service->requests().back();
        EXPECT_EQ(entry["method"], row.method);
        EXPECT_EQ(lowerNames(entry), row.names);
        EXPECT_EQ(headerValue(entry, "Accept"), "application/json");
        EXPECT_EQ(headerValue(entry, "Host"), "openrouter.test");
        // Without a key the entry's authorization is null; with "sk-or-test" it must be exactly
        // "Bearer sk-or-test".
        EXPECT_EQ(entry["authorization"], row.apiKey ? json("Bearer " + *row.apiKey) : json());
        EXPECT_EQ(headerValue(entry, "Content-Type"), row.contentType.value_or("<absent>"));
        EXPECT_EQ(entry["body"], row.body.value_or(""));
    }
}

TEST_F(TransportTest, BuildsThePathAndQueryAsGiven)
{
    struct Row {
        std::string path;
        std::vector<OpenRouterQueryItem> query;
        std::string target;
    };
    // Query names and values are percent-encoded: "a b" becomes a%20b and "c&d=e" becomes
    // c%26d%3De. An item with no value is written as its bare name. In the path, slashes stay, but
    // ?, # and space are encoded so they cannot start a query or fragment.
    const Row rows[] = {
        {"/api/v1/models", {}, "/api/v1/models"},
        {"/api/v1/models", {{"output_modalities", "transcription"}}, "/api/v1/models?output_modalities=transcription"},
        {"/api/v1/models", {{"a b", "c&d=e"}, {"flag", std::nullopt}}, "/api/v1/models?a%20b=c%26d%3De&flag"},
        {"/api/v1/models/microsoft/mai-transcribe-2/endpoints", {},
         "/api/v1/models/microsoft/mai-transcribe-2/endpoints"},
        {"/api/v1/models/a b?c#d", {}, "/api/v1/models/a%20b%3Fc%23d"},
    };
    // No routes: the test checks only the raw target the service logged, not the reply.
    start(json::object());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target);
        auto response = send(OpenRouterRequest{.path = row.path, .query = row.query});
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(m_service->requests().back()["rawTarget"], row.target);
    }
}

TEST_F(TransportTest, ReturnsTheAnswerWithItsHeaders)
{
    // Error statuses come back as responses, not errors. Retry-After " 120 " reads as 120.0
    // despite its spaces, and X-Generation-Id fills the fourth field. A reply with neither header
    // gives nullopt for both.
    start(routes("GET /api/v1/models",
                 {{{"status", 429}, {"body", "slow down"}, {"headers", {{"Retry-After", " 120 "}, {"X-Generation-Id", "gen-42"}}}},
                  {{"status", 500}, {"body", ""}}}));
    auto first = send(OpenRouterRequest{.path = "/api/v1/models"});
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, (OpenRouterResponse{429, "slow down", 120.0, "gen-42"}));
    auto second = send(OpenRouterRequest{.path = "/api/v1/models"});
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, (OpenRouterResponse{500, "", std::nullopt, std::nullopt}));
}

TEST_F(TransportTest, HoldsAnswersToTheSizeCap)
{
    struct Row {
        const char* name;
        json reply;
        std::optional<std::size_t> bodySize; // absent: refused with badResponse
    };
    // The cap is 8388608 bytes (8 MiB). A body of exactly that size is accepted whether or not its
    // length was declared. One byte more is refused with badResponse either way.
    const Row rows[] = {
        {"exactly the cap, declared", {{"bodyBytes", 8388608}}, 8388608},
        {"exactly the cap, undeclared", {{"bodyBytes", 8388608}, {"length", "omit"}}, 8388608},
        {"one byte over, undeclared", {{"bodyBytes", 8388609}, {"length", "omit"}}, std::nullopt},
        {"one byte over, declared", {{"bodyBytes", 8388609}}, std::nullopt},
        // Ten bytes follow a declared 9,000,000: reading them would end in a short body, not
        // in a refusal.
        {"declared oversize", {{"bodyBytes", 10}, {"length", 9000000}}, std::nullopt},
        // libcurl refuses a length it cannot read rather than reading on.
        {"unreadable length", {{"bodyBytes", 10}, {"length", "ten"}}, std::nullopt},
    };
    // Replies follow the row order, so the i-th send meets the i-th row's reply.
    json replies = json::array();
    for (const auto& row : rows)
        replies.push_back(row.reply);
    start(routes("GET /api/v1/models", replies));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto response = send(OpenRouterRequest{.path = "/api/v1/models"});
        if (row.bodySize) {
            ASSERT_TRUE(response.has_value()) << caseName(response.error().code());
            EXPECT_EQ(response->body.size(), *row.bodySize);
        } else {
            ASSERT_FALSE(response.has_value());
            EXPECT_EQ(response.error(), Code::badResponse);
        }
    }
}

TEST_F(TransportTest, ReturnsARedirectWithoutFollowingIt)
{
    // The 302 comes back with its own body "moved", and the log holds one request, so the
    // elsewhere route was never asked for.
    start(json{{"routes",
                {{"GET /api/v1/models", {{{"redirect", "/api/v1/elsewhere"}, {"body", "moved"}}}},
                 {"GET /api/v1/elsewhere", {{{"status", 200}, {"body", "followed"}}}}}}});
    auto response = send(OpenRouterRequest{.path = "/api/v1/models", .apiKey = "sk-or-test"});
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->statusCode, 302);
    EXPECT_EQ(response->body, "moved");
    ASSERT_EQ(m_service->requests().size(), 1u);
}

TEST_F(TransportTest, RefusesBaseAddressesBeyondSchemeAndHostBeforeConnecting)
{
    // A port other than 443, a path, user info, a query, a fragment, a scheme other than https, a
    // missing host or scheme, or CR LF in the text each refuse the base.
    const char* refused[] = {
        "https://openrouter.test:8443", "https://openrouter.test/v1",  "https://user@openrouter.test",
        "https://user:pw@openrouter.test", "https://openrouter.test/?a=b", "https://openrouter.test/#top",
        "http://openrouter.test",        "ftp://openrouter.test",      "https://",
        "openrouter.test",               "https://openrouter.test\r\nX: y",
    };
    start(routes("GET /api/v1/models", {{{"status", 200}, {"repeat", true}}}));
    for (const char* base : refused) {
        SCOPED_TRACE(base);
        EXPECT_FALSE(URLSessionOpenRouterTransport::isAllowedURL(base));
        auto response = transport(base).send(OpenRouterRequest{.path = "/api/v1/models", .apiKey = "sk-or-test"},
                                             base::CancelToken());
        ASSERT_FALSE(response.has_value());
        // Refusal reports network, and the empty log afterwards shows no connection was made for
        // any of these bases.
        EXPECT_EQ(response.error(), Code::network);
    }
    EXPECT_TRUE(m_service->requests().empty());

    // The base a default-constructed transport uses must itself pass the check.
    EXPECT_TRUE(URLSessionOpenRouterTransport::isAllowedURL(URLSessionOpenRouterTransport().baseURL()));
    // A trailing slash and an explicit :443 are accepted. The logged target stays
    // "/api/v1/models", so the base's slash is not doubled into the path.
    for (const char* base : {"https://openrouter.test", "https://openrouter.test/", "https://openrouter.test:443"}) {
        SCOPED_TRACE(base);
        EXPECT_TRUE(URLSessionOpenRouterTransport::isAllowedURL(base));
        auto response = transport(base).send(OpenRouterRequest{.path = "/api/v1/models"}, base::CancelToken());
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(m_service->requests().back()["rawTarget"], "/api/v1/models");
    }
}

TEST_F(TransportTest, RefusesHeaderValuesThatWouldSplitTheRequest)
{
    struct Row {
        std::optional<std::string> apiKey;
        std::optional<std::string> contentType;
    };
    // CR, LF or NUL in the key or content type is refused with badResponse before sending. The NUL
    // key is built with an explicit length of 9, so the zero byte stays in the string.
    const Row rows[] = {
        {"sk-or-one\r\nX-Injected: 1", std::nullopt},
        {"sk-or-one\n", std::nullopt},
        {std::string("sk-or\0one", 9), std::nullopt},
        {"sk-or-one", "application/json\rX-Injected: 1"},
    };
    start(routes("POST /api/v1/chat/completions", {{{"status", 200}, {"repeat", true}}}));
    for (const auto& row : rows) {
        auto response = send(OpenRouterRequest{.method = "POST", .path = "/api/v1/chat/completions", .body = "{}",
                                               .contentType = row.contentType, .apiKey = row.apiKey});
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error(), Code::badResponse);
    }
    EXPECT_TRUE(m_service->requests().empty());
}

TEST_F(TransportTest, FailsWithNetworkWhenNoAnswerComes)
{
    struct Row {
        const char* name;
        json reply;
    };
    // Each reply leaves the client without a complete answer inside the one-second limit. The
    // connection closes, the headers are delayed, or the body trickles out, and each case ends in
    // network rather than badResponse.
    const Row rows[] = {
        {"closed without an answer", {{"close", true}}},
        // Silence past the one-second time-out.
        {"stalled", {{"delay", 20}, {"body", "late"}}},
        {"stalled inside the body", {{"bodyBytes", 100}, {"trickle", {{"bytes", 10}, {"interval", 20}}}}},
    };
    json replies = json::array();
    for (const auto& row : rows)
        replies.push_back(row.reply);
    start(routes("GET /api/v1/models", replies));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto response = send(OpenRouterRequest{.path = "/api/v1/models", .timeout = 1.0});
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error(), Code::network);
    }
}

TEST_F(TransportTest, CancelEndsATrickledBodyPromptly)
{
    // A thousand bytes at one per 0.2 would far outlast the 1.5-second bound, so only the cancel
    // can end the send in time.
    start(routes("GET /api/v1/models", {{{"bodyBytes", 1000}, {"trickle", {{"bytes", 1}, {"interval", 0.2}}}}}));
    base::CancelToken task;
    auto sending = std::async(std::launch::async, [&] {
        return transport().send(OpenRouterRequest{.path = "/api/v1/models", .timeout = 30}, task);
    });
    // Waiting for "body-started" makes the cancel land while the body is being read, not before
    // the request goes out.
    ASSERT_TRUE(m_service->waitForEvent("body-started"));
    auto cancelledAt = std::chrono::steady_clock::now();
    task.cancel();
    // The 30-second wait only keeps the test from hanging; the real bound is the 1500 ms check
    // after it.
    ASSERT_EQ(sending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::milliseconds(1500));
    auto response = sending.get();
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error(), Code::cancelled);
}

TEST_F(TransportTest, ACancelledTaskSendsNothing)
{
    start(routes("GET /api/v1/models", {{{"status", 200}}}));
    base::CancelToken task;
    // Cancelled before send: the result is cancelled and the service logs nothing.
    task.cancel();
    auto response = transport().send(OpenRouterRequest{.path = "/api/v1/models"}, task);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error(), Code::cancelled);
    EXPECT_TRUE(m_service->requests().empty());
}

// The certificate is checked against a different authority. The handshake fails before any request
// is logged, and the error is network.
TEST_F(TransportTest, RefusesACertificateFromAnotherAuthority)
{
    start(routes("GET /api/v1/models", {{{"status", 200}, {"repeat", true}}}));
    URLSessionOpenRouterTransport untrusting(m_service->baseURL(),
                                             {m_service->otherCaFile(), m_service->connectTo()});
    auto response = untrusting.send(OpenRouterRequest{.path = "/api/v1/models", .apiKey = "sk-or-test"},
                                    base::CancelToken());
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error(), Code::network);
    EXPECT_TRUE(m_service->requests().empty());
    // The same server with its own authority is reached, so the refusal was the certificate's.
    EXPECT_TRUE(send(OpenRouterRequest{.path = "/api/v1/models"}).has_value());
}

} // namespace
} // namespace kestrova::openrouter
