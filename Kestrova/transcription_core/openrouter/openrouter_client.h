// The one door to the transcription service: a request sent through a transport with bounded
// retries, every answer outside 2xx turned into a transcription error.
#pragma once

#include "Kestrova/transcription_core/openrouter/openrouter_config.h"
#include "Kestrova/transcription_core/openrouter/openrouter_transport.h"
#include "Kestrova/transcription_core/openrouter/or_model_responses.h"
#include "Kestrova/transcription_core/core/transcription_control.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrova::openrouter {

using transcription::TranscriptionControl;

// A value: copy it to any thread. Holds no state between calls.
struct OpenRouterClient {
    // Waits `seconds` unless `task` is cancelled first; false when the wait was cancelled.
    using Sleeper = std::function<bool(double seconds, const base::CancelToken& task)>;
    // Extra seconds spread over a back-off delay.
    using Jitter = std::function<double(double delay)>;
    // Sees every attempt before its status is judged: the answer, or nothing when none came.
    using AttemptObserver = std::function<void(const std::optional<OpenRouterResponse>& response)>;

    std::shared_ptr<const OpenRouterTransport> transport;
    OpenRouterConfig::RetryPolicy retry;
    Sleeper sleeper = defaultSleeper;
    Jitter jitter = defaultJitter;

    // The body of the first 2xx answer. Blocks through every attempt and wait. Before each
    // attempt, a cancelled `task` or `control` ends the call with `cancelled` and no attempt.
    [[nodiscard]] std::expected<std::string, TranscriptionError> send(const OpenRouterRequest& request,
                                                        const TranscriptionControl* control = nullptr,
                                                        const AttemptObserver& onAttempt = {},
                                                        const base::CancelToken& task = {}) const;

    // Ready-made reads, each one GET through `send` with no control or observer, no body and a
    // 30 s time-out. A 2xx body that does not decode is `badResponse`.
    // The model list; only the models that produce transcriptions when `transcriptionOnly`.
    [[nodiscard]] std::expected<ORModelListResponse, TranscriptionError> models(bool transcriptionOnly,
                                                                  const base::CancelToken& task = {}) const;
    // One model's endpoints. An id that fails isValidModelID is `modelUnavailable` and sends
    // nothing, so outside text never shapes the request path.
    [[nodiscard]] std::expected<ORModelEndpointsResponse, TranscriptionError>
    modelEndpoints(std::string_view id, const base::CancelToken& task = {}) const;
    // What the service knows about `apiKey`: its label, limit and usage.
    [[nodiscard]] std::expected<ORKeyResponse, TranscriptionError> keyInfo(const std::string& apiKey,
                                                             const base::CancelToken& task = {}) const;

    // Sleeps max(0, seconds) (NaN sleeps 0), waking at once when `task` is cancelled.
    static bool defaultSleeper(double seconds, const base::CancelToken& task);
    // Uniform in [0, delay] for a finite delay >= 0, drawn from the kernel's generator.
    static double defaultJitter(double delay);
};

// The error an answer outside 2xx stands for, and whether its status alone allows a retry.
struct OpenRouterStatusVerdict {
    TranscriptionError error;
    bool retried = false;
};
OpenRouterStatusVerdict mapStatus(int statusCode, std::string_view body);

} // namespace kestrova::openrouter
