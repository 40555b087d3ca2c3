// A session bus of the test's own (a dbus-daemon with no activatable services, in the test's
// folder), so a missing server stays missing and parallel tests never share a bus name.
#pragma once

#include "tests/support/background_child.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kestrova::test {

// tests/support/private_bus.conf for a bus listening on `socket`; the scripts use the same file.
std::string privateBusConfig(const std::filesystem::path& socket);

class PrivateBus {
public:
    // Starts the daemon with its socket and configuration in `folder`; address() is empty when
    // it did not come up (output() says why). `moreConfig` goes inside its <busconfig>.
    explicit PrivateBus(const std::filesystem::path& folder, const std::string& moreConfig = {})
    {
        std::string config = privateBusConfig(folder / "bus");
        if (const auto end = config.rfind("</busconfig>"); end != std::string::npos)
            config.insert(end, moreConfig);
        writeFile(folder / "bus.conf", config);
        m_daemon = std::make_unique<BackgroundChild>(
            "/usr/bin/dbus-daemon", std::vector<std::string>{"--config-file=" + (folder / "bus.conf").string(),
                                                              "--nofork", "--nopidfile", "--print-address=1"});
        if (auto line = m_daemon->waitForLine("unix:"))
            m_address = "unix:" + *line;
    }

    const std::string& address() const { return m_address; }
    std::string output() const { return m_daemon->output(); }

private:
    std::unique_ptr<BackgroundChild> m_daemon;
    std::string m_address;
};

} // namespace kestrova::test
