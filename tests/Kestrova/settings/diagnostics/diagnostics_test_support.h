// A reporter over a test's own folders with a quiet logger, and the child programs the crash
// cases fork.
#pragma once

#include "Kestrova/settings/diagnostics/diagnostic_reporter.h"

#include "kestrova_base/log/logger.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>

namespace kestrova::app::test {

struct ReporterFixture {
    explicit ReporterFixture(const std::filesystem::path& home, std::string runTag = "0A1B2C3D");

    std::filesystem::path reports() const { return home / ".local/share/kestrova/Diagnostics"; }
    std::filesystem::path pending() const { return reports() / ".pending"; }

    std::filesystem::path home;
    std::shared_ptr<base::MemoryLogSink> sink = std::make_shared<base::MemoryLogSink>();
    base::LogRouter router;
    base::Logger logger;
    std::unique_ptr<DiagnosticReporter> reporter;
};

// The file name of this test program, as crash frames name it.
std::string ownModuleName();

// How a forked child ended: "signal N", "exit N".
std::string childEnding(int status);

// True when some frame of the record names `module`.
bool framesName(const nlohmann::json& record, const std::string& module);

} // namespace kestrova::app::test
