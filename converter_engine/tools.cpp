/*
 * Finds the three helper programs. ToolPlaces gathers the bundle root, taken from the real path of
 * the running executable, and the CONVERTER_TOOLS_DIR setting. A folder is accepted only when
 * ffmpeg, ffprobe and gifsicle in it are all executable. `locate` tries only the bundle; when that
 * fails, its error carries one diagnostic line per place, built by `folderProblems`. An external
 * HEVC toolchain can replace ffmpeg and ffprobe while gifsicle stays the bundled one.
 */
#include "converter_engine/tools.h"

#include "converter_engine/engine_texts.h"
#include "kestrova_base/processes/program_lookup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace kestrova::engine {

namespace {

const std::filesystem::path kHelpersSubfolder = "libexec/kestrova";

std::optional<Tools> toolsIn(const std::filesystem::path& folder)
{
    // The external identity starts empty; only ExternalSoftwareHEVCToolchain::tools fills it.
    Tools tools{folder / "ffmpeg", folder / "ffprobe", folder / "gifsicle", std::nullopt};
    // One program that fails the test rejects the whole folder.
    if (!base::isExecutableFile(tools.ffmpeg) || !base::isExecutableFile(tools.ffprobe)
        || !base::isExecutableFile(tools.gifsicle))
        return std::nullopt;
    return tools;
}

} // namespace

std::string ToolsError::description() const
{
    std::string text = std::string(kToolsNotFoundText) + "\n";
    // Entries are separated by line breaks, with none after the last; with no entries the text
    // ends with the line break after the heading.
    for (std::size_t i = 0; i < checked.size(); ++i) {
        if (i)
            text += "\n";
        text += "  \xE2\x80\xA2 " + checked[i];
    }
    return text;
}

std::filesystem::path Tools::runningBundleRoot()
{
    char resolved[PATH_MAX];
    // An empty path when the executable's real path cannot be resolved.
    if (!::realpath("/proc/self/exe", resolved))
        return {};
    std::filesystem::path folder = std::filesystem::path(resolved).parent_path();
    // /opt/k/libexec/kestrova/app gives /opt/k; /opt/k/bin/app gives /opt/k, and so does
    // /opt/k/other/app.
    if (folder.filename() == "kestrova" && folder.parent_path().filename() == "libexec")
        return folder.parent_path().parent_path();
    return folder.parent_path();
}

ToolPlaces ToolPlaces::current()
{
    ToolPlaces places;
    places.bundleRoot = Tools::runningBundleRoot();
    // An empty value counts as unset.
    if (const char* value = ::getenv("CONVERTER_TOOLS_DIR"); value && *value)
        places.toolsDirVariable = value;
    return places;
}

std::filesystem::path ToolPlaces::helpersFolder() const
{
    return bundleRoot / kHelpersSubfolder;
}

std::optional<Tools> Tools::bundled(const std::filesystem::path& bundleRoot)
{
    return toolsIn(bundleRoot / kHelpersSubfolder);
}

std::optional<Tools> Tools::bundledInMainBundle()
{
    return bundled(runningBundleRoot());
}

std::optional<Tools> Tools::fromEnvironment(const ToolPlaces& places)
{
    if (!places.toolsDirVariable)
        return std::nullopt;
    return toolsIn(*places.toolsDirVariable);
}

std::expected<Tools, ToolsError> Tools::locate(const ToolPlaces& places)
{
    // CONVERTER_TOOLS_DIR is not tried here; it only appears in the diagnostic lines.
    if (auto tools = bundled(places.bundleRoot))
        return *tools;
    return std::unexpected(ToolsError{diagnosticLines(places)});
}

std::vector<std::string> Tools::diagnosticLines(const ToolPlaces& places)
{
    std::vector<std::string> lines;
    if (!places.toolsDirVariable) {
        lines.push_back("CONVERTER_TOOLS_DIR: not set");
    } else {
        auto problems = folderProblems(*places.toolsDirVariable, "CONVERTER_TOOLS_DIR");
        // For example "CONVERTER_TOOLS_DIR (/srv/tools): OK" when all three programs are usable.
        lines.push_back(problems ? *problems : "CONVERTER_TOOLS_DIR (" + *places.toolsDirVariable + "): OK");
    }
    auto problems = folderProblems(places.helpersFolder(), "bundled Helpers");
    lines.push_back(problems ? *problems : "bundled Helpers: OK");
    return lines;
}

std::optional<std::string> Tools::folderProblems(const std::filesystem::path& folder, std::string_view label)
{
    std::string problems;
    for (auto name : kProgramNames) {
        auto path = folder / name;
        struct stat info {};
        const char* problem = nullptr;
        // A failing stat reports "missing" whatever the errno; a file that exists but fails the
        // executable test reports "not executable".
        if (::stat(path.c_str(), &info) != 0)
            problem = " missing";
        else if (!base::isExecutableFile(path))
            problem = " not executable";
        if (!problem)
            continue;
        if (!problems.empty())
            problems += ", ";
        // Problems are joined by ", ", e.g. "ffmpeg missing, gifsicle not executable".
        problems += std::string(name) + problem;
    }
    if (problems.empty())
        return std::nullopt;
    return std::string(label) + " (" + folder.string() + "): " + problems;
}

Tools ExternalSoftwareHEVCToolchain::tools(const Tools& base) const
{
    // The toolchain's resolved ffmpeg and ffprobe replace the base ones, gifsicle comes from
    // `base`, and a copy of this toolchain is recorded as the identity.
    return Tools{ffmpeg.resolvedPath, ffprobe.resolvedPath, base.gifsicle, *this};
}

} // namespace kestrova::engine
