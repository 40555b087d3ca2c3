// The seam between the client and the network: one blocking exchange, no retries, no judging
// of the status.
#pragma once

#include "Kestrova/transcription_core/openrouter/openrouter_request.h"
#include "Kestrova/transcription_core/core/transcription_error.h"
#include "kestrova_base/threads/cancel_token.h"

#include <expected>

namespace kestrova::openrouter {

using transcription::TranscriptionError;

class OpenRouterTransport {
public:
    virtual ~OpenRouterTransport() = default;
    // Blocks until the answer is read whole. Any thread, several at once. Cancelling `task`
    // ends the exchange with `cancelled`. A 401 or a 500 is a successful send.
    [[nodiscard]] virtual std::expected<OpenRouterResponse, TranscriptionError> send(const OpenRouterRequest& request,
                                                                       const base::CancelToken& task) const = 0;
    // True when every send fails with `network` before any connection is tried (a base address
    // the transport will not use): waiting cannot change that, so the client does not retry.
    virtual bool refusesBeforeConnecting() const { return false; }
};

} // namespace kestrova::openrouter
