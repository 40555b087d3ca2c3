/*
 * Tests the saved record of an external software HEVC toolchain: a selected folder plus the path,
 * digest and version of its ffmpeg and ffprobe. Encoding then decoding must give back an equal
 * record, and decoding refuses any malformed or incomplete JSON.
 */
#include "converter_engine/external_software_hevc_toolchain.h"

#include <gtest/gtest.h>

namespace kestrova::engine {
namespace {

const ExternalSoftwareHEVCToolchain kRecord{
    "/opt/x265",
    {"/opt/x265/bin/ffmpeg", std::string(64, 'a'), "6.1"},
    {"/opt/x265/bin/ffprobe", std::string(64, 'b'), "6.1"},
};

TEST(ExternalToolchainRecord, RoundTripsAndComparesEveryField)
{
    EXPECT_EQ(ExternalSoftwareHEVCToolchain::decode(kRecord.encode()), kRecord);
    auto other = kRecord;
    // Changing one character of the nested ffprobe digest breaks equality, so nested fields are
    // compared too.
    other.ffprobe.sha256[0] = 'c';
    EXPECT_NE(other, kRecord);
}

TEST(ExternalToolchainRecord, DecodingIsStrict)
{
    const std::string program = R"({"resolvedPath":"/p","sha256":"s","version":"v"})";
    struct Case { std::string json; bool decodes; };
    // Unknown keys and any key order are accepted. A program without a version, a null or
    // non-string folder, an array in place of a program, a non-object top level and truncated JSON
    // are all refused.
    const Case cases[] = {
        {R"({"selectedDirectoryPath":"/d","ffmpeg":)" + program + R"(,"ffprobe":)" + program + "}", true},
        {R"({"extra":1,"ffprobe":)" + program + R"(,"selectedDirectoryPath":"/d","ffmpeg":)" + program + "}", true},
        {R"({"selectedDirectoryPath":"/d","ffmpeg":)" + program + R"(,"ffprobe":{"resolvedPath":"/p","sha256":"s"}})", false},
        {R"({"selectedDirectoryPath":null,"ffmpeg":)" + program + R"(,"ffprobe":)" + program + "}", false},
        {R"({"selectedDirectoryPath":1,"ffmpeg":)" + program + R"(,"ffprobe":)" + program + "}", false},
        {R"({"selectedDirectoryPath":"/d","ffmpeg":[],"ffprobe":)" + program + "}", false},
        {"[]", false},
        {"{", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(ExternalSoftwareHEVCToolchain::decode(c.json).has_value(), c.decodes);
    }
}

} // namespace
} // namespace kestrova::engine
