// A PulseAudio server of the test's own: a null sink "speakers" at 48 kHz plus the modules the
// test asks for, on a socket under `root` with its own home and runtime folders. It stays off
// the session bus, where a second server would find its name taken and quit. Header-only.
#pragma once

#include "tests/support/background_child.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::test {

class PrivateSoundServer {
public:
    // A microphone made from the speakers' monitor; append " source_name=<id>" and properties.
    static constexpr const char* kRemappedMonitor = "module-remap-source master=speakers.monitor";

    explicit PrivateSoundServer(const std::filesystem::path& root, const std::vector<std::string>& modules = {})
        : m_server("unix:" + (root / "native").string())
    {
        std::filesystem::create_directories(root / "home");
        std::filesystem::create_directories(root / "run");
        base::ProcessRunner::Environment own{{"HOME", (root / "home").string()},
                                                 {"XDG_RUNTIME_DIR", (root / "run").string()},
                                                 {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                                                 {"PATH", "/usr/bin:/bin"}};
        m_environment = own;
        m_environment.emplace_back("PULSE_SERVER", m_server);
        std::vector<std::string> arguments{"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=true",
                                           "--log-target=stderr", "-L",
                                           "module-native-protocol-unix auth-anonymous=1 socket=" + (root / "native").string(),
                                           "-L", "module-null-sink sink_name=speakers rate=48000"};
        for (const auto& module : modules) {
            arguments.push_back("-L");
            arguments.push_back(module);
        }
        m_child = std::make_unique<BackgroundChild>("/usr/bin/pulseaudio", std::move(arguments), std::move(own));
    }

    // "unix:<socket>", as PULSE_SERVER and the capture layer take it.
    const std::string& server() const { return m_server; }
    // For clients of this server (pactl, players): the server's folders and PULSE_SERVER.
    const base::ProcessRunner::Environment& environment() const { return m_environment; }
    std::string output() const { return m_child->output(); }

private:
    std::string m_server;
    base::ProcessRunner::Environment m_environment;
    std::unique_ptr<BackgroundChild> m_child;
};

} // namespace kestrova::test
