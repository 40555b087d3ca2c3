/*
 * Checks the ACL codec against hand-written bytes, and the ACL calls against setfacl and getfacl
 * on a real folder. The codec test encodes an Acl, compares the header and one entry byte for
 * byte, and decodes it back. It then feeds in broken attributes, each of which must decode to
 * nullopt. The folder test reads what setfacl wrote through an O_PATH descriptor, removes both
 * kinds of ACL, writes a new one and lets getfacl show it.
 */
#include "kestrova_base/files/posix_acl.h"

#include "kestrova_base/files/sys_file.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace kestrova::base {
namespace {

using test::runCommand;
using test::TempDir;

// Builds a string from listed byte values, so the expected attribute bytes can be written out one
// by one.
std::string blob(std::initializer_list<unsigned char> bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

TEST(PosixAcl, CodecRoundTripsAndRefusesMalformedAttributes)
{
    Acl acl{{AclTag::userObj, 7, kAclNoId},  {AclTag::user, 6, 65534},  {AclTag::groupObj, 5, kAclNoId},
            {AclTag::mask, 7, kAclNoId},     {AclTag::other, 0, kAclNoId}};
    std::string encoded = encodeAcl(acl);
    // A four-byte header, then eight bytes per entry: 4 + 5 * 8 = 44 bytes for these five entries,
    // which puts the second entry at offset 12.
    ASSERT_EQ(encoded.size(), 4u + 5 * 8);
    EXPECT_EQ(encoded.substr(0, 4), blob({2, 0, 0, 0}));
    // The named user: tag 2, perm 6, id 65534 little-endian.
    EXPECT_EQ(encoded.substr(12, 8), blob({2, 0, 6, 0, 0xFE, 0xFF, 0, 0}));
    EXPECT_EQ(decodeAcl(encoded), acl);
    // A header with no entries decodes to an empty Acl, not to a failure.
    EXPECT_EQ(decodeAcl(blob({2, 0, 0, 0})), Acl{});

    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case bad[] = {
        {"empty", ""},
        {"short header", blob({2, 0, 0})},
        {"version 1", blob({1, 0, 0, 0})},
        {"torn entry", blob({2, 0, 0, 0, 1, 0, 7, 0})},
        {"unknown tag", blob({2, 0, 0, 0, 0x40, 0, 7, 0, 0, 0, 0, 0})},
        {"unknown permission bit", blob({2, 0, 0, 0, 1, 0, 8, 0, 0, 0, 0, 0})},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decodeAcl(c.bytes), std::nullopt);
    }
    // The named user and the mask make this Acl extended; the owner, group and other entries alone
    // do not.
    EXPECT_TRUE(hasExtendedEntries(acl));
    EXPECT_FALSE(hasExtendedEntries({{AclTag::userObj, 7, kAclNoId}, {AclTag::groupObj, 5, kAclNoId},
                                     {AclTag::other, 5, kAclNoId}}));
}

TEST(PosixAcl, ReadsWhatSetfaclWroteAndGetfaclSeesWhatWeWrote)
{
    TempDir dir;
    auto folder = dir / "shared";
    std::filesystem::create_directory(folder);
    // Both read checks need entries that setfacl wrote, so any failure of setfacl skips the test.
    auto set = runCommand({"setfacl", "-m", "u:65534:rwx", "-d", "-m", "g:65534:rx", folder.string()});
    if (set.exitCode != 0)
        GTEST_SKIP() << "setfacl unavailable here: " << set.output;

    auto fd = openAt(AT_FDCWD, folder.string(), O_PATH | O_DIRECTORY);
    ASSERT_TRUE(fd);
    auto access = readAcl(fd->get(), AclKind::access);
    // The outer result is whether the call succeeded; the inner one is whether the folder has an
    // ACL of that kind at all.
    ASSERT_TRUE(access && *access);
    EXPECT_NE(std::find((*access)->begin(), (*access)->end(), AclEntry{AclTag::user, 7, 65534}), (*access)->end());
    auto defaults = readAcl(fd->get(), AclKind::defaults);
    ASSERT_TRUE(defaults && *defaults);
    EXPECT_NE(std::find((*defaults)->begin(), (*defaults)->end(), AclEntry{AclTag::group, 5, 65534}),
              (*defaults)->end());

    ASSERT_TRUE(removeAcl(fd->get(), AclKind::access));
    ASSERT_TRUE(removeAcl(fd->get(), AclKind::defaults));
    EXPECT_TRUE(removeAcl(fd->get(), AclKind::defaults)) << "removing what is gone succeeds";
    auto none = readAcl(fd->get(), AclKind::access);
    ASSERT_TRUE(none);
    // After removal, reading still succeeds but reports no ACL.
    EXPECT_FALSE(*none);

    Acl written{{AclTag::userObj, 7, kAclNoId}, {AclTag::user, 4, 4242}, {AclTag::groupObj, 5, kAclNoId},
                {AclTag::mask, 5, kAclNoId},    {AclTag::other, 0, kAclNoId}};
    ASSERT_TRUE(writeAcl(fd->get(), AclKind::access, written));
    auto shown = runCommand({"getfacl", "-cn", folder.string()});
    // getfacl -n prints the numeric id and -c leaves out the header; perm 4 shows as r--.
    EXPECT_NE(shown.output.find("user:4242:r--"), std::string::npos) << shown.output;
}

} // namespace
} // namespace kestrova::base
