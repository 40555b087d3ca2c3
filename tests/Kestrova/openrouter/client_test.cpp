// The client's retry loop and status mapping, through a scripted transport.
#include "Kestrova/openrouter/openrouter_client.h"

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
class ScriptedTransport final : public OpenRouterTransport {
public:
    // The outcomes are copied into a deque so that each send can take them from the front.
    explicit ScriptedTransport(std::vector<Outcome> script) : m_script(script.begin(), script.end()) {}

    // Locked because send runs on another thread in the asynchronous test. Every call is counted,
    // and once the script is empty it answers 599.
    Outcome send(const OpenRouterRequest&, const platform::CancelToken&) const override
    {
        std::lock_guard lock(m_mutex);
        ++m_sends;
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

private:
    // These members are mutable so the const send override can pop the script and count sends.
    mutable std::mutex m_mutex;
    mutable std::deque<Outcome> m_script;
    mutable int m_sends = 0;
};

OpenRouterResponse answer(int status, std::string body = {}, std::optional<double> retryAfter = std::nullopt)
{
    return OpenRouterResponse{status, std::move(body), retryAfter, std::nullopt};
}

Outcome failure(Code value)
{
    return std::unexpected(TranscriptionError(value));
}

// Records the waits instead of waiting; the jitter is a quarter of the delay, so a wait
// shows both its base and its spread.
struct Harness {
    std::shared_ptr<ScriptedTransport> transport;
    std::vector<double> waits;
    std::vector<std::optional<int>> attempts;

    explicit Harness(std::vector<Outcome> script) : transport(std::make_shared<ScriptedTransport>(std::move(script)))
    {
    }

    // The sleeper records each wait and reports it as not cancelled. The jitter is a quarter of
    // the delay, so a 1.0 back-off appears as 1.25.
    OpenRouterClient client(OpenRouterConfig::RetryPolicy policy = {})
    {
        return OpenRouterClient{transport, policy,
                                [this](double seconds, const platform::CancelToken&) {
                                    waits.push_back(seconds);
                                    return true;
                                },
                                [](double delay) { return delay / 4; }};
    }

    // The observer records each attempt's status, or nullopt when the transport itself failed.
    std::expected<std::string, TranscriptionError> send(OpenRouterConfig::RetryPolicy policy = {})
    {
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
    // With the default policy, the rows show three sends and back-offs of 1.0 and then 2.0 before
    // jitter. A Retry-After is used once and capped at 60 (300 becomes 60). The second 429 falls
    // back to 2.0 + 0.5, and a Retry-After on a 503 is ignored.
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
        // Every wait precedes one more send, and the final send is never followed by a wait, so
        // sends equal waits plus one.
        EXPECT_EQ(harness.transport->sends(), static_cast<int>(row.waits.size()) + 1);
        EXPECT_EQ(harness.attempts.size(), row.waits.size() + 1);
    }
}

TEST(OpenRouterClient, MaxDelayCapsTheBackOff)
{
    Harness harness({answer(500), answer(500), answer(500), answer(500), answer(200, "ok")});
    // Doubling from 1.0 gives 1, 2, 4 and 8; capped at 3 these become 1, 2, 3 and 3, and adding a
    // quarter each for jitter gives the expected waits.
    OpenRouterConfig::RetryPolicy policy{.maxAttempts = 5, .baseDelay = 1.0, .maxDelay = 3.0};
    EXPECT_EQ(harness.send(policy), "ok");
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
    // Status beats body for 401, 403 and 402. For 404 and 400, the body decides the error. Codes
    // outside 200 to 599, and redirects, map to badResponse. Only 599 and 503 are retried up to
    // three sends.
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
        // Three identical answers let a retried status use up every default attempt.
        Harness harness({answer(row.status, row.body), answer(row.status, row.body), answer(row.status, row.body)});
        EXPECT_EQ(harness.send(), std::unexpected(TranscriptionError(row.error)));
        EXPECT_EQ(harness.transport->sends(), row.sends);
    }
}

TEST(OpenRouterClient, ObserverSeesEveryAttemptBeforeItIsJudged)
{
    Harness harness({failure(Code::network), answer(503), answer(201, "made")});
    EXPECT_EQ(harness.send(), "made");
    // The observer sees the transport failure as nullopt, then each status, including the final
    // successful 201.
    EXPECT_EQ(harness.attempts, (std::vector<std::optional<int>>{std::nullopt, 503, 201}));
}

TEST(OpenRouterClient, OneAttemptNeverWaits)
{
    Harness harness({answer(429, "", 1), answer(200)});
    // With a single attempt, even a 429 carrying Retry-After fails at once without waiting.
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
    // Cancellation can come from the control passed second or from the token passed fourth; either
    // one, set beforehand, stops the call before any send or observer call.
    EXPECT_EQ(client.send(OpenRouterRequest{}, &control, observer), std::unexpected(TranscriptionError(Code::cancelled)));

    platform::CancelToken task;
    task.cancel();
    EXPECT_EQ(client.send(OpenRouterRequest{}, nullptr, observer, task),
              std::unexpected(TranscriptionError(Code::cancelled)));
    EXPECT_EQ(harness.transport->sends(), 0);
    EXPECT_FALSE(observed);
}

TEST(OpenRouterClient, ACancelledWaitEndsTheCall)
{
    Harness harness({answer(503), answer(200, "ok")});
    auto client = harness.client();
    // A sleeper returning false means its wait was cancelled, so the call ends as cancelled after
    // the single send.
    client.sleeper = [](double, const platform::CancelToken&) { return false; };
    EXPECT_EQ(client.send(OpenRouterRequest{}), std::unexpected(TranscriptionError(Code::cancelled)));
    EXPECT_EQ(harness.transport->sends(), 1);
}

// The real sleeper, asked for a wait far longer than the test, is woken by the run's control.
TEST(OpenRouterClient, CancelDuringTheBackOffWakesTheWait)
{
    auto transport = std::make_shared<ScriptedTransport>(std::vector<Outcome>{answer(503), answer(200, "ok")});
    // With delays of 100000 seconds and zero jitter, only cancellation can end the wait within the
    // 30-second limit below.
    OpenRouterClient client{transport, {.maxAttempts = 3, .baseDelay = 100000.0, .maxDelay = 100000.0},
                            OpenRouterClient::defaultSleeper, [](double) { return 0.0; }};
    TranscriptionControl control;
    platform::CancelToken task;
    // The test relies on control.cancel() reaching the token that the real sleeper waits on.
    control.bind(task);
    std::promise<void> firstAttempt;
    auto sending = std::async(std::launch::async, [&] {
        return client.send(OpenRouterRequest{}, &control,
                           [&](const std::optional<OpenRouterResponse>&) { firstAttempt.set_value(); }, task);
    });
    // Cancelling only after the first attempt has been observed makes the cancel land during the
    // back-off, not before the send.
    firstAttempt.get_future().wait();
    control.cancel();
    ASSERT_EQ(sending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(sending.get(), std::unexpected(TranscriptionError(Code::cancelled)));
    EXPECT_EQ(transport->sends(), 1);
}

TEST(OpenRouterClient, DefaultSleeperReturnsAtOnceForNothingToWait)
{
    platform::CancelToken task;
    // Zero, negative and NaN waits return true at once, without blocking.
    for (double seconds : {0.0, -5.0, std::nan("")})
        EXPECT_TRUE(OpenRouterClient::defaultSleeper(seconds, task)) << seconds;
    task.cancel();
    EXPECT_FALSE(OpenRouterClient::defaultSleeper(100000.0, task));
}

TEST(OpenRouterClient, DefaultJitterSpreadsOverTheWholeDelay)
{
    EXPECT_EQ(OpenRouterClient::defaultJitter(0.0), 0.0);
    double lowest = 2.0;
    double highest = 0.0;
    for (int i = 0; i < 2000; ++i) {
        // Every draw for a 2.0 delay must lie between 0 and the full delay.
        double value = OpenRouterClient::defaultJitter(2.0);
        ASSERT_GE(value, 0.0);
        ASSERT_LE(value, 2.0);
        lowest = std::min(lowest, value);
        highest = std::max(highest, value);
    }
    // 2000 uniform draws leave neither end's tenth empty, short of a broken generator.
    EXPECT_LT(lowest, 0.2);
    EXPECT_GT(highest, 1.8);
}

TEST(OpenRouterConfig, AcceptsOnlyAuthorAndSlugIdentifiers)
{
    struct Row {
        const char* id;
        bool valid;
    };
    // A valid identifier is exactly two non-empty segments around one slash, using letters,
    // digits, hyphen, underscore and dot. Segments of "." or "..", spaces, colons, question marks,
    // percent signs and non-ASCII letters are refused.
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
