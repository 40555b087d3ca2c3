// The client's ready-made reads over real HTTPS against the local stand-in: what the service
// receives and what the caller gets back.
#include "Kestrova/transcription_core/openrouter/openrouter_client.h"
#include "Kestrova/transcription_core/openrouter/url_session_openrouter_transport.h"
#include "tests/Kestrova/transcription_core/openrouter/fake_service/fake_openrouter_service.h"

#include <gtest/gtest.h>

namespace kestrova::openrouter {
namespace {

using test::FakeOpenRouterService;
using nlohmann::json;

class ClientServiceTest : public ::testing::Test {
protected:
    // Starts a fake service that answers one route with one body. If ready() is false the service
    // did not start, and its output tells why.
    void start(const std::string& route, const std::string& body)
    {
        m_service = std::make_unique<FakeOpenRouterService>(json{{"routes", {{route, {{{"body", body}}}}}}});
        ASSERT_TRUE(m_service->ready()) << m_service->output();
    }
    OpenRouterClient client() const
    {
        // TestRoute points the transport at the fake service's certificate file and connection
        // target. The client uses the default retry policy.
        auto transport = std::make_shared<URLSessionOpenRouterTransport>(
            m_service->baseURL(), URLSessionOpenRouterTransport::TestRoute{m_service->caFile(), m_service->connectTo()});
        return OpenRouterClient{transport, {}};
    }
    // The one request the service saw.
    json onlyRequest() const
    {
        // Falls back to an empty object when nothing was seen, rather than calling front on an
        // empty vector, so the field checks that follow fail on their own.
        auto requests = m_service->requests();
        EXPECT_EQ(requests.size(), 1u) << m_service->output();
        return requests.empty() ? json::object() : requests.front();
    }

    std::unique_ptr<FakeOpenRouterService> m_service;
};

TEST_F(ClientServiceTest, ModelsAsksForTranscriptionModelsWithoutAKey)
{
    start("GET /api/v1/models",
          R"({"data":[{"id":"microsoft/mai-transcribe-2","name":"MAI Transcribe",
              "architecture":{"output_modalities":["transcription"]},"pricing":{"audio":0.000006}}]})");
    // models(true) adds the transcription filter to the query.
    auto models = client().models(true);
    ASSERT_TRUE(models.has_value()) << models.error();
    ASSERT_EQ(models->data.size(), 1u);
    EXPECT_EQ(models->data[0].id, "microsoft/mai-transcribe-2");
    EXPECT_EQ(models->data[0].name, "MAI Transcribe");
    ASSERT_TRUE(models->data[0].pricing.has_value());
    // The numeric price in the answer is held as a string.
    EXPECT_EQ(models->data[0].pricing->values, (std::map<std::string, std::string>{{"audio", "0.000006"}}));

    json seen = onlyRequest();
    EXPECT_EQ(seen["method"], "GET");
    EXPECT_EQ(seen["path"], "/api/v1/models");
    EXPECT_EQ(seen["query"], "output_modalities=transcription");
    EXPECT_TRUE(seen["authorization"].is_null()) << seen;
    // The GET carries no body.
    EXPECT_EQ(seen["bodyLength"], 0) << seen;
}

TEST_F(ClientServiceTest, ModelEndpointsPutsTheIdentifierInThePath)
{
    start("GET /api/v1/models/microsoft/mai-transcribe-2/endpoints",
          R"({"data":{"id":"microsoft/mai-transcribe-2","endpoints":[
              {"name":"Azure | microsoft/mai-transcribe-2","provider_name":"Azure","status":0,
               "pricing":{"audio":"0.000006"}}]}})");
    // The author/slug identifier goes into the path as is, slash included.
    auto endpoints = client().modelEndpoints("microsoft/mai-transcribe-2");
    ASSERT_TRUE(endpoints.has_value()) << endpoints.error();
    EXPECT_EQ(endpoints->data.id, "microsoft/mai-transcribe-2");
    ASSERT_TRUE(endpoints->data.endpoints.has_value());
    ASSERT_EQ(endpoints->data.endpoints->size(), 1u);
    EXPECT_EQ(endpoints->data.endpoints->front().provider_name, "Azure");
    EXPECT_EQ(endpoints->data.endpoints->front().status, 0);

    json seen = onlyRequest();
    EXPECT_EQ(seen["method"], "GET");
    EXPECT_EQ(seen["path"], "/api/v1/models/microsoft/mai-transcribe-2/endpoints");
    EXPECT_EQ(seen["query"], "");
    EXPECT_TRUE(seen["authorization"].is_null()) << seen;
}

TEST_F(ClientServiceTest, KeyInfoSendsTheKeyAsABearer)
{
    // A null limit is expected to decode as nullopt, and usage as a Decimal.
    start("GET /api/v1/key", R"({"data":{"label":"sk-or-v1-0e6...","limit":null,"usage":1.25,"is_free_tier":true}})");
    auto key = client().keyInfo("sk-or-v1-0e6f-test");
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_EQ(key->data.label, "sk-or-v1-0e6...");
    EXPECT_EQ(key->data.limit, std::nullopt);
    EXPECT_EQ(key->data.usage, Decimal::parse("1.25"));
    EXPECT_EQ(key->data.is_free_tier, true);

    json seen = onlyRequest();
    EXPECT_EQ(seen["method"], "GET");
    EXPECT_EQ(seen["path"], "/api/v1/key");
    EXPECT_EQ(seen["query"], "");
    // The key is sent as a bearer token.
    EXPECT_EQ(seen["authorization"], "Bearer sk-or-v1-0e6f-test");
    EXPECT_EQ(seen["bodyLength"], 0) << seen;
}

// A base address the transport will not use fails the same way on every attempt: the call ends
// with `network` after the one refused attempt, without a wait and without reaching the service.
TEST_F(ClientServiceTest, ABaseTheTransportRefusesIsNotRetried)
{
    start("GET /api/v1/models", R"({"data":[]})");
    // A non-default port, plain http and a base with a path are each refused by the transport
    // before any connection is made.
    for (const char* base : {"https://openrouter.test:8443", "http://openrouter.test", "https://openrouter.test/v1"}) {
        SCOPED_TRACE(base);
        auto transport = std::make_shared<URLSessionOpenRouterTransport>(
            base, URLSessionOpenRouterTransport::TestRoute{m_service->caFile(), m_service->connectTo()});
        int waits = 0;
        OpenRouterClient refused{transport,
                                 {.maxAttempts = 3, .baseDelay = 1.0, .maxDelay = 20.0, .maxHonouredRetryAfter = 60.0}};
        // The sleeper counts instead of waiting, so any retry would show up as a wait.
        refused.sleeper = [&waits](double, const base::CancelToken&) {
            ++waits;
            return true;
        };
        int attempts = 0;
        // The observer runs once per attempt, so one call means no retry.
        auto answer = refused.send(OpenRouterRequest{.method = "GET", .path = "/api/v1/models", .timeout = 30.0},
                                   nullptr, [&attempts](const std::optional<OpenRouterResponse>&) { ++attempts; });
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), TranscriptionError::Code::network);
        EXPECT_EQ(attempts, 1);
        EXPECT_EQ(waits, 0);
        // The ready-made read fails the same way, again without a wait.
        EXPECT_FALSE(refused.models(true).has_value());
        EXPECT_EQ(waits, 0);
    }
    // No request reached the service for any of the three bases.
    EXPECT_TRUE(m_service->requests().empty()) << m_service->output();
}

} // namespace
} // namespace kestrova::openrouter
