// Destination identities: which stored identity matches the folder found now, their stored
// JSON forms, and the volume's identity text.
#include "Kestrova/recording/storage/recording_identity.h"
#include "Kestrova/recording/storage/volume_identity.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kestrova::app::recording_folders {
namespace {

// The upper-case canonical form, used as the volume of both the stored identity and the current
// one.
const std::string kVolume = "0E5B1D44-8C2F-4C3A-9F61-0B7F3D2A1C55";

DestinationIdentity current()
{
    // Fields in order: volume, device (none), inode 42, birth seconds, birth nanoseconds 5.
    return {kVolume, std::nullopt, 42, 1700000000, 5};
}

struct stat onDevice(std::uint64_t device)
{
    struct stat st {};
    // Only st_dev is filled; in the table, it decides the result only in the device-only rows.
    st.st_dev = static_cast<dev_t>(device);
    return st;
}

TEST(DestinationIdentity, MatchesTheSameFolderOnlyEvenAcrossRemounts)
{
    struct Case {
        const char* name;
        DestinationIdentity stored;
        std::uint64_t currentDevice;
        bool matches;
    };
    // A stored volume makes any stored device irrelevant. With no volume, the stored device must
    // equal st_dev. With neither, nothing matches. A stored identity without a birth time matches
    // whatever time the folder has now.
    const Case cases[] = {
        {"same folder", current(), 9, true},
        {"remounted under another device number", current(), 10, true},
        {"another inode", {kVolume, std::nullopt, 43, 1700000000, 5}, 9, false},
        {"another creation time", {kVolume, std::nullopt, 42, 1700000000, 6}, 9, false},
        {"another volume", {"11111111-2222-4333-8444-555555555555", std::nullopt, 42, 1700000000, 5}, 9, false},
        {"no creation time stored", {kVolume, std::nullopt, 42, std::nullopt, std::nullopt}, 9, true},
        {"a stored device is ignored beside a volume", {kVolume, 1, 42, 1700000000, 5}, 9, true},
        {"device only, same device", {std::nullopt, 9, 42, 1700000000, 5}, 9, true},
        {"device only, other device", {std::nullopt, 9, 42, 1700000000, 5}, 10, false},
        {"neither volume nor device", {std::nullopt, std::nullopt, 42, 1700000000, 5}, 9, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.stored.matches(current(), onDevice(c.currentDevice)), c.matches);
    }
    DestinationIdentity withoutBirth = current();
    withoutBirth.birthSeconds.reset();
    // The reverse direction: the stored side has a birth time but the current side has none, so
    // they do not match.
    EXPECT_FALSE(current().matches(withoutBirth, onDevice(9))) << "a stored time needs a current one";
}

TEST(DestinationIdentity, StoredFormRoundTripsAndRefusesMalformedObjects)
{
    // Negative seconds and 999999999 nanoseconds are edge values that must survive the round trip
    // unchanged.
    const DestinationIdentity full{kVolume, 77, 42, -3, 999999999};
    auto decoded = destinationIdentityFromJson(toJson(full));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(toJson(*decoded), toJson(full));
    // The keys come out in alphabetical order because nlohmann::json keeps object keys sorted, and
    // the empty device is left out rather than written as null.
    EXPECT_EQ(toJson(current()).dump(), R"({"birthNanoseconds":5,"birthSeconds":1700000000,"inode":42,"volumeUUID":")"
                                             + kVolume + R"("})");

    // These are rejected: a missing inode, a negative inode, a fractional inode, a volume or
    // device of the wrong type or sign, a non-numeric time, and a value that is not an object.
    for (const char* text : {R"({})", R"({"inode":-1})", R"({"inode":1.5})", R"({"inode":1,"volumeUUID":3})",
                             R"({"inode":1,"device":-2})", R"({"inode":1,"birthSeconds":"x"})", R"([])"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(destinationIdentityFromJson(nlohmann::json::parse(text)));
    }
}

TEST(Identity, StoredFormNeedsBothFields)
{
    // The identity round-trips through JSON; a copy without device or inode, or with a string
    // inode, is rejected.
    const Identity identity{66306, 1234567};
    EXPECT_EQ(identityFromJson(toJson(identity)), identity);
    EXPECT_FALSE(identityFromJson(nlohmann::json::parse(R"({"device":1})")));
    EXPECT_FALSE(identityFromJson(nlohmann::json::parse(R"({"inode":1})")));
    EXPECT_FALSE(identityFromJson(nlohmann::json::parse(R"({"device":1,"inode":"2"})")));
}

TEST(VolumeIdentity, TextForms)
{
    // Lower-case input comes back in upper case.
    EXPECT_EQ(canonicalUUID("0e5b1d44-8c2f-4c3a-9f61-0b7f3d2a1c55"), kVolume);
    // These are rejected: too few groups, one hex digit short, a wrong separator, and a character
    // that is not hex.
    for (const char* text : {"1234-ABCD", "0e5b1d44-8c2f-4c3a-9f61-0b7f3d2a1c5", "0e5b1d44x8c2f-4c3a-9f61-0b7f3d2a1c55",
                             "0e5b1d44-8c2f-4c3a-9f61-0b7f3d2a1cg5"})
        EXPECT_FALSE(canonicalUUID(text)) << text;
    // The first number becomes 1A2B padded to eight upper-case hex digits, and -1 becomes
    // FFFFFFFF, its 32-bit two's-complement bits.
    EXPECT_EQ(fsidText(0x1A2B, -1), "fsid-00001A2BFFFFFFFF");
    EXPECT_FALSE(fsidText(0, 0));
}

} // namespace
} // namespace kestrova::app::recording_folders
