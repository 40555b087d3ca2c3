// The HTTPS transport over libcurl: https only, verification always on, no redirect followed,
// no cookies, an answer read under a size cap, cancellable at any moment.
#pragma once

#include "Kestrova/transcription_core/openrouter/openrouter_transport.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::openrouter {

// A value, copied freely; holds no mutable state, so `send` may run on several threads at once.
class URLSessionOpenRouterTransport final : public OpenRouterTransport {
public:
    static constexpr std::int64_t kMaximumResponseBytes = 8388608;

    // Where a test's local service is: the only CA that is trusted, and the address that the
    // base URL's host and port are connected to ("127.0.0.1:PORT"). Nothing outside the
    // program's own code can set it: no environment variable, no preference.
    struct TestRoute {
        std::filesystem::path caFile;
        std::string connectTo;
    };

    // The service the product talks to (OpenRouterConfig::baseURL), with the system's
    // trusted CAs. No other base address can be given outside tests, so the user's key only
    // ever goes there.
    URLSessionOpenRouterTransport();
    // Tests only. The base URL is checked on every send, never here.
    URLSessionOpenRouterTransport(std::string baseURL, TestRoute route);

    [[nodiscard]] std::expected<OpenRouterResponse, TranscriptionError> send(const OpenRouterRequest& request,
                                                               const base::CancelToken& task) const override;
    bool refusesBeforeConnecting() const override { return !isAllowedURL(m_baseURL); }

    // Scheme "https", a host, no user or password, port absent or 443, path empty or "/", no
    // query or fragment.
    static bool isAllowedURL(std::string_view url);

    const std::string& baseURL() const { return m_baseURL; }

private:
    std::string m_baseURL;
    std::optional<TestRoute> m_route;
    std::int64_t m_maximumResponseBytes = kMaximumResponseBytes;
};

} // namespace kestrova::openrouter
