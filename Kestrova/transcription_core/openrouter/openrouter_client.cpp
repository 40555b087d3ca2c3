// The retry loop and the status mapping.
#include "Kestrova/transcription_core/openrouter/openrouter_client.h"

#include "Kestrova/transcription_core/core/transcription_error.h"
#include "kestrova_base/files/random_id.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <poll.h>
#include <thread>

namespace kestrova::openrouter {

namespace {

using Code = TranscriptionError::Code;
using transcription::classifyErrorBody;
using transcription::ErrorBodyVerdict;

bool isServerError(int status)
{
    // The range is inclusive: 500 and 599 count as server errors, while 600 does not.
    return status >= 500 && status <= 599;
}

double backOffDelay(const OpenRouterConfig::RetryPolicy& policy, const OpenRouterClient::Jitter& jitter,
                    int attempt)
{
    // The delay doubles per attempt from baseDelay and is clamped to maxDelay: with 1 s and 20 s,
    // attempts 1, 2 and 3 wait 1, 2 and 4 s, and attempt 6 would compute 32 s but waits 20 s.
    double capped = std::min(policy.maxDelay, policy.baseDelay * std::ldexp(1.0, attempt - 1));
    // Jitter is added on top of the capped value, so with defaultJitter the wait lies between
    // capped and twice capped.
    return capped + jitter(capped);
}

constexpr double kReadTimeout = 30.0;

OpenRouterRequest readRequest(std::string path)
{
    return OpenRouterRequest{.method = "GET", .path = std::move(path), .timeout = kReadTimeout};
}

template <typename Record, typename Decoder>
[[nodiscard]] std::expected<Record, TranscriptionError> sendAndDecode(const OpenRouterClient& client,
                                                        const OpenRouterRequest& request, Decoder decode,
                                                        const base::CancelToken& task)
{
    // There is no control and no observer here, so only `task` can cancel these reads.
    auto body = client.send(request, nullptr, {}, task);
    if (!body)
        return std::unexpected(body.error());
    // A 2xx answer whose body the decoder rejects still fails, as `badResponse`, without any
    // retry.
    std::optional<Record> record = decode(*body);
    if (!record)
        return std::unexpected(Code::badResponse);
    return std::move(*record);
}

} // namespace

std::expected<ORModelListResponse, TranscriptionError> OpenRouterClient::models(bool transcriptionOnly,
                                                                                const base::CancelToken& task) const
{
    auto request = readRequest("/api/v1/models");
    // Without this query parameter the request returns the whole model list.
    if (transcriptionOnly)
        request.query.push_back({"output_modalities", "transcription"});
    return sendAndDecode<ORModelListResponse>(*this, request, decodeModelList, task);
}

std::expected<ORModelEndpointsResponse, TranscriptionError>
OpenRouterClient::modelEndpoints(std::string_view id, const base::CancelToken& task) const
{
    // The id is checked before it is concatenated into the path, so a rejected id never reaches
    // the transport.
    if (!OpenRouterConfig::isValidModelID(id))
        return std::unexpected(Code::modelUnavailable);
    auto request = readRequest("/api/v1/models/" + std::string(id) + "/endpoints");
    return sendAndDecode<ORModelEndpointsResponse>(*this, request, decodeModelEndpoints, task);
}

std::expected<ORKeyResponse, TranscriptionError> OpenRouterClient::keyInfo(const std::string& apiKey,
                                                                           const base::CancelToken& task) const
{
    auto request = readRequest("/api/v1/key");
    // keyInfo is the only read that attaches a key.
    request.apiKey = apiKey;
    return sendAndDecode<ORKeyResponse>(*this, request, decodeKeyResponse, task);
}

OpenRouterStatusVerdict mapStatus(int statusCode, std::string_view body)
{
    // Status codes 401, 402, 403 and 429 are decided before the body is looked at. For other
    // statuses a classified body wins over 404, so a 404 whose body signals privacy routing
    // becomes privacyRoutingRefused; then 503 becomes a retried providerUnavailable and 418 a
    // badResponse.
    if (statusCode == 401 || statusCode == 403)
        return {Code::unauthorized, false};
    if (statusCode == 402)
        return {Code::insufficientCredit, false};
    if (statusCode == 429)
        return {Code::rateLimited, true};
    bool retried = isServerError(statusCode);
    if (auto verdict = classifyErrorBody(body)) {
        return {*verdict == ErrorBodyVerdict::privacyRouting ? Code::privacyRoutingRefused : Code::providerUnavailable,
                retried};
    }
    if (statusCode == 404)
        return {Code::modelUnavailable, false};
    if (retried)
        return {Code::providerUnavailable, true};
    return {Code::badResponse, false};
}

std::expected<std::string, TranscriptionError> OpenRouterClient::send(const OpenRouterRequest& request,
                                                                      const TranscriptionControl* control,
                                                                      const AttemptObserver& onAttempt,
                                                                      const base::CancelToken& task) const
{
    // This flag spans every attempt of this one call, so at most one wait follows the service's
    // Retry-After.
    bool retryAfterUsed = false;
    for (int attempt = 1;; ++attempt) {
        if (task.isCancelled() || (control != nullptr && control->isCancelled()))
            return std::unexpected(Code::cancelled);

        auto response = transport->send(request, task);
        // With maxAttempts 3, attempts 1 and 2 may retry, and attempt 3 returns whatever error it
        // meets.
        bool mayRetry = attempt < retry.maxAttempts;
        double wait = 0;
        // No answer at all means a transport error; only the `network` code is retried, and every
        // other code ends the call at once.
        if (!response) {
            if (onAttempt)
                onAttempt(std::nullopt);
            // A base address the transport refuses stays refused: no back-off, no second try.
            if (response.error() != Code::network || !mayRetry || transport->refusesBeforeConnecting())
                return std::unexpected(response.error());
            wait = backOffDelay(retry, jitter, attempt);
        } else {
            if (onAttempt)
                onAttempt(*response);
            // Any 2xx status returns the body, whatever the body contains.
            if (response->statusCode >= 200 && response->statusCode <= 299)
                return std::move(response->body);
            auto verdict = mapStatus(response->statusCode, response->body);
            if (!verdict.retried || !mayRetry)
                return std::unexpected(verdict.error);
            // The service's own Retry-After counts once per call; a second 429 backs off.
            if (response->statusCode == 429 && !retryAfterUsed && response->retryAfter) {
                // A Retry-After above the cap is clamped, so 120 s becomes 60 s with the default
                // policy; this wait gets no jitter.
                wait = std::min(retry.maxHonouredRetryAfter, *response->retryAfter);
                retryAfterUsed = true;
            } else {
                wait = backOffDelay(retry, jitter, attempt);
            }
        }
        // The sleeper returns false when `task` was cancelled during the wait, and the call then
        // ends without another attempt.
        if (!sleeper(wait, task))
            return std::unexpected(Code::cancelled);
    }
}

bool OpenRouterClient::defaultSleeper(double seconds, const base::CancelToken& task)
{
    // The negated test also catches NaN, zero and negative waits, which return at once and only
    // report the cancel state.
    if (!(seconds > 0))
        return !task.isCancelled();
    // Far beyond any wait the policy asks for; keeps the conversion in range.
    seconds = std::min(seconds, 1.0e6);
    auto deadline = std::chrono::steady_clock::now()
        + std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
    // A negative descriptor means the token has nothing to poll.
    int fd = task.pollFd();
    for (;;) {
        if (task.isCancelled())
            return false;
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds::zero())
            return true;
        if (fd < 0) {
            // No descriptor to wake on: look at the flag every 50 ms.
            std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(50)));
            continue;
        }
        // The remaining time is split into whole seconds and nanoseconds for the timespec: 1.25 s
        // gives {1, 250000000}.
        auto secondsLeft = std::chrono::duration_cast<std::chrono::seconds>(left);
        timespec timeout{static_cast<time_t>(secondsLeft.count()),
                         static_cast<long>(std::chrono::nanoseconds(left - secondsLeft).count())};
        // The ppoll result is ignored; the loop re-checks the flag and the deadline after any
        // wake, whether it came from the descriptor, a signal or the time-out.
        pollfd entry{fd, POLLIN, 0};
        ::ppoll(&entry, 1, &timeout, nullptr);
    }
}

double OpenRouterClient::defaultJitter(double delay)
{
    // 2^53 is the number of steps of the double's mantissa, so every r up to it converts exactly.
    constexpr std::uint64_t kTop = std::uint64_t(1) << 53;
    std::uint64_t r = 0;
    // Uniform over 0 ... 2^53, both ends included: 54 random bits, redrawn above the top.
    do {
        base::randomBytes(&r, sizeof r);
        // The mask keeps the low 54 bits, giving 0 to 2^54−1; values above 2^53, roughly half of
        // them, are redrawn.
        r &= (kTop << 1) - 1;
    } while (r > kTop);
    // r equal to kTop returns delay itself, which makes the upper end reachable.
    if (r == kTop)
        return delay;
    // For r below kTop, r·2^−53 lies in [0, 1).
    return static_cast<double>(r) * std::ldexp(1.0, -53) * delay;
}

} // namespace kestrova::openrouter
