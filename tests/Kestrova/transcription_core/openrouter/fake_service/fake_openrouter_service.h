// A running local stand-in for the transcription service, for any test that sends requests:
// start it with a scenario, point a transport at baseURL() through caFile() and connectTo(),
// then read what it received. Destroying it ends the server.
#pragma once

#include "tests/support/background_child.h"
#include "tests/support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::test {

class FakeOpenRouterService {
public:
    // `scenario` is the JSON the server reads: {"routes": {"POST /api/v1/...": [reply, ...]}}
    // (see fake_openrouter_service.py for the reply fields). Waits for the readiness line;
    // ready() tells whether it came.
    explicit FakeOpenRouterService(const nlohmann::json& scenario);
    ~FakeOpenRouterService();
    FakeOpenRouterService(const FakeOpenRouterService&) = delete;
    FakeOpenRouterService& operator=(const FakeOpenRouterService&) = delete;

    bool ready() const { return m_port > 0; }
    // The server's output so far, for a failure message.
    std::string output() const;

    // The host the server's certificate names; connectTo() sends it to the local port.
    static constexpr std::string_view kHost = "openrouter.test";
    std::string baseURL() const { return "https://" + std::string(kHost); }
    std::string connectTo() const { return "127.0.0.1:" + std::to_string(m_port); }
    int port() const { return m_port; }
    // The CA that signed the server's certificate, and one that did not.
    std::filesystem::path caFile() const { return m_folder.path() / "ca.pem"; }
    std::filesystem::path otherCaFile() const { return m_folder.path() / "other-ca.pem"; }
    std::filesystem::path logPath() const { return m_folder.path() / "requests.jsonl"; }

    // Every request received so far, in order: method, path, query, rawTarget, headerNames,
    // headers ([name, value] pairs), authorization, bodyLength, body.
    std::vector<nlohmann::json> requests() const;
    // True once the server logged the event ("body-started": a trickled body began).
    bool waitForEvent(std::string_view event, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

private:
    std::vector<nlohmann::json> logEntries() const;

    TempDir m_folder;
    std::unique_ptr<BackgroundChild> m_server;
    int m_port = 0;
};

} // namespace kestrova::test
