/*
 * Builds each fixture's private install root with an executable tool script and a home, and makes
 * installers for that account.
 */
#include "tests/Kestrova/settings/cli/cli_installer_fixture.h"

#include <sys/stat.h>

namespace kestrova::app::test_support {

InstallerFixture::InstallerFixture()
{
    // Making the tool's folder also makes the install root above it.
    std::filesystem::create_directories(tool.parent_path());
    std::filesystem::create_directories(home);
    writeScript(tool, "echo tool\n");
}

CLIInstaller InstallerFixture::installer(const std::string& loginShell) const
{
    return CLIInstaller::forAccount(root, home, loginShell);
}

void writeScript(const std::filesystem::path& path, const std::string& body)
{
    // A #!/bin/sh line is put before body, and mode 0755 makes the script executable.
    kestrova::test::writeFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

} // namespace kestrova::app::test_support
