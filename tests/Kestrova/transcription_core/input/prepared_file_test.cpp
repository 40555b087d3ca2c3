// A prepared file's MIME type, size and fresh modification date.
#include "Kestrova/transcription_core/input/prepared_file.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace kestrova::transcription {
namespace {

namespace fs = std::filesystem;

TEST(PreparedFile, VideoMIMETypeByExtensionInAnyCase)
{
    // Extensions match in any case. Any other extension, or none, falls back to video/mp4, as the
    // .avi and bare-name cases show.
    const std::pair<const char*, const char*> cases[] = {
        {"/w/talk.mov", "video/quicktime"}, {"/w/talk.MKV", "video/x-matroska"}, {"/w/talk.WebM", "video/webm"},
        {"/w/talk.avi", "video/mp4"},       {"/w/talk", "video/mp4"},            {"/w/talk.mp4", "video/mp4"},
    };
    for (auto [file, type] : cases) {
        SCOPED_TRACE(file);
        EXPECT_EQ(transcriptVideoMIMEType(file), type);
    }
}

TEST(PreparedFile, SizeAndModificationDate)
{
    test::TempDir dir;
    test::writeFile(dir / "talk-speech.m4a", "12345");
    // The size is in bytes; a missing file gives nullopt.
    EXPECT_EQ(preparedFileSize(dir / "talk-speech.m4a"), 5);
    EXPECT_EQ(preparedFileSize(dir / "missing.m4a"), std::nullopt);

    // Both access and modification times are set to 1,000,000,000 seconds after the epoch, so a
    // touch must move the modification time past that.
    const struct timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "talk-speech.m4a").c_str(), old, 0), 0);
    // Only the modification time is set to now; the access time stays as it was.
    touchModificationDate(dir / "talk-speech.m4a");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "talk-speech.m4a").c_str(), &st), 0);
    EXPECT_GT(st.st_mtim.tv_sec, 1'000'000'000);
    EXPECT_EQ(st.st_atim.tv_sec, 1'000'000'000) << "only the modification date changes";
    touchModificationDate(dir / "missing.m4a"); // ignored
}

} // namespace
} // namespace kestrova::transcription
