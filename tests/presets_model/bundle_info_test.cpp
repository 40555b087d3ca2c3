// Reading <root>/share/kestrova/bundle.json: only this product's identifier makes a bundle,
// and a test binary outside bin/ and libexec/kestrova/ never has one.
#include "presets_model/bundle_info.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kestrova::presets {
namespace {

// Each row writes its text (or nothing) as the bundle file under a fresh temporary root, then
// reads that root back. Only the complete, id-only and another-id rows expect a result, and the
// product flag is compared only when a result came back.
TEST(BundleInfo, ReadsTheInformationFileOfARoot)
{
    struct Case {
        const char* name;
        // An empty optional means the file and its folders are never created.
        std::optional<std::string> contents; // absent: no file
        std::optional<BundleInfo> expected;
        bool product = false;
    };
    // The too-large row pads a valid object with 70000 spaces, so size alone makes the read fail.
    // The another-id row reads fine but carries an identifier other than the product's.
    const Case cases[] = {
        {"complete", R"({"id":"com.kestrova.app","version":"1.4.2","build":"142"})",
         BundleInfo{"com.kestrova.app", "1.4.2", "142"}, true},
        {"id only", R"({"id":"com.kestrova.app"})", BundleInfo{"com.kestrova.app", std::nullopt, std::nullopt}, true},
        {"another id", R"({"id":"org.example.other","version":"1"})",
         BundleInfo{"org.example.other", "1", std::nullopt}},
        {"no file", std::nullopt, std::nullopt},
        {"no id", R"({"version":"1"})", std::nullopt},
        {"id not text", R"({"id":7})", std::nullopt},
        {"version not text", R"({"id":"com.kestrova.app","version":2})", std::nullopt},
        {"not an object", R"(["com.kestrova.app"])", std::nullopt},
        {"not JSON", "{", std::nullopt},
        {"too large", R"({"id":"com.kestrova.app"})" + std::string(70000, ' '), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root per row keeps files written for earlier rows out of the read.
        test::TempDir root;
        if (c.contents) {
            std::filesystem::create_directories(root / "share/kestrova");
            test::writeFile(root / "share/kestrova/bundle.json", *c.contents);
        }
        auto info = BundleInfo::read(root.path());
        EXPECT_EQ(info, c.expected);
        if (info) {
            EXPECT_EQ(info->hasProductIdentifier(), c.product);
        }
    }
}

// A FIFO at the name used to stall the read until a writer came; a link is not followed.
TEST(BundleInfo, OnlyARegularFileIsRead)
{
    test::TempDir root;
    std::filesystem::create_directories(root / "share/kestrova");
    test::writeFile(root / "real.json", R"({"id":"com.kestrova.app"})");
    // The bundle name is first a symbolic link to a valid file, yet the read must give nothing. It
    // is then replaced by a FIFO, where the read must also give nothing instead of waiting for a
    // writer.
    std::filesystem::create_symlink(root / "real.json", root / "share/kestrova/bundle.json");
    EXPECT_EQ(BundleInfo::read(root.path()), std::nullopt);
    std::filesystem::remove(root / "share/kestrova/bundle.json");
    ASSERT_EQ(::mkfifo((root / "share/kestrova/bundle.json").c_str(), 0600), 0);
    EXPECT_EQ(BundleInfo::read(root.path()), std::nullopt);
}

TEST(BundleInfo, VersionTextMarksMissingParts)
{
    EXPECT_EQ((BundleInfo{"com.kestrova.app", "1.4.2", "142"}.versionText()), "1.4.2 (142)");
    // A missing version shows as a question mark before the build in parentheses.
    EXPECT_EQ((BundleInfo{"com.kestrova.app", std::nullopt, "142"}.versionText()), "? (142)");
}

TEST(BundleInfo, ATestBinaryHasNoBundle)
{
    // The executable running this test yields no bundle.
    EXPECT_EQ(BundleInfo::main(), std::nullopt);
}

} // namespace
} // namespace kestrova::presets
