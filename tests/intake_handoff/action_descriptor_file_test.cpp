// Reading one Quick Action descriptor: only text members count, and only a small regular
// file is read at all.
#include "intake_handoff/action_descriptor_file.h"

#include "kestrova_base/files/sys_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace kestrova::handoff {
namespace {

TEST(ActionDescriptorFile, ReadsTextMembersOfASmallRegularFile)
{
    test::TempDir dir;
    // link.json points at this valid file, so its refusal below comes from the link itself and not
    // from its target.
    test::writeFile(dir / "real.json", R"({"id":"com.kestrova.app.action.gif"})");
    std::filesystem::create_symlink(dir / "real.json", dir / "link.json");
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder.json");

    struct Case {
        const char* name;
        std::optional<std::string> contents; // absent: the entry made above
        std::optional<ActionDescriptorFile> expected;
    };
    // Members of other types leave fields empty but still yield a descriptor; only a non-object,
    // unparsable or oversized text, or anything but a regular file, gives nullopt. The 70000
    // spaces are valid JSON padding, so size alone refuses that case.
    const Case cases[] = {
        {"complete",
         R"({"id":"a","displayName":"GIF","actionKind":"convert","presetID":"gif","other":1})",
         ActionDescriptorFile{"a", "GIF", "convert", "gif"}},
        {"other types read as absent", R"({"id":5,"displayName":null,"actionKind":["x"],"presetID":{}})",
         ActionDescriptorFile{}},
        {"empty object", "{}", ActionDescriptorFile{}},
        {"not an object", R"(["a"])", std::nullopt},
        {"not JSON", R"({"id":"a")", std::nullopt},
        {"too large", R"({"id":"a"})" + std::string(70000, ' '), std::nullopt},
        {"link", std::nullopt, std::nullopt},
        {"fifo", std::nullopt, std::nullopt},
        {"folder", std::nullopt, std::nullopt},
        {"missing", std::nullopt, std::nullopt},
    };
    // The reader takes a folder descriptor and a bare name, so each case is looked up relative to
    // this one open folder.
    auto folder = base::openAt(AT_FDCWD, dir.path().string(), O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string(c.name) + ".json";
        if (c.contents)
            test::writeFile(dir / name, *c.contents);
        EXPECT_EQ(readActionDescriptorFile(folder->get(), name), c.expected);
    }
    // actionsFolder appends share/kestrova/actions to the install prefix it is given.
    EXPECT_EQ(actionsFolder("/opt/kestrova"), std::filesystem::path("/opt/kestrova/share/kestrova/actions"));
}

} // namespace
} // namespace kestrova::handoff
