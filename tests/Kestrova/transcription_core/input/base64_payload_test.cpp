// Reading media as base64: byte-equal to the system's base64 across piece boundaries, the size
// limits, files that change while read, and a stop at any check.
#include "Kestrova/transcription_core/input/base64_payload.h"

#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>

namespace kestrova::transcription {
namespace {

namespace fs = std::filesystem;
using Code = TranscriptionError::Code;

// The reader returns whichever errors its caller passes for "over the limit" and "cannot read";
// the video case below passes oversizeVideo and sourceUnreadable instead.
const TranscriptionError kTooLarge = Code::audioRequestTooLarge;
const TranscriptionError kFailure = Code::extractionFailed;

void writeRandomFile(const fs::path& path, std::size_t size)
{
    // Seeding with the size makes each file's bytes the same on every run, and masking with 0xFF
    // keeps each draw to one byte.
    std::mt19937 random(static_cast<std::uint32_t>(size));
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(random() & 0xFF);
    test::writeFile(path, bytes);
}

void makeSparseFile(const fs::path& path, std::int64_t size)
{
    { std::ofstream(path).close(); }
    // Extending an empty file with truncate writes no data; the added range reads as zeros. A file
    // just over a large limit therefore costs next to nothing to make.
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

TEST(Base64Payload, EqualsTheSystemsBase64AcrossPieceBoundaries)
{
    test::TempDir dir;
    // Sizes 0 to 3 cover each base64 padding case. 49,152 is 3 x 16,384, so its neighbours end one
    // byte short of or past a whole number of 3-byte groups. The last size still passes under
    // kChunkAudioLimitBytes.
    const std::size_t sizes[] = {0, 1, 2, 3, 49'151, 49'152, 49'153, 26'214'400};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const fs::path file = dir / ("audio-" + std::to_string(size));
        writeRandomFile(file, size);
        // -w0 turns off line wrapping, so the system's output is one unbroken line that can be
        // compared byte for byte.
        const auto expected = test::runCommand({"base64", "-w0", file.string()});
        ASSERT_EQ(expected.exitCode, 0) << expected.output;
        auto encoded = readBase64Payload(file, kChunkAudioLimitBytes, kTooLarge, kFailure, {});
        ASSERT_TRUE(encoded.has_value()) << encoded.error();
        // EXPECT_TRUE on == keeps a failure from printing both encodings, which run to megabytes.
        EXPECT_TRUE(*encoded == expected.output) << "differs from base64 -w0";
        // Each file is removed after its case, so at most one large file sits in the folder at a
        // time.
        fs::remove(file);
    }
}

TEST(Base64Payload, LimitsAndWhatIsNotAReadableFile)
{
    test::TempDir dir;
    makeSparseFile(dir / "chunk.flac", kChunkAudioLimitBytes + 1);
    EXPECT_EQ(readBase64Payload(dir / "chunk.flac", kChunkAudioLimitBytes, kTooLarge, kFailure, {}),
              std::unexpected(kTooLarge));
    makeSparseFile(dir / "talk.mov", kVideoLimitBytes + 1);
    EXPECT_EQ(readBase64Payload(dir / "talk.mov", kVideoLimitBytes, Code::oversizeVideo, Code::sourceUnreadable, {}),
              std::unexpected(TranscriptionError(Code::oversizeVideo)));

    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    test::writeFile(dir / "elsewhere.flac", "audio");
    fs::create_symlink(dir / "elsewhere.flac", dir / "link.flac");
    // A folder, a FIFO, a missing path and a link all give the failure error. The link fails even
    // though its target is a readable file, and no limit is needed for any of these to fail.
    for (const char* name : {"folder", "fifo", "missing", "link.flac"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readBase64Payload(dir / name, std::nullopt, kTooLarge, kFailure, {}), std::unexpected(kFailure));
    }
}

TEST(Base64Payload, AFileThatChangesWhileReadGivesNoText)
{
    test::TempDir dir;
    const fs::path file = dir / "chunk.flac";
    struct Case {
        const char* name;
        std::optional<std::int64_t> limit;
        std::function<void()> change;
        TranscriptionError expected;
    };
    // On the third check the file is changed mid-read. Growth under a limit reports too large,
    // while growth without a limit and shrinking both report failure.
    const std::vector<Case> cases = {
        {"grew, with a limit", kChunkAudioLimitBytes, [&] { std::ofstream(file, std::ios::app) << "more"; }, kTooLarge},
        {"grew, without a limit", std::nullopt, [&] { std::ofstream(file, std::ios::app) << "more"; }, kFailure},
        {"shrank", kChunkAudioLimitBytes, [&] { ASSERT_EQ(::truncate(file.c_str(), 1000), 0); }, kFailure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is rewritten for each case because the previous case's change left it altered.
        writeRandomFile(file, 150'000);
        int checks = 0;
        // The third check comes after the first piece was read.
        auto result = readBase64Payload(file, c.limit, kTooLarge, kFailure, [&] {
            if (++checks == 3)
                c.change();
        });
        EXPECT_EQ(result, std::unexpected(c.expected));
    }
}

TEST(Base64Payload, ACheckThatThrowsStopsTheReadWhereverItComes)
{
    test::TempDir dir;
    const fs::path file = dir / "chunk.flac";
    writeRandomFile(file, 150'000);
    int total = 0;
    // A full read first counts the checks, and at least five must come so the loop below has
    // several stopping points.
    ASSERT_TRUE(readBase64Payload(file, std::nullopt, kTooLarge, kFailure, [&] { ++total; }).has_value());
    ASSERT_GT(total, 4);
    // Each check position in turn throws; the thrown error comes back as the result's error at
    // every point rather than escaping the call.
    for (int stopAt = 1; stopAt <= total; ++stopAt) {
        SCOPED_TRACE(stopAt);
        int calls = 0;
        auto result = readBase64Payload(file, std::nullopt, kTooLarge, kFailure, [&] {
            if (++calls == stopAt)
                throw TranscriptionError(Code::cancelled);
        });
        EXPECT_EQ(result, std::unexpected(TranscriptionError(Code::cancelled)));
    }
}

} // namespace
} // namespace kestrova::transcription
