// One GET of the update feed over HTTPS with libcurl: https only (redirects too),
// verification always on, no cookies, an idle time-out instead of a total one, a bounded body.
#pragma once

#include "Kestrova/shell/update_backend.h"

#include <chrono>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kestrova::app {

struct UpdateFeedRequest {
    std::string url;
    std::string userAgent; // left out when it holds CR, LF or NUL
    std::chrono::seconds connectTimeout{15};
    // The transfer fails after this long below one byte a second.
    std::chrono::seconds idleTimeout{30};
};

// Only tests set these: the CA to trust instead of the system's, and CURLOPT_CONNECT_TO
// entries ("host:port:127.0.0.1:port") that route a name to a local server.
struct UpdateFeedTestTransport {
    std::string caFile;
    std::vector<std::string> connectTo;
};

// Blocks the calling thread (never the GUI thread) until the body is in, the transfer fails
// or `stop` is requested (then: domain "curl", CURLE_ABORTED_BY_CALLBACK). A status other
// than 200 fails with domain "HTTP" and the status; a body over kMaxUpdateFeedBytes with
// UpdateFeed code 1.
[[nodiscard]] std::expected<std::string, UpdateError> fetchUpdateFeed(const UpdateFeedRequest& request,
                                                        const std::optional<UpdateFeedTestTransport>& transport,
                                                        std::stop_token stop);

} // namespace kestrova::app
