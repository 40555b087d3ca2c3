// A private home and a private install root holding the tool, for installer tests.
#pragma once

#include "Kestrova/settings/cli/cli_installer.h"

#include "tests/support/temp_dir.h"

#include <filesystem>
#include <string>

namespace kestrova::app::test_support {

// <dir>/app/libexec/kestrova/kestrova (executable), <dir>/home; the login shell is bash.
struct InstallerFixture {
    kestrova::test::TempDir dir;
    std::filesystem::path root = dir / "app";
    std::filesystem::path home = dir / "home";
    std::filesystem::path tool = root / "libexec" / "kestrova" / "kestrova";

    InstallerFixture();
    CLIInstaller installer(const std::string& loginShell = "/bin/bash") const;
    std::filesystem::path link() const { return home / ".local" / "bin" / "kestrova"; }
};

// An executable shell script.
void writeScript(const std::filesystem::path& path, const std::string& body);

} // namespace kestrova::app::test_support
