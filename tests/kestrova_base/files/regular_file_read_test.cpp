/*
 * Runs readRegularFile with a 10-byte limit over prepared items in one folder, and compares each
 * result with an expected string or error.
 */
#include "kestrova_base/files/regular_file_read.h"

#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace kestrova::base {
namespace {

// Everything here answers at once: a blocking open of the FIFO would hang the test.
TEST(RegularFileRead, ReadsOnlyRegularFilesWithinTheLimit)
{
    test::TempDir dir;
    test::writeFile(dir / "exact", std::string(10, 'x'));
    test::writeFile(dir / "over", std::string(11, 'x'));
    test::writeFile(dir / "empty", "");
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir / "exact", dir / "link");

    using Result = std::expected<std::string, RegularFileReadError>;
    // finalLink defaults to follow. Refusing the final link turns the link into ELOOP, while a
    // plain file still reads.
    struct Case { std::string path; Result expected; FinalLinkRead finalLink = FinalLinkRead::follow; };
    // exact sits at the 10-byte limit and reads whole; over, one byte past it, is tooLarge. A
    // folder, a FIFO and /dev/zero are refused as not regular files.
    const Case cases[] = {
        {(dir / "exact").string(), std::string(10, 'x')},
        {(dir / "link").string(), std::string(10, 'x')},
        {(dir / "link").string(), std::unexpected(RegularFileReadError(SysError{"", ELOOP})), FinalLinkRead::refuse},
        {(dir / "exact").string(), std::string(10, 'x'), FinalLinkRead::refuse},
        {(dir / "empty").string(), std::string()},
        {(dir / "over").string(), std::unexpected(RegularFileReadError(RegularFileRefusal::tooLarge))},
        {(dir / "folder").string(), std::unexpected(RegularFileReadError(RegularFileRefusal::notRegularFile))},
        {(dir / "fifo").string(), std::unexpected(RegularFileReadError(RegularFileRefusal::notRegularFile))},
        {"/dev/zero", std::unexpected(RegularFileReadError(RegularFileRefusal::notRegularFile))},
        {(dir / "missing").string(), std::unexpected(RegularFileReadError(SysError{"", ENOENT}))}, // by its code
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto result = readRegularFile(AT_FDCWD, c.path, 10, c.finalLink);
        if (c.expected) {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result, *c.expected);
        } else {
            ASSERT_FALSE(result.has_value());
            // System errors are compared by code only, since the expected SysError carries an
            // empty name and the real one need not.
            if (const auto* error = std::get_if<SysError>(&c.expected.error())) {
                ASSERT_TRUE(std::holds_alternative<SysError>(result.error()));
                EXPECT_EQ(std::get<SysError>(result.error()).code, error->code);
            } else {
                EXPECT_EQ(result.error(), c.expected.error());
            }
        }
    }
}

} // namespace
} // namespace kestrova::base
