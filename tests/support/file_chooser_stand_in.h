// The desktop's file chooser portal as a stand-in on a session bus of the test's own
// (tests/support/wayland_host/fake_screen_cast_portal.py --chooser): the test says how it
// answers and reads what it was asked. Header-only; a binary that uses it defines
// KESTROVA_TEST_FAKE_DESKTOP_PORTAL as the script's path.
#pragma once

#include "tests/support/background_child.h"
#include "tests/support/private_bus.h"
#include "tests/support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::test {

class FileChooserStandIn {
public:
    enum class Start { byTest, byBus };

    // The bus comes up at once; the portal on it with start(), or with byBus when the bus is
    // first asked for it (as a desktop's bus starts its portal).
    explicit FileChooserStandIn(const std::filesystem::path& folder, Start how = Start::byTest)
        : m_folder(prepared(folder / "chooser", how)),
          m_bus(folder, how == Start::byBus ? "<servicedir>" + (m_folder / "services").string() + "</servicedir>"
                                            : std::string())
    {
    }

    // True once the portal owns its name on the bus; output() says why not.
    bool start()
    {
        if (m_bus.address().empty())
            return false;
        m_portal = std::make_unique<BackgroundChild>(
            "/usr/bin/python3", std::vector<std::string>{KESTROVA_TEST_FAKE_DESKTOP_PORTAL, "--chooser", m_folder.string()},
            base::ProcessRunner::Environment{{"DBUS_SESSION_BUS_ADDRESS", m_bus.address()}, {"PATH", "/usr/bin:/bin"}});
        return m_portal->waitForLine("ready").has_value();
    }

    const std::string& address() const { return m_bus.address(); }

    // How the next requests are answered (see the script).
    void answer(const nlohmann::json& answer) const { writeFile(m_folder / "answer.json", answer.dump()); }

    // Every request so far, oldest first.
    std::vector<nlohmann::json> requests() const
    {
        std::vector<nlohmann::json> lines;
        std::ifstream in(m_folder / "requests.log");
        for (std::string line; std::getline(in, line);)
            lines.push_back(nlohmann::json::parse(line));
        return lines;
    }

    std::string output() const { return m_bus.output() + (m_portal ? m_portal->output() : std::string()); }

private:
    static std::filesystem::path prepared(const std::filesystem::path& folder, Start how)
    {
        std::filesystem::create_directories(folder / "services");
        if (how == Start::byBus)
            writeFile(folder / "services" / "org.freedesktop.portal.Desktop.service",
                      "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=/usr/bin/python3 " +
                          std::string(KESTROVA_TEST_FAKE_DESKTOP_PORTAL) + " --chooser " + folder.string() + "\n");
        return folder;
    }

    std::filesystem::path m_folder;
    PrivateBus m_bus;
    std::unique_ptr<BackgroundChild> m_portal;
};

} // namespace kestrova::test
