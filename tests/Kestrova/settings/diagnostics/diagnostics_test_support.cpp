/*
 * ReporterFixture routes a named logger through a router into a capturing sink and builds a
 * DiagnosticReporter over a given home with version "9.8.7". The helpers read the test binary's
 * name, turn a wait status into text and look for a frame naming a module.
 */
#include "tests/Kestrova/settings/diagnostics/diagnostics_test_support.h"

#include <sys/wait.h>
#include <unistd.h>

namespace kestrova::app::test {

ReporterFixture::ReporterFixture(const std::filesystem::path& homeFolder, std::string runTag)
    : home(homeFolder), logger(std::string(base::kLogSubsystem), "diagnostics", &router)
{
    router.addSink(sink);
    DiagnosticReporter::Options options;
    options.folders.home = home;
    options.appVersion = "9.8.7";
    std::string tag = std::move(runTag);
    int next = 0;
    // The first tag names the run; the stored reports get distinct ones after it.
    options.makeTag = [tag, next]() mutable {
        if (next++ == 0)
            return tag;
        char text[16];
        std::snprintf(text, sizeof(text), "F%07X", next);
        return std::string(text);
    };
    options.log = &logger;
    reporter = std::make_unique<DiagnosticReporter>(std::move(options));
}

std::string ownModuleName()
{
    // The name of the running test binary, as it should appear in the modules of the recorded
    // frames.
    return std::filesystem::read_symlink("/proc/self/exe").filename().string();
}

std::string childEnding(int status)
{
    // A child killed by SIGSEGV gives "signal 11", and `_exit(3)` gives "exit 3".
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
}

bool framesName(const nlohmann::json& record, const std::string& module)
{
    // A missing or non-array "frames" yields false. A frame counts only if its module matches and
    // it carries an offset.
    if (!record.contains("frames") || !record["frames"].is_array())
        return false;
    for (const auto& frame : record["frames"])
        if (frame.value("module", "") == module && frame.contains("offset"))
            return true;
    return false;
}

} // namespace kestrova::app::test
