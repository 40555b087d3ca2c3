/*
 * Writes /bin/sh wrapper scripts that hand control to the compiled fake tool in one of its modes.
 * fakeToolCommand builds the single exec line from the mode name and the quoted options.
 * installFakeTool writes that line through writeScript, which adds the shebang and makes the file
 * executable.
 */
#include "tests/support/fake_tool.h"

#include "tests/support/temp_dir.h"

#include <string>

namespace kestrova::test {

namespace {

std::string_view modeName(FakeToolMode mode)
{
    switch (mode) {
    case FakeToolMode::progress:
        return "progress";
    case FakeToolMode::flood:
        return "flood";
    case FakeToolMode::ignoreTerm:
        return "ignore-term";
    case FakeToolMode::hang:
        return "hang";
    }
    // A value outside the four enumerators gets a mode name the fake tool does not know, so it
    // reports an unknown mode and exits with 2.
    return "unknown";
}

// 'text' for sh, whatever the text holds.
std::string shellQuoted(std::string_view text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

std::filesystem::path fakeToolProgram()
{
    return KESTROVA_TEST_FAKE_TOOL;
}

std::string fakeToolCommand(FakeToolMode mode, const std::vector<std::string>& options)
{
    // exec: the fake tool itself is the child the engine started, signals and all.
    std::string line = "exec " + shellQuoted(fakeToolProgram().string()) + " " + std::string(modeName(mode));
    for (const std::string& option : options)
        line += " " + shellQuoted(option);
    // The "--" ends the options the fake tool parses, and "$@" puts the script's own arguments
    // after it, where the tool ignores them.
    return line + " -- \"$@\"";
}

std::filesystem::path installFakeTool(const std::filesystem::path& path, FakeToolMode mode,
                                      const std::vector<std::string>& options)
{
    return writeScript(path, fakeToolCommand(mode, options));
}

std::filesystem::path writeScript(const std::filesystem::path& path, std::string_view body)
{
    writeFile(path, "#!/bin/sh\n" + std::string(body) + "\n");
    // This replaces the file's permission bits: the owner can read, write and run it, the group
    // can read and run it, and others get nothing.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
    return path;
}

} // namespace kestrova::test
