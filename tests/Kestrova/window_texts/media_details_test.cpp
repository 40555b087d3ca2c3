// The media-info texts and rows: formatters by table, ffprobe's JSON decoded strictly, and
// real ffprobe runs on a generated clip and through wrappers that misbehave.
#include "Kestrova/shell/media_details.h"

#include "Kestrova/kit/ui_text_formats.h"
#include "kestrova_base/text/number_text.h"

#include <cmath>
#include "tests/support/fake_tool.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace kestrova::app::MediaDetails {
namespace {

// Below an hour the text is m:ss, and from an hour up it is h:mm:ss with hours allowed past 24
// (90061 gives 25:01:01). Fractional seconds are dropped rather than rounded up, so 59.5 gives
// 0:59.
TEST(MediaDetailsTexts, Duration)
{
    // Negative, NaN and very large values all give the same "duration unknown" text instead of a
    // clock.
    const std::pair<double, const char*> cases[] = {
        {0, "0:00"}, {75, "1:15"}, {59.5, "0:59"}, {3599.5, "59:59"}, {3725, "1:02:05"}, {90061, "25:01:01"},
        {-1, "duration unknown"}, {std::nan(""), "duration unknown"}, {1e300, "duration unknown"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(durationText(seconds), text) << seconds;
}

// Rates below 1,000,000 are shown in kb/s, rounded to a whole number, so 999999 gives "1000 kb/s".
// From 1,000,000 up they are shown in Mb/s with one decimal, so 1234567 gives "1.2".
TEST(MediaDetailsTexts, BitrateAndFrameRate)
{
    EXPECT_EQ(bitrateText(999999), "1000 kb/s");
    EXPECT_EQ(bitrateText(1000000), "1.0 Mb/s");
    EXPECT_EQ(bitrateText(1234567), "1.2 Mb/s");
    EXPECT_EQ(bitrateText(0), "0 kb/s");
    // A fraction is divided out and shown with up to two decimals (30000/1001 gives 29.97), and a
    // plain "24" is read as a whole rate. A zero denominator, three parts, letters, a negative
    // rate or a missing value give no text.
    const std::pair<std::optional<std::string>, std::optional<std::string>> rates[] = {
        {"25/1", "25 fps"}, {"30000/1001", "29.97 fps"}, {"/25", "25 fps"}, {"1/2/3", std::nullopt},
        {"0/0", std::nullopt}, {"25/0", std::nullopt}, {"x/y", std::nullopt}, {std::nullopt, std::nullopt},
        {"24", "24 fps"}, {"-25/1", std::nullopt},
    };
    // value_or("none") lets a missing input still print in the failure message.
    for (const auto& [in, out] : rates)
        EXPECT_EQ(frameRateText(in), out) << in.value_or("none");
}

// The change is the output's size relative to the source, as a rounded whole percent. 370 against
// 1000 gives 63% smaller, and 1004 against 1000 rounds to "0% larger" rather than "same size".
TEST(MediaDetailsTexts, SizeChangeAndLabel)
{
    using K = SizeChange::Kind;
    struct Case {
        std::optional<std::int64_t> source, output;
        SizeChange change;
        const char* text;
    };
    // A source of zero, a missing source or a negative output gives a default SizeChange, whose
    // text is "size change unknown". Only equal sizes give "same".
    const Case cases[] = {
        {1000, 1004, {K::larger, 0}, "0% larger"},  {100, 0, {K::smaller, 100}, "100% smaller"},
        {100, 250, {K::larger, 150}, "150% larger"}, {1000, 370, {K::smaller, 63}, "63% smaller"},
        {200, 201, {K::larger, 1}, "1% larger"},      {0, 10, {}, "size change unknown"},
        {std::nullopt, 10, {}, "size change unknown"}, {10, -1, {}, "size change unknown"},
        {42, 42, {K::same}, "same size"},
    };
    // The change is computed twice so that its value and its text are checked separately.
    for (const auto& c : cases) {
        EXPECT_EQ(sizeChange(c.source, c.output), c.change);
        EXPECT_EQ(sizeChangeText(sizeChange(c.source, c.output)), c.text);
    }
    // The label joins its title, the duration and the size with ", ". A missing size reads "size
    // unknown", zero bytes reads "Zero KB", and a missing duration is left out.
    EXPECT_EQ(accessibilityLabel("Source info", std::nullopt, 75), "Source info, 1:15, size unknown");
    EXPECT_EQ(accessibilityLabel("Output info", 0, std::nullopt), "Output info, Zero KB");
}

TEST(MediaDetailsRows, DecodedStrictlyAndBuiltInOrder)
{
    // This input exercises several rules at once. The "0/0" average rate gives way to r_frame_rate
    // 25/1, the unknown "extra" object is ignored, and only the first video stream (h264) is
    // described. The "+123" size is accepted, and format_long_name is preferred over format_name.
    const std::string full = R"({"streams":[
        {"codec_type":"audio","codec_name":"aac","sample_rate":"44100","channels":2},
        {"codec_type":"video","codec_name":"h264","width":1920,"height":1080,"avg_frame_rate":"0/0",
         "r_frame_rate":"25/1","pix_fmt":"yuv420p","extra":{"ignored":true}},
        {"codec_type":"video","codec_name":"mjpeg"}],
        "format":{"format_name":"mov,mp4","format_long_name":"QuickTime / MOV","duration":"75.2","size":"+123",
                  "bit_rate":"1234567"}})";
    // The File row shows only the last part of the path.
    const auto rows = rowsFromJSON(full, "/media/clip.mp4");
    ASSERT_TRUE(rows);
    // The rows follow a fixed order whatever the stream order in the JSON, and an Audio row is
    // present even when there is no audio stream.
    const Rows expected{{"File", "clip.mp4"},
                        {"Size", "123 bytes"},
                        {"Container", "QuickTime / MOV"},
                        {"Duration", "1:15"},
                        {"Bitrate", "1.2 Mb/s"},
                        {"Video", "h264 \u00B7 1920\u00D71080 \u00B7 25 fps"},
                        {"Pixel format", "yuv420p"},
                        {"Audio", "aac \u00B7 44.1 kHz \u00B7 stereo"}};
    EXPECT_EQ(*rows, expected);

    struct Case {
        const char* json;
        Rows rows;
    };
    // Bad values drop their own row rather than failing the parse: a size of "abc" or "12 " and a
    // duration of "x" are simply left out. An empty long name still gives an empty Container row.
    // A video stream without a codec name or a height gives no Video row, but its pixel format
    // still shows. The sample rate is shown in kHz with at most one decimal, so 22050 gives 22.1.
    // One channel reads "mono", two "stereo", and any other count "N ch".
    const Case cases[] = {
        {R"({"streams":[]})", {{"File", "clip.mp4"}, {"Audio", "none"}}},
        {R"({"format":{"size":"abc","format_long_name":"","format_name":"mp4"}})",
         {{"File", "clip.mp4"}, {"Container", ""}, {"Audio", "none"}}},
        {R"({"format":{"size":"12 ","duration":"x"}})", {{"File", "clip.mp4"}, {"Audio", "none"}}},
        {R"({"streams":[{"codec_type":"video","width":10,"pix_fmt":"rgb24"},{"codec_type":"audio","channels":0,"sample_rate":"-1"}]})",
         {{"File", "clip.mp4"}, {"Pixel format", "rgb24"}, {"Audio", "unknown \u00B7 0 ch"}}},
        {R"({"streams":[{"codec_type":"audio","codec_name":"opus","sample_rate":"48000","channels":6}],"format":null})",
         {{"File", "clip.mp4"}, {"Audio", "opus \u00B7 48 kHz \u00B7 6 ch"}}},
        {R"({"streams":[{"codec_type":"audio","codec_name":"pcm","sample_rate":"22050","channels":1}]})",
         {{"File", "clip.mp4"}, {"Audio", "pcm \u00B7 22.1 kHz \u00B7 mono"}}},
    };
    for (const auto& c : cases) {
        const auto built = rowsFromJSON(c.json, "/media/clip.mp4");
        ASSERT_TRUE(built) << c.json;
        EXPECT_EQ(*built, c.rows) << c.json;
    }
    // A field of the wrong JSON type fails the whole parse rather than dropping its row: a string
    // or fractional width, a numeric size, or streams given as an object. A top-level array and
    // text that is not JSON fail too.
    const char* unreadable[] = {
        R"({"streams":[{"codec_type":"video","width":"1920"}]})",
        R"({"streams":[{"codec_type":"video","width":19.5}]})",
        R"({"format":{"size":123}})",
        R"({"streams":{}})",
        R"([1,2])",
        "not json",
    };
    for (const char* json : unreadable) {
        const auto built = rowsFromJSON(json, "/media/clip.mp4");
        ASSERT_FALSE(built) << json;
        // Every one of these failures shares a single error text.
        EXPECT_EQ(errorText(built.error()), "ffprobe output couldn\u2019t be read");
    }
}

// Values the rows take from ffprobe's text rather than from the conversion's reading of it:
// cover art is still the video, a duration the conversion refuses is still a row.
TEST(MediaDetailsRows, ShowWhatFFprobePrintedNotWhatAConversionUses)
{
    // Unlike the parse failures above, these values are shown as ffprobe printed them. Cover art
    // marked attached_pic still fills the Video row, and a negative or infinite duration gives a
    // row reading "duration unknown" instead of no row. A bit_rate of "N/A" is left out, and a
    // size of "-0" reads "Zero KB".
    struct Case {
        const char* what;
        const char* json;
        Rows rows;
    };
    const Case cases[] = {
        {"cover art", R"({"streams":[{"index":0,"codec_type":"audio","codec_name":"mp3","sample_rate":"44100","channels":2},
            {"index":1,"codec_type":"video","codec_name":"png","width":64,"height":64,"r_frame_rate":"90000/1",
             "pix_fmt":"rgb24","disposition":{"attached_pic":1}}]})",
         {{"File", "clip.mp4"}, {"Video", "png \u00B7 64\u00D764 \u00B7 90000 fps"}, {"Pixel format", "rgb24"},
          {"Audio", "mp3 \u00B7 44.1 kHz \u00B7 stereo"}}},
        {"negative duration", R"({"format":{"duration":"-3"}})",
         {{"File", "clip.mp4"}, {"Duration", "duration unknown"}, {"Audio", "none"}}},
        {"infinite duration", R"({"format":{"duration":"inf"}})",
         {{"File", "clip.mp4"}, {"Duration", "duration unknown"}, {"Audio", "none"}}},
        {"container's short name only", R"({"format":{"format_name":"matroska,webm","bit_rate":"N/A"}})",
         {{"File", "clip.mp4"}, {"Container", "matroska,webm"}, {"Audio", "none"}}},
        {"NTSC rate and a small bitrate", R"({"streams":[{"codec_type":"video","codec_name":"mpeg2video",
            "avg_frame_rate":"30000/1001"}],"format":{"bit_rate":"64000","size":"-0"}})",
         {{"File", "clip.mp4"}, {"Size", "Zero KB"}, {"Bitrate", "64 kb/s"}, {"Video", "mpeg2video \u00B7 29.97 fps"},
          {"Audio", "none"}}},
    };
    // c.what names the case in both the parse check and the row comparison.
    for (const auto& c : cases) {
        const auto built = rowsFromJSON(c.json, "/media/clip.mp4");
        ASSERT_TRUE(built) << c.what;
        EXPECT_EQ(*built, c.rows) << c.what;
    }
}

// Runs the real ffprobe from the helpers directory on a generated 320x240 clip, then runs wrapper
// scripts in its place to test how load reports each kind of failure.
TEST(MediaDetailsLoad, RealFFprobeAndMisbehavingWrappers)
{
    test::TempDir dir;
    const auto clip = test::makeClip(dir / "clip.mp4", 2.0, true, 50, "320x240");
    {
        base::ProcessRunner runner;
        const auto rows = load(clip, test::helpersDir() / "ffprobe", runner);
        ASSERT_TRUE(rows);
        // The check is for at least seven rows, not an exact list, so extra rows from a different
        // ffprobe build do not fail the test.
        ASSERT_GE(rows->size(), 7u);
        EXPECT_EQ((*rows)[0], (Row{"File", "clip.mp4"}));
        auto value = [&](const char* label) {
            for (const auto& row : *rows) {
                if (row.label == label)
                    return row.value;
            }
            return std::string("<none>");
        };
        EXPECT_EQ(value("Duration"), "0:02");
        EXPECT_EQ(value("Video"), "h264 \u00B7 320\u00D7240 \u00B7 25 fps");
        EXPECT_EQ(value("Pixel format"), "yuv420p");
        // Only the codec prefix of the Audio row is checked, because the rest of that row depends
        // on the encoder.
        EXPECT_EQ(value("Audio").substr(0, 3), "aac");
        // The expected size comes from the file on disk through byteCountText, so the test does
        // not depend on how many bytes the encoder wrote.
        EXPECT_EQ(value("Size"), byteCountText(static_cast<std::int64_t>(std::filesystem::file_size(clip))).toStdString());
    }
    struct Case {
        const char* what;
        std::string script;
        std::string text;
    };
    // A non-zero exit gives "ffprobe failed", with stderr added after a colon when there is any. A
    // clean exit with empty output also fails. 5 MiB of spaces ahead of a valid "{}" gives the
    // too-much-metadata error, so the output size is checked before parsing. A string width fails
    // as unreadable.
    const Case cases[] = {
        {"exit 1 without a word", "exit 1\n", "ffprobe failed"},
        {"exit 1 with a reason", "echo 'clip.mp4: Invalid data found' >&2\nexit 1\n", "ffprobe failed: clip.mp4: Invalid data found"},
        {"nothing printed", "exit 0\n", "ffprobe failed"},
        {"5 MiB of output", "head -c 5242880 /dev/zero | tr '\\0' ' '\nprintf '{}'\n",
         "ffprobe reported more metadata than this popover can read"},
        {"strings for numbers", "printf '{\"streams\":[{\"codec_type\":\"video\",\"width\":\"1\"}]}'\n",
         "ffprobe output couldn\u2019t be read"},
    };
    for (const auto& c : cases) {
        // The script is written again at the same path on each pass, and a fresh ProcessRunner is
        // used for every case.
        const auto wrapper = test::writeScript(dir / "ffprobe-wrapper", c.script);
        base::ProcessRunner runner;
        const auto rows = load(clip, wrapper, runner);
        ASSERT_FALSE(rows) << c.what;
        EXPECT_EQ(errorText(rows.error()), c.text) << c.what;
    }
    base::ProcessRunner runner;
    // A missing executable gives a base::SysError alternative rather than an ffprobe failure, and
    // its text must not be empty.
    const auto missing = load(clip, dir / "no-such-ffprobe", runner);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(std::holds_alternative<base::SysError>(missing.error()));
    EXPECT_FALSE(errorText(missing.error()).empty());
}

} // namespace
} // namespace kestrova::app::MediaDetails
