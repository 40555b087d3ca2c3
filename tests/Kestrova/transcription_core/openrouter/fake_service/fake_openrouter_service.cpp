// Runs the Python stand-in as a child and reads its request log.
#include "tests/Kestrova/transcription_core/openrouter/fake_service/fake_openrouter_service.h"

#include "tests/support/wait_until.h"

#include <fstream>
#include <sstream>

namespace kestrova::test {

// Writes the scenario into the fixture's own temp folder, then starts the Python script with that
// folder as its state directory, which is where caFile(), otherCaFile() and logPath() point.
FakeOpenRouterService::FakeOpenRouterService(const nlohmann::json& scenario)
{
    auto scenarioFile = m_folder / "scenario.json";
    writeFile(scenarioFile, scenario.dump());
    m_server = std::make_unique<BackgroundChild>(
        "/usr/bin/python3",
        std::vector<std::string>{KESTROVA_FAKE_OPENROUTER_SCRIPT, "--state", m_folder.path().string(), "--scenario",
                                 scenarioFile.string()});
    // If the readiness line never comes, m_port stays 0 and ready() is false. Whatever text
    // waitForLine returns goes to std::stoi, which reads its leading digits and throws if there
    // are none.
    if (auto line = m_server->waitForLine("READY port="))
        m_port = std::stoi(*line);
}

// The child is ended (SIGTERM by its pid, then reaped) before its folder goes.
FakeOpenRouterService::~FakeOpenRouterService()
{
    m_server.reset();
}

std::string FakeOpenRouterService::output() const
{
    return m_server->output();
}

// Re-reads the whole log from the start on every call, so each result covers everything logged so
// far. A missing file gives an empty vector.
std::vector<nlohmann::json> FakeOpenRouterService::logEntries() const
{
    std::vector<nlohmann::json> entries;
    std::ifstream log(logPath());
    std::string line;
    while (std::getline(log, line)) {
        // Parsing without exceptions turns a line that is not complete JSON into a discarded
        // value, which is skipped instead of ending the read.
        auto entry = nlohmann::json::parse(line, nullptr, false);
        if (!entry.is_discarded())
            entries.push_back(std::move(entry));
    }
    return entries;
}

// Entries with an "event" key, such as "body-started", are server events, not requests, and are
// left out here.
std::vector<nlohmann::json> FakeOpenRouterService::requests() const
{
    std::vector<nlohmann::json> requests;
    for (auto& entry : logEntries()) {
        if (!entry.contains("event"))
            requests.push_back(std::move(entry));
    }
    return requests;
}

// Each poll re-reads the whole log. Request entries read as "" through value(), so an empty event
// name would match the first request.
bool FakeOpenRouterService::waitForEvent(std::string_view event, std::chrono::milliseconds timeout) const
{
    return waitUntil(
        [&] {
            for (const auto& entry : logEntries()) {
                if (entry.value("event", "") == event)
                    return true;
            }
            return false;
        },
        timeout);
}

} // namespace kestrova::test
