// The registry file: registration, elections, listings, other trees and broken files.
#include "Kestrova/finder/core/action_registry.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kestrova::test {
namespace {

using app::QuickActionElection;
using app::RegistryListing;

// The registry lives in the folder that folderIn derives from the data path; listing before any
// write gives an empty listing and creates no folder.
TEST(FileActionRegistry, RegistersElectsAndLists)
{
    TempDir dir;
    app::FileActionRegistry registry(app::FileActionRegistry::folderIn(dir / "data"));
    const std::string id = "com.kestrova.app.action.gif";
    EXPECT_EQ(registry.list(id), RegistryListing{}); // nothing yet, and no folder made by a listing
    EXPECT_FALSE(std::filesystem::exists(dir / "data"));

    // Electing an unregistered id changes nothing, as the empty listing that follows shows.
    registry.elect(id, true); // an unregistered action cannot be elected
    EXPECT_EQ(registry.list(id), RegistryListing{});

    registry.registerAction(id, "/opt/one");
    // Registering sets the path and starts the action at registeredDefault until it is elected.
    EXPECT_EQ(registry.list(id), (RegistryListing{QuickActionElection::registeredDefault, "/opt/one"}));
    registry.elect(id, true);
    EXPECT_EQ(registry.list(id), (RegistryListing{QuickActionElection::enabled, "/opt/one"}));
    registry.registerAction(id, "/opt/one"); // same tree again: the election stays
    EXPECT_EQ(registry.list(id).election, QuickActionElection::enabled);
    registry.elect(id, false);
    EXPECT_EQ(registry.list(id).election, QuickActionElection::ignored);
    registry.registerAction(id, "/opt/two"); // another tree takes it over
    // A different tree replaces the path and resets the election to registeredDefault, dropping
    // the earlier ignored.
    EXPECT_EQ(registry.list(id), (RegistryListing{QuickActionElection::registeredDefault, "/opt/two"}));

    // The registry folder is created with mode 0700 and registry.json with mode 0600.
    struct stat folder {};
    ASSERT_EQ(::stat(registry.folder().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    struct stat file {};
    ASSERT_EQ(::stat((registry.folder() / "registry.json").c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
}

// Broken or partial registry files read without failing: a non-object file or entry lists as
// nothing, an unknown election word lists as unknown, and an empty or missing path lists as no
// path.
TEST(FileActionRegistry, UnreadableEntriesListAsNothingOrUnknown)
{
    TempDir dir;
    app::FileActionRegistry registry(dir / "qa");
    std::filesystem::create_directories(dir / "qa");
    struct Case {
        const char* text;
        RegistryListing listing;
    };
    const Case cases[] = {
        {"not json", {}},
        {R"(["a"])", {}},
        {R"({"a": "use"})", {}},
        {R"({"a": {"path": "/x", "election": "maybe"}})", {QuickActionElection::unknown, "/x"}},
        {R"({"a": {"path": "", "election": "use"}})", {QuickActionElection::enabled, std::nullopt}},
        {R"({"a": {"election": "ignore"}, "b": {}})", {QuickActionElection::ignored, std::nullopt}},
    };
    // The same registry object reads each rewritten file, so listings come from disk and not from
    // a cache of an earlier case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        writeFile(dir / "qa/registry.json", c.text);
        EXPECT_EQ(registry.list("a"), c.listing);
    }
    // Other entries survive a change.
    writeFile(dir / "qa/registry.json", R"({"other": {"path": "/y", "election": "use", "note": 1}})");
    // Registering rewrites the file but keeps the unrelated entry, including its extra note
    // member.
    registry.registerAction("a", "/z");
    EXPECT_EQ(registry.list("other"), (RegistryListing{QuickActionElection::enabled, "/y"}));
    // The check expects the rewritten file to keep the member with a space after the colon.
    EXPECT_NE(readFile(dir / "qa/registry.json").find("\"note\": 1"), std::string::npos);
}

} // namespace
} // namespace kestrova::test
