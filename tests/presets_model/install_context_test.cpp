/*
 * Tests how an executable path is classified into install locations, the text names of locations
 * and roles, and how the path of an executable whose file was replaced is recovered. It also pins
 * the product identity constants. One test copies the test binary into a temporary libexec folder
 * and runs it as a child; the child deletes its own file and checks that its recorded path still
 * classifies. The child test skips unless the parent has set its environment variable.
 */
#include "presets_model/install_context.h"
#include "presets_model/product_identity.h"

#include "kestrova_base/log/logger.h"

#include "tests/support/media_fixtures.h"
#include "tests/support/privileged_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace kestrova::presets {
namespace {

using Location = InstallContext::InstallLocation;

TEST(InstallContext, ClassifiesExecutableLocations)
{
    // With no path, the location is development. The rows pin the boundaries: a prefix without its
    // slash, another /opt folder, upper case, or a .. that leaves /usr all fall back to
    // development. Single dots and doubled slashes are removed before the prefixes are matched.
    struct Case { std::optional<std::string_view> path; Location location; };
    const Case cases[] = {
        {std::nullopt, Location::development},
        {"/usr/bin/kestrova-app", Location::applications},
        {"/usr/libexec/kestrova/kestrova", Location::applications},
        {"/opt/kestrova/bin/kestrova-app", Location::applications},
        {"/usr/local/bin/kestrova-app", Location::shared},
        {"/usr/local/libexec/kestrova/kestrova", Location::shared},
        {"/home/ana/.local/bin/kestrova-app", Location::otherBundle},
        {"/home/ana/src/build/libexec/kestrova/kestrova-action", Location::otherBundle},
        {"/srv/x/bin/kestrova-app", Location::otherBundle},
        {"/home/ana/src/build/tests/presets_tests", Location::development},
        {"/home/ana/bin/kestrova-app2", Location::development},
        // The prefixes include their slash.
        {"/usrlocal/bin/tool", Location::development},
        {"/usr2/bin/tool", Location::development},
        {"/opt/kestrova-old/tool", Location::development},
        {"/opt/other/tool", Location::development},
        // Text tests, case-sensitive, on the normalised path.
        {"/USR/bin/tool", Location::development},
        {"/usr/../home/ana/tool", Location::development},
        {"/home/../usr/local/./bin/kestrova-app", Location::shared},
        {"/usr//local/bin/kestrova-app", Location::shared},
        {"", Location::development},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path ? std::string(*c.path) : "(none)");
        // An empty path classifies like no path at all.
        EXPECT_EQ(InstallContext::classify(c.path), c.location);
    }
}

TEST(InstallContext, TextsAndCurrentContext)
{
    EXPECT_EQ(installLocationText(Location::applications), "applications");
    EXPECT_EQ(installLocationText(Location::shared), "shared");
    EXPECT_EQ(installLocationText(Location::otherBundle), "otherBundle");
    EXPECT_EQ(installLocationText(Location::development), "development");
    EXPECT_EQ(installRoleText(InstallContext::Role::cli), "cli");
    EXPECT_EQ(installRoleText(InstallContext::Role::gui), "gui");

    // current pairs the role with the classification of the path it is given.
    EXPECT_EQ(InstallContext::current(InstallContext::Role::cli, "/usr/libexec/kestrova/kestrova"),
              (InstallContext{InstallContext::Role::cli, Location::applications}));
    // This test binary lies in the build tree's tests folder: a development run.
    auto self = InstallContext::selfExecutablePath();
    ASSERT_TRUE(self.has_value());
    // The real path of this test binary, read at run time, must classify as development.
    EXPECT_EQ(InstallContext::current(InstallContext::Role::gui, *self).location, Location::development);
}

TEST(InstallContext, ReadsTheLinkOfAReplacedExecutable)
{
    struct Case { std::string_view link; std::optional<std::string> path; };
    // A trailing " (deleted)" is removed only once, so a name that itself contains the suffix
    // keeps that part. A link that is only the suffix, or empty, gives no path.
    const Case cases[] = {
        {"/usr/bin/kestrova-app", "/usr/bin/kestrova-app"},
        {"/usr/bin/kestrova-app (deleted)", "/usr/bin/kestrova-app"},
        {"/home/ana/my (deleted) (deleted)", "/home/ana/my (deleted)"},
        {" (deleted)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(InstallContext::executablePathFromLink(c.link), c.path);
    }
}

// Run from a copy that removes itself first, as an upgrade replaces a running program.
TEST(InstallContextOfReplacedExecutable, Child)
{
    // The variable holds the path of the copy this process was started from, and is set only by
    // the parent test below.
    auto expected = test::childVariable("KESTROVA_REPLACED_EXE");
    if (!expected)
        GTEST_SKIP() << "runs only inside InstallContext.ReplacedExecutableKeepsItsLocation";
    // After the running file is unlinked, the process's executable link gains the deleted suffix.
    // The path must still come back without the suffix and classify as another bundle.
    ASSERT_EQ(::unlink(expected->c_str()), 0);
    EXPECT_EQ(InstallContext::selfExecutablePath(), *expected);
    EXPECT_EQ(InstallContext::classify(InstallContext::selfExecutablePath()), Location::otherBundle);
}

TEST(InstallContext, ReplacedExecutableKeepsItsLocation)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir / "libexec/kestrova");
    const auto copy = dir / "libexec/kestrova/kestrova";
    // The copy sits under libexec in a temporary folder, so its path classifies as another bundle.
    // Its permissions are then set so only the owner can read, write and run it.
    std::filesystem::copy_file(std::filesystem::read_symlink("/proc/self/exe"), copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    // The child runs only the Child test, started through env with the variable set.
    auto child = test::runCommand({"env", "KESTROVA_REPLACED_EXE=" + copy.string(), copy.string(),
                                   "--gtest_filter=InstallContextOfReplacedExecutable.Child"});
    EXPECT_EQ(child.exitCode, 0) << child.output;
    // Requiring one passed test tells a real run apart from a skip, which exits zero too.
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

TEST(ProductIdentity, Constants)
{
    // The identity strings are pinned exactly, while version and build need only be non-empty.
    EXPECT_EQ(ProductIdentity::productName, "Kestrova");
    EXPECT_EQ(ProductIdentity::cliCommandName, "kestrova");
    EXPECT_EQ(ProductIdentity::logSubsystem, "com.kestrova.app");
    EXPECT_EQ(ProductIdentity::appGroupIdentifier, "K3PRZ7QW5M.group.com.kestrova.app");
    EXPECT_EQ(ProductIdentity::defaultsSuiteName, "com.kestrova.app");
    EXPECT_EQ(ProductIdentity::openRouterKeychainService, "com.kestrova.app.openrouter");
    EXPECT_EQ(ProductIdentity::urlScheme, "kestrova");
    EXPECT_EQ(ProductIdentity::appBundleName, "Kestrova.app");
    // The loggers spell the subsystem themselves; both must agree.
    EXPECT_EQ(ProductIdentity::logSubsystem, base::kLogSubsystem);
    // A logger made for any category must report the same subsystem as the identity constant.
    EXPECT_EQ(base::makeCategoryLogger("diagnostics").subsystem(), ProductIdentity::logSubsystem);
    EXPECT_FALSE(ProductIdentity::version().empty());
    EXPECT_FALSE(ProductIdentity::build().empty());
}

} // namespace
} // namespace kestrova::presets
