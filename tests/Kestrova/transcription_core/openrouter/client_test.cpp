// The client's retry loop and status mapping, through a scripted transport.
#include "Kestrova/transcription_core/openrouter/openrouter_client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <future>
#include <mutex>

namespace kestrova::openrouter {
namespace {

using Code = TranscriptionError::Code;
using Outcome = std::expected<OpenRouterResponse, TranscriptionError>;

// Answers from a script, one per send, and counts the sends.
class ClientScriptedTransport final : public OpenRouterTransport {
public:
    // The script is copied into a deque so that send can pop from the front.
    explicit ClientScriptedTransport(std::vector<Outcome> script) : m_script(script.begin(), script.end()) {}

    // Every send is counted and recorded, even after the script is used up. From then on each send
    // gets a 599.
    Outcome send(const OpenRouterRequest& request, const base::CancelToken&) const override
    {
        std::lock_guard lock(m_mutex);
        ++m_sends;
        m_requests.push_back(request);
        if (m_script.empty())
            return OpenRouterResponse{599, "script ran out"};
        auto next = m_script.front();
        m_script.pop_front();
        return next;
    }
    int sends() const
    {
        std::lock_guard lock(m_mutex);
        return m_sends;
    }
    std::vector<OpenRouterRequest> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::deque<Outcome> m_script;
    mutable int m_sends = 0;
    mutable std::vector<OpenRouterRequest> m_requests;
};

// Builds a response from a status, a body and an optional Retry-After in seconds; the fourth
// member is left empty.
OpenRouterResponse answer(int status, std::string body = {}, std::optional<double> retryAfter = std::nullopt)
{
    return OpenRouterResponse{status, std::move(body), retryAfter, std::nullopt};
}

// A transport-level failure, with no response at all.
Outcome failure(Code value)
{
    return std::unexpected(TranscriptionError(value));
}

// Records the waits instead of waiting; the jitter is a quarter of the delay, so a wait
// shows both its base and its spread.
struct Harness {
    std::shared_ptr<ClientScriptedTransport> transport;
    // Each requested wait, in seconds.
    std::vector<double> waits;
    // Each attempt's status, or nullopt when the transport failed without a response.
    std::vector<std::optional<int>> attempts;

    explicit Harness(std::vector<Outcome> script) : transport(std::make_shared<ClientScriptedTransport>(std::move(script)))
    {
    }

    OpenRouterClient client(OpenRouterConfig::RetryPolicy policy = {})
    {
        // The sleeper records the wait and returns true, so the loop carries on at once. Jitter is
        // a quarter of the delay, so a 1-second back-off shows as 1.25.
        return OpenRouterClient{transport, policy,
                                [this](double seconds, const base::CancelToken&) {
                                    waits.push_back(seconds);
                                    return true;
                                },
                                [](double delay) { return delay / 4; }};
    }

    std::expected<std::string, TranscriptionError> send(OpenRouterConfig::RetryPolicy policy = {})
    {
        // A POST with no run control. The observer records each attempt as it happens.
        return client(policy).send(OpenRouterRequest{.method = "POST", .path = "/api/v1/chat/completions"}, nullptr,
                                   [this](const std::optional<OpenRouterResponse>& response) {
                                       attempts.push_back(response ? std::optional(response->statusCode)
                                                                   : std::nullopt);
                                   });
    }
};

const std::string kPrivacyBody = R"({"error":{"code":"data_policy","message":"refused"}})";
const std::string kProviderBody = R"({"error":{"message":"upstream failed","metadata":{"provider_name":"Azure"}}})";

TEST(OpenRouterClient, WaitsAsTheServiceAndTheBackOffSay)
{
    struct Row {
        const char* name;
        std::vector<Outcome> script;
        std::vector<double> waits;
        std::expected<std::string, TranscriptionError> result;
    };
    // From the defaults the rows imply three attempts and a one-second base that doubles. In the
    // first row, Retry-After 5 gives one wait of 5; the next 429 backs off as the second wait, 2
    // plus jitter 0.5; the third attempt gives up. Retry-After 300 is cut to 60, a zero
    // Retry-After waits 0 with no jitter, and on a 5xx Retry-After is ignored.
    const Row rows[] = {
        {"Retry-After honoured once, then back-off, then given up",
         {answer(429, "", 5), answer(429, "", 5), answer(429, "", 5)},
         {5.0, 2.0 + 0.5},
         std::unexpected(Code::rateLimited)},
        {"Retry-After capped", {answer(429, "", 300), answer(200, "ok")}, {60.0}, "ok"},
        {"Retry-After of zero", {answer(429, "", 0), answer(200, "ok")}, {0.0}, "ok"},
        {"429 without Retry-After backs off with jitter",
         {answer(429), answer(429), answer(429)},
         {1.0 + 0.25, 2.0 + 0.5},
         std::unexpected(Code::rateLimited)},
        {"Retry-After on a 5xx is ignored", {answer(503, "", 5), answer(200, "ok")}, {1.0 + 0.25}, "ok"},
        {"5xx given up", {answer(500), answer(502), answer(504)}, {1.25, 2.5}, std::unexpected(Code::providerUnavailable)},
        {"time-out, then an answer", {failure(Code::network), answer(200, "second")}, {1.25}, "second"},
        {"time-outs given up",
         {failure(Code::network), failure(Code::network), failure(Code::network)},
         {1.25, 2.5},
         std::unexpected(Code::network)},
        {"an unusable answer is not retried", {failure(Code::badResponse)}, {}, std::unexpected(Code::badResponse)},
        {"a 503 refusing on data policy is retried, then named",
         {answer(503, kPrivacyBody), answer(503, kPrivacyBody), answer(503, kPrivacyBody)},
         {1.25, 2.5},
         std::unexpected(Code::privacyRoutingRefused)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Harness harness(row.script);
        EXPECT_EQ(harness.send(), row.result);
        EXPECT_EQ(harness.waits, row.waits);
        // There is one send more than there are waits, since each wait falls between two sends.
        EXPECT_EQ(harness.transport->sends(), static_cast<int>(row.waits.size()) + 1);
        EXPECT_EQ(harness.attempts.size(), row.waits.size() + 1);
    }
}

TEST(OpenRouterClient, MaxDelayCapsTheBackOff)
{
    Harness harness({answer(500), answer(500), answer(500), answer(500), answer(200, "ok")});
    OpenRouterConfig::RetryPolicy policy{.maxAttempts = 5, .baseDelay = 1.0, .maxDelay = 3.0};
    EXPECT_EQ(harness.send(policy), "ok");
    // The delays 1, 2, 4 and 8 are capped at 3 before jitter is added, which gives 1.25, 2.5, 3.75
    // and 3.75.
    EXPECT_EQ(harness.waits, (std::vector<double>{1.25, 2.5, 3.75, 3.75}));
}

TEST(OpenRouterClient, MapsStatusesWithoutRetryingWhatCannotImprove)
{
    struct Row {
        int status;
        std::string body;
        Code error;
        int sends;
    };
    // 401 and 403 are unauthorized even with a provider body, and 402 is insufficientCredit even
    // with the privacy body. A 404 is modelUnavailable unless the body names a provider, in which
    // case it is providerUnavailable. A 400 is badResponse unless the body refuses on data policy.
    // The other statuses outside 2xx shown here are badResponse, and only 599 and 503 are retried
    // to three sends.
    const Row rows[] = {
        {401, "", Code::unauthorized, 1},
        {403, kProviderBody, Code::unauthorized, 1},
        {402, kPrivacyBody, Code::insufficientCredit, 1},
        {404, "<html>Not Found</html>", Code::modelUnavailable, 1},
        {404, kProviderBody, Code::providerUnavailable, 1},
        {400, "", Code::badResponse, 1},
        {400, kPrivacyBody, Code::privacyRoutingRefused, 1},
        {302, "moved", Code::badResponse, 1},
        {199, "", Code::badResponse, 1},
        {600, "", Code::badResponse, 1},
        {599, "", Code::providerUnavailable, 3},
        {503, kProviderBody, Code::providerUnavailable, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        // Three identical answers are scripted so that a retried status meets the same answer on
        // each attempt; sends() then shows how many were used.
        Harness harness({answer(row.status, row.body), answer(row.status, row.body), answer(row.status, row.body)});
        EXPECT_EQ(harness.send(), std::unexpected(TranscriptionError(row.error)));
        EXPECT_EQ(harness.transport->sends(), row.sends);
    }
}

TEST(OpenRouterClient, ObserverSeesEveryAttemptBeforeItIsJudged)
{
    Harness harness({failure(Code::network), answer(503), answer(201, "made")});
    EXPECT_EQ(harness.send(), "made");
    // The observer sees the transport failure and the 503 as well; 201 counts as an answer.
    EXPECT_EQ(harness.attempts, (std::vector<std::optional<int>>{std::nullopt, 503, 201}));
}

TEST(OpenRouterClient, OneAttemptNeverWaits)
{
    Harness harness({answer(429, "", 1), answer(200)});
    // With one attempt, a 429 carrying Retry-After ends the call at once, and the 200 is never
    // reached.
    EXPECT_EQ(harness.send({.maxAttempts = 1}), std::unexpected(TranscriptionError(Code::rateLimited)));
    EXPECT_TRUE(harness.waits.empty());
    EXPECT_EQ(harness.transport->sends(), 1);
}

TEST(OpenRouterClient, CancelledBeforehandSendsNothing)
{
    Harness harness({answer(200, "ok")});
    auto client = harness.client();
    TranscriptionControl control;
    control.cancel();
    bool observed = false;
    auto observer = [&](const std::optional<OpenRouterResponse>&) { observed = true; };
    // The run's control and the task token are each checked before the first send.
    EXPECT_EQ(client.send(OpenRouterRequest{}, &control, observer), std::unexpected(TranscriptionError(Code::cancelled)));

    base::CancelToken task;
    task.cancel();
    EXPECT_EQ(client.send(OpenRouterRequest{}, nullptr, observer, task),
              std::unexpected(TranscriptionError(Code::cancelled)));
    EXPECT_EQ(harness.transport->sends(), 0);
    // No attempt was made, so the observer never ran.
    EXPECT_FALSE(observed);
}

TEST(OpenRouterClient, ACancelledWaitEndsTheCall)
{
    Harness harness({answer(503), answer(200, "ok")});
    auto client = harness.client();
    // A sleeper that returns false means the wait was cancelled.
    client.sleeper = [](double, const base::CancelToken&) { return false; };
    EXPECT_EQ(client.send(OpenRouterRequest{}), std::unexpected(TranscriptionError(Code::cancelled)));
    // The call ends after the single send, and the 200 is never reached.
    EXPECT_EQ(harness.transport->sends(), 1);
}

// The real sleeper, asked for a wait far longer than the test, is woken by the run's control.
TEST(OpenRouterClient, CancelDuringTheBackOffWakesTheWait)
{
    auto transport = std::make_shared<ClientScriptedTransport>(std::vector<Outcome>{answer(503), answer(200, "ok")});
    // The delay is so long that the test can only finish if the cancel wakes the wait. Jitter is
    // zero.
    OpenRouterClient client{transport, {.maxAttempts = 3, .baseDelay = 100000.0, .maxDelay = 100000.0},
                            OpenRouterClient::defaultSleeper, [](double) { return 0.0; }};
    TranscriptionControl control;
    base::CancelToken task;
    // Binding ties the task token to the control, so the sleeper waiting on the token sees the
    // control's cancel.
    control.bind(task);
    // Set by the observer after the first attempt, so the cancel lands during the back-off rather
    // than before the send.
    std::promise<void> firstAttempt;
    auto sending = std::async(std::launch::async, [&] {
        return client.send(OpenRouterRequest{}, &control,
                           [&](const std::optional<OpenRouterResponse>&) { firstAttempt.set_value(); }, task);
    });
    firstAttempt.get_future().wait();
    control.cancel();
    // The 30-second bound turns a wait that is never woken into a failure.
    ASSERT_EQ(sending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(sending.get(), std::unexpected(TranscriptionError(Code::cancelled)));
    EXPECT_EQ(transport->sends(), 1);
}

TEST(OpenRouterClient, DefaultSleeperReturnsAtOnceForNothingToWait)
{
    base::CancelToken task;
    // Zero, negative and NaN waits each return true at once.
    for (double seconds : {0.0, -5.0, std::nan("")})
        EXPECT_TRUE(OpenRouterClient::defaultSleeper(seconds, task)) << seconds;
    task.cancel();
    // A cancelled token makes even a very long wait return false.
    EXPECT_FALSE(OpenRouterClient::defaultSleeper(100000.0, task));
}

TEST(OpenRouterClient, DefaultJitterSpreadsOverTheWholeDelay)
{
    EXPECT_EQ(OpenRouterClient::defaultJitter(0.0), 0.0);
    double lowest = 2.0;
    double highest = 0.0;
    for (int i = 0; i < 2000; ++i) {
        double value = OpenRouterClient::defaultJitter(2.0);
        ASSERT_GE(value, 0.0);
        // Every draw falls within zero and the whole delay.
        ASSERT_LE(value, 2.0);
        lowest = std::min(lowest, value);
        highest = std::max(highest, value);
    }
    // 2000 uniform draws leave neither end's tenth empty, short of a broken generator.
    EXPECT_LT(lowest, 0.2);
    EXPECT_GT(highest, 1.8);
}

// Valid bodies, each decoding as its read's record.
const std::string kModelList = R"({"data":[{"id":"microsoft/mai-transcribe-2","pricing":{"audio":"0.0001"}}]})";
const std::string kEndpoints = R"({"data":{"id":"microsoft/mai-transcribe-2","endpoints":[{"provider_name":"Azure"}]}})";
const std::string kKey = R"({"data":{"label":"sk-or-v1-abc...","limit":10.5,"usage":0.25,"is_free_tier":false}})";

// Each read as one outcome: what it returned, reduced to success or the error it ended with.
using ReadResult = std::expected<void, TranscriptionError>;

// Keeps only success or the error, so reads with different records can share one table of rows.
template <typename Record>
ReadResult reduce(const std::expected<Record, TranscriptionError>& result)
{
    if (!result)
        return std::unexpected(result.error());
    return {};
}

struct ReadOperation {
    const char* name;
    std::string validBody;
    std::function<ReadResult(const OpenRouterClient&)> call;
    // The exact request that every send of the operation, retries included, must equal.
    OpenRouterRequest request;
};

std::vector<ReadOperation> readOperations()
{
    // Every read is a GET with a 30-second timeout. Only keyInfo carries the key, and only the
    // transcription models read adds a query.
    return {
        {"models", kModelList, [](const OpenRouterClient& c) { return reduce(c.models(false)); },
         OpenRouterRequest{.method = "GET", .path = "/api/v1/models", .timeout = 30.0}},
        {"transcription models", kModelList, [](const OpenRouterClient& c) { return reduce(c.models(true)); },
         OpenRouterRequest{.method = "GET",
                           .path = "/api/v1/models",
                           .query = {{"output_modalities", "transcription"}},
                           .timeout = 30.0}},
        {"modelEndpoints", kEndpoints,
         [](const OpenRouterClient& c) { return reduce(c.modelEndpoints("microsoft/mai-transcribe-2")); },
         OpenRouterRequest{.method = "GET", .path = "/api/v1/models/microsoft/mai-transcribe-2/endpoints",
                           .timeout = 30.0}},
        {"keyInfo", kKey, [](const OpenRouterClient& c) { return reduce(c.keyInfo("sk-or-v1-secret")); },
         OpenRouterRequest{.method = "GET", .path = "/api/v1/key", .apiKey = "sk-or-v1-secret", .timeout = 30.0}},
    };
}

// Every read goes through the retry loop and its status mapping, and only a body that decodes
// as its record counts as an answer; the request is a bare GET with no body or content type.
TEST(OpenRouterClientReads, SendOneGetAndMapEveryOutcome)
{
    struct Row {
        const char* name;
        std::vector<Outcome> script; // a body "<valid>" stands for the operation's own answer
        ReadResult result;
        int sends;
    };
    // An empty 204 fails to decode and is badResponse. A 401 is unauthorized even with a body that
    // would decode.
    const Row rows[] = {
        {"its answer", {answer(200, "<valid>")}, {}, 1},
        {"a time-out, then its answer", {failure(Code::network), answer(200, "<valid>")}, {}, 2},
        {"a 503, then its answer", {answer(503), answer(200, "<valid>")}, {}, 2},
        {"not JSON", {answer(200, "<html>ok</html>")}, std::unexpected(Code::badResponse), 1},
        {"JSON of another shape", {answer(200, R"({"data":"nothing"})")}, std::unexpected(Code::badResponse), 1},
        {"an empty 204", {answer(204)}, std::unexpected(Code::badResponse), 1},
        {"a bad key", {answer(401, "<valid>")}, std::unexpected(Code::unauthorized), 1},
        {"no credit", {answer(402)}, std::unexpected(Code::insufficientCredit), 1},
        {"not found", {answer(404, "Not Found")}, std::unexpected(Code::modelUnavailable), 1},
        {"a provider's failure", {answer(404, kProviderBody)}, std::unexpected(Code::providerUnavailable), 1},
        {"rate limited throughout",
         {answer(429), answer(429), answer(429)},
         std::unexpected(Code::rateLimited),
         3},
        {"5xx throughout",
         {answer(500), answer(502), answer(504)},
         std::unexpected(Code::providerUnavailable),
         3},
        {"refused on data policy", {answer(400, kPrivacyBody)}, std::unexpected(Code::privacyRoutingRefused), 1},
    };
    for (const auto& operation : readOperations()) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(operation.name) + ": " + row.name);
            std::vector<Outcome> script = row.script;
            // Replaces the "<valid>" placeholder with this operation's own valid body.
            for (auto& step : script) {
                if (step && step->body == "<valid>")
                    step->body = operation.validBody;
            }
            Harness harness(script);
            EXPECT_EQ(operation.call(harness.client()), row.result);
            EXPECT_EQ(harness.transport->sends(), row.sends);
            for (const auto& sent : harness.transport->requests())
                EXPECT_EQ(sent, operation.request);
        }
    }
}

TEST(OpenRouterClientReads, ReturnTheDecodedAnswers)
{
    Harness harness({answer(200, kModelList), answer(200, kEndpoints), answer(200, kKey)});
    auto client = harness.client();

    auto models = client.models(true);
    ASSERT_TRUE(models.has_value());
    ASSERT_EQ(models->data.size(), 1u);
    EXPECT_EQ(models->data[0].id, "microsoft/mai-transcribe-2");
    ASSERT_TRUE(models->data[0].pricing.has_value());
    EXPECT_EQ(models->data[0].pricing->values, (std::map<std::string, std::string>{{"audio", "0.0001"}}));

    auto endpoints = client.modelEndpoints("microsoft/mai-transcribe-2");
    ASSERT_TRUE(endpoints.has_value());
    EXPECT_EQ(endpoints->data.id, "microsoft/mai-transcribe-2");
    ASSERT_TRUE(endpoints->data.endpoints.has_value());
    ASSERT_EQ(endpoints->data.endpoints->size(), 1u);
    EXPECT_EQ(endpoints->data.endpoints->front().provider_name, "Azure");

    auto key = client.keyInfo("sk-or-v1-secret");
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->data.label, "sk-or-v1-abc...");
    EXPECT_EQ(key->data.limit, Decimal::parse("10.5"));
    EXPECT_EQ(key->data.usage, Decimal::parse("0.25"));
    EXPECT_EQ(key->data.is_free_tier, false);
}

// An identifier that could leave its place in the path never reaches the service.
TEST(OpenRouterClientReads, EndpointsOfAnUnsafeIdentifierSendNothing)
{
    // Three segments, an empty id, no slash, dot segments, an empty segment, a query, a fragment,
    // a space and percent-encoding are each rejected before any send.
    for (const char* id : {"a/b/c", "", "noslash", "../key", "a/..", "a//b", "a/b?x=1", "a/b#f", "a/b c", "a/%2e%2e"}) {
        SCOPED_TRACE(id);
        Harness harness({answer(200, kEndpoints)});
        EXPECT_EQ(harness.client().modelEndpoints(id), std::unexpected(TranscriptionError(Code::modelUnavailable)));
        EXPECT_EQ(harness.transport->sends(), 0);
    }
}

TEST(OpenRouterClientReads, ACancelledTaskSendsNothing)
{
    base::CancelToken task;
    task.cancel();
    Harness harness({answer(200, kModelList), answer(200, kEndpoints), answer(200, kKey)});
    auto client = harness.client();
    // Each read checks the task before it sends anything.
    const auto cancelled = std::unexpected(TranscriptionError(Code::cancelled));
    EXPECT_EQ(client.models(false, task), cancelled);
    EXPECT_EQ(client.modelEndpoints("a/b", task), cancelled);
    EXPECT_EQ(client.keyInfo("sk-or-v1-secret", task), cancelled);
    EXPECT_EQ(harness.transport->sends(), 0);
}

TEST(OpenRouterConfig, AcceptsOnlyAuthorAndSlugIdentifiers)
{
    struct Row {
        const char* id;
        bool valid;
    };
    // The rows accept exactly two non-empty segments of letters in either case, digits, '-', '_'
    // and '.'. They reject "." and ".." as whole segments, and any space, colon, '?', '%' or
    // non-ASCII letter.
    constexpr Row rows[] = {
        {"microsoft/mai-transcribe-2", true},
        {"openai/gpt-4o_mini.1", true},
        {"A/b", true},
        {"a/b/c", false},
        {"/a", false},
        {"a/", false},
        {"a//b", false},
        {"noslash", false},
        {"", false},
        {"../b", false},
        {"a/..", false},
        {"./b", false},
        {"a/b c", false},
        {"a/b:c", false},
        {"a/b?c", false},
        {"a/b%2F", false},
        {"a/é", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(OpenRouterConfig::isValidModelID(row.id), row.valid) << row.id;
}

} // namespace
} // namespace kestrova::openrouter
