/*
 * Checks the FFmpegCommandBuilder functions that turn conversion options into argument lists for
 * ffmpeg and gifsicle: MP4 and WebM encodes, trims, joins of several kept ranges through one
 * filter graph, VA-API encoding, the two GIF palette passes, gifsicle optimisation, frame analysis
 * and extraction, and audio extraction. AudioPlan::forSource decides first whether source audio is
 * dropped, copied or re-encoded, and the encoders then receive that plan. Most tests compare whole
 * lists, so the order of the arguments is part of what they pin down. A test builds its expected
 * list in the same order the builder emits: global flags, input seek, input, maps, metadata,
 * filters, codec, audio, container flags, progress, output.
 */
#include "converter_engine/ffmpeg_command_builder.h"

#include "converter_engine/preset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace kestrova::engine {
namespace {

namespace B = FFmpegCommandBuilder;
using L = ArgumentList;

// The input path contains a space, showing that paths travel as single list elements without any
// quoting.
const std::filesystem::path kIn = "/media/in put.mov";
const std::filesystem::path kOut = "/dest/out.mp4";
const std::filesystem::path kPalette = "/work/palette.png";

constexpr AudioPlan kNone{AudioPlan::Mode::none};
constexpr AudioPlan kCopy{AudioPlan::Mode::copy};
constexpr AudioPlan kAAC{AudioPlan::Mode::transcodeAAC};

// Trim times are passed as text, so the tests can use every time syntax the builder reads.
ConversionOptions withTrim(ConversionOptions options, std::optional<std::string> start, std::optional<std::string> end)
{
    options.trim = Trim{std::move(start), std::move(end)};
    return options;
}

// The MP4 H.264 preset, which the expected lists show as libx264, medium, CRF 33, yuv420p.
ConversionOptions h264() { return Preset::mp4H264().options(); }

TEST(AudioPlan, FollowsTheSourceAudio)
{
    struct Case { bool hasAudio; std::optional<std::string_view> codec; AudioPlan::Mode mode; };
    // Audio is copied only when the source has audio and its codec is exactly "aac"; the
    // comparison is case-sensitive, so "AAC" is re-encoded, as are other or unknown codecs. No
    // audio means none, whatever the codec.
    const Case cases[] = {
        {false, "aac", AudioPlan::Mode::none},
        {true, "aac", AudioPlan::Mode::copy},
        {true, "AAC", AudioPlan::Mode::transcodeAAC},
        {true, "opus", AudioPlan::Mode::transcodeAAC},
        {true, std::nullopt, AudioPlan::Mode::transcodeAAC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codec.value_or("<none>")));
        EXPECT_EQ(AudioPlan::forSource(c.hasAudio, c.codec).mode, c.mode);
    }
}

TEST(FFmpegCommandBuilder, PlainH264OfAnAACSourceCopiesTheAudio)
{
    EXPECT_EQ(B::mp4Arguments({.input = kIn, .output = kOut, .options = h264(), .audioPlan = kCopy,
                               .sourceVideoCodec = "h264"}),
              (L{"-y", "-nostdin", "-v", "error", "-i", kIn, "-map", "0:V:0", "-map", "0:a:0", "-map_metadata", "0",
                 "-c:v", "libx264", "-preset", "medium", "-crf", "33", "-pix_fmt", "yuv420p", "-c:a", "copy",
                 "-movflags", "+faststart", "-progress", "pipe:1", kOut}));
}

TEST(FFmpegCommandBuilder, TrimsMoveBeforeTheInputAndDropChaptersAndCopiedAudio)
{
    // "1:05.5" is read as 65.5 s and placed before "-i" as an input seek. Any trim drops chapters,
    // and a copy plan turns into AAC at 128k.
    EXPECT_EQ(B::mp4Arguments({.input = kIn, .output = kOut, .options = withTrim(h264(), "1:05.5", std::nullopt),
                               .audioPlan = kCopy, .sourceVideoCodec = "h264"}),
              (L{"-y", "-nostdin", "-v", "error", "-ss", "65.500000", "-i", kIn, "-map", "0:V:0", "-map", "0:a:0",
                 "-map_metadata", "0", "-map_chapters", "-1", "-c:v", "libx264", "-preset", "medium", "-crf", "33",
                 "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart", "-progress",
                 "pipe:1", kOut}));

    // The audio decision for each trim shape and plan.
    struct Case {
        const char* name;
        std::optional<std::string> start, end;
        AudioPlan plan;
        L inputTrim;
        L audio;
    };
    const L aac{"-c:a", "aac", "-b:a", "128k"};
    const Case cases[] = {
        {"end only, copy", std::nullopt, "8", kCopy, {"-to", "8.000000"}, aac},
        {"end only, transcode", std::nullopt, "8", kAAC, {"-to", "8.000000"}, aac},
        {"end only, none", std::nullopt, "8", kNone, {"-to", "8.000000"}, {"-an"}},
        {"start and end, none", "2", "8", kNone, {"-ss", "2.000000", "-to", "8.000000"}, {"-an"}},
        {"start and end, transcode", "2", "8", kAAC, {"-ss", "2.000000", "-to", "8.000000"}, aac},
        {"no trim, none", std::nullopt, std::nullopt, kNone, {}, {"-an"}},
        // ffmpeg refuses "60:10" and reads "1e1" its own way: it gets our seconds.
        {"texts ffmpeg reads otherwise", "60:10", "1e1:30", kNone, {"-ss", "3610.000000", "-to", "630.000000"}, {"-an"}},
        {"no trim, transcode", std::nullopt, std::nullopt, kAAC, {}, aac},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Chapters are dropped exactly when either end of the trim is set.
        const bool trimmed = c.start || c.end;
        L expected{"-y", "-nostdin", "-v", "error"};
        expected.insert(expected.end(), c.inputTrim.begin(), c.inputTrim.end());
        expected.insert(expected.end(), {"-i", kIn, "-map", "0:V:0"});
        if (c.plan.mode != AudioPlan::Mode::none)
            expected.insert(expected.end(), {"-map", "0:a:0"});
        expected.insert(expected.end(), {"-map_metadata", "0"});
        if (trimmed)
            expected.insert(expected.end(), {"-map_chapters", "-1"});
        expected.insert(expected.end(),
                        {"-c:v", "libx264", "-preset", "medium", "-crf", "33", "-pix_fmt", "yuv420p"});
        expected.insert(expected.end(), c.audio.begin(), c.audio.end());
        expected.insert(expected.end(), {"-movflags", "+faststart", "-progress", "pipe:1", kOut});
        EXPECT_EQ(B::mp4Arguments({.input = kIn, .output = kOut, .options = withTrim(h264(), c.start, c.end),
                                   .audioPlan = c.plan, .sourceVideoCodec = "h264"}),
                  expected);
    }
}

TEST(FFmpegCommandBuilder, HardwareDecodingOnlyForAV1Sources)
{
    struct Case { std::optional<std::string> codec; bool hwaccel; };
    // Hardware decoding is requested only for the exact lowercase name "av1"; "AV1" and an unknown
    // codec get none.
    const Case cases[] = {{"av1", true}, {"AV1", false}, {"hevc", false}, {"h264", false}, {std::nullopt, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec.value_or("<none>"));
        const L expectedStart = c.hwaccel ? L{"-y", "-nostdin", "-v", "error", "-hwaccel", "auto", "-i", kIn}
                                          : L{"-y", "-nostdin", "-v", "error", "-i", kIn};
        // Only the head of each list is compared, because the rest differs between the four
        // builders.
        const auto startsWith = [&](const L& list) {
            return list.size() >= expectedStart.size() &&
                   L(list.begin(), list.begin() + static_cast<long>(expectedStart.size())) == expectedStart;
        };
        EXPECT_TRUE(startsWith(B::mp4Arguments({.input = kIn, .output = kOut, .options = h264(), .audioPlan = kCopy,
                                                .sourceVideoCodec = c.codec})));
        EXPECT_TRUE(startsWith(B::webmArguments(kIn, kOut, Preset::webmVP9().options(), kCopy, std::nullopt, c.codec)));
        EXPECT_TRUE(startsWith(B::paletteArguments(kIn, kPalette, Preset::gifFull().options(), std::nullopt, c.codec)));
        const L use = B::paletteUseArguments(kIn, kPalette, kOut, Preset::gifFull().options(), std::nullopt, c.codec);
        ASSERT_TRUE(startsWith(use));
        // In the palette-use pass, the palette is the second input and follows the source input
        // directly.
        EXPECT_EQ(use[expectedStart.size()], "-i");
        EXPECT_EQ(use[expectedStart.size() + 1], kPalette);
    }
}

// The codec group (and what follows up to the audio) of each encoder.
TEST(FFmpegCommandBuilder, CodecGroupsOfEachEncoder)
{
    struct Case { const char* name; ConversionOptions options; L videoFilter; L codec; };
    // With the CRF reset, the cases show the encoder defaults: 23 for libx264 and 28 for libx265.
    // H.265 outputs always add the hvc1 tag, and the hardware presets use "-q:v" instead of a CRF.
    ConversionOptions h264Fast = h264();
    h264Fast.preset = "veryfast";
    h264Fast.crf = 18;
    ConversionOptions h265Default = Preset::mp4H265().options();
    h265Default.crf.reset();
    ConversionOptions h264NoCrf = h264();
    h264NoCrf.crf.reset();
    ConversionOptions wide = h264();
    // 1281 is odd and becomes scale=1280:-2, an even width; the height side uses -2 so ffmpeg
    // keeps the aspect with an even value.
    wide.scale = Scale::fitWidth(1281);
    ConversionOptions tall = h264();
    tall.scale = Scale::fitHeight(720);
    ConversionOptions third = h264();
    // Relative sizes round to even widths: a third is trunc(iw/6)*2 and a half (the Half preset)
    // is trunc(iw/4)*2.
    third.scale = Scale::third();
    const Case cases[] = {
        {"h264 speed and crf", h264Fast, {},
         {"-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p"}},
        {"h264 default crf", h264NoCrf, {}, {"-c:v", "libx264", "-preset", "medium", "-crf", "23", "-pix_fmt", "yuv420p"}},
        {"h265 preset", Preset::mp4H265().options(), {},
         {"-c:v", "libx265", "-preset", "medium", "-crf", "35", "-pix_fmt", "yuv420p", "-tag:v", "hvc1"}},
        {"h265 default crf", h265Default, {},
         {"-c:v", "libx265", "-preset", "medium", "-crf", "28", "-pix_fmt", "yuv420p", "-tag:v", "hvc1"}},
        {"av1", Preset::mp4AV1().options(), {}, {"-c:v", "libsvtav1", "-preset", "8", "-crf", "32", "-pix_fmt", "yuv420p"}},
        {"h264 VideoToolbox name without a VA-API node", Preset::mp4H264VT().options(), {},
         {"-c:v", "h264_videotoolbox", "-q:v", "50", "-pix_fmt", "yuv420p"}},
        {"hevc hardware", Preset::mp4H265VT().options(), {},
         {"-c:v", "hevc_videotoolbox", "-q:v", "50", "-pix_fmt", "yuv420p", "-tag:v", "hvc1"}},
        {"half size", Preset::mp4H264Half().options(), {"-vf", "scale=trunc(iw/4)*2:-2"},
         {"-c:v", "libx264", "-preset", "medium", "-crf", "29", "-pix_fmt", "yuv420p"}},
        {"third size", third, {"-vf", "scale=trunc(iw/6)*2:-2"},
         {"-c:v", "libx264", "-preset", "medium", "-crf", "33", "-pix_fmt", "yuv420p"}},
        {"odd width rounded down", wide, {"-vf", "scale=1280:-2"},
         {"-c:v", "libx264", "-preset", "medium", "-crf", "33", "-pix_fmt", "yuv420p"}},
        {"fit height", tall, {"-vf", "scale=-2:720"},
         {"-c:v", "libx264", "-preset", "medium", "-crf", "33", "-pix_fmt", "yuv420p"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With a plan of none there is no audio map, and "-an" follows the codec group.
        L expected{"-y", "-nostdin", "-v", "error", "-i", kIn, "-map", "0:V:0", "-map_metadata", "0"};
        expected.insert(expected.end(), c.videoFilter.begin(), c.videoFilter.end());
        expected.insert(expected.end(), c.codec.begin(), c.codec.end());
        expected.insert(expected.end(), {"-an", "-movflags", "+faststart", "-progress", "pipe:1", kOut});
        EXPECT_EQ(B::mp4Arguments({.input = kIn, .output = kOut, .options = c.options, .audioPlan = kNone,
                                   .sourceVideoCodec = "h264"}), expected);
    }
}

TEST(FFmpegCommandBuilder, FrameRateAddsAFilterAndALengthLimitWhenTheLengthIsKnown)
{
    ConversionOptions options = Preset::mp4H264Half().options();
    options.fps = 30;
    // The fps filter is appended to the scale chain. Because the length is known (7.25 − 2 =
    // 5.25), an output "-t" with nine decimals goes after "-movflags" and before "-progress".
    EXPECT_EQ(B::mp4Arguments({.input = kIn, .output = kOut, .options = withTrim(options, "2", "00:00:07.25"),
                               .audioPlan = kAAC, .sourceVideoCodec = "h264"}),
              (L{"-y", "-nostdin", "-v", "error", "-ss", "2.000000", "-to", "7.250000", "-i", kIn, "-map", "0:V:0", "-map",
                 "0:a:0", "-map_metadata", "0", "-map_chapters", "-1", "-vf", "scale=trunc(iw/4)*2:-2,fps=30", "-c:v",
                 "libx264", "-preset", "medium", "-crf", "29", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k",
                 "-movflags", "+faststart", "-t", "5.250000000", "-progress", "pipe:1", kOut}));

    // Without a known length (only a start, or an unreadable end) there is no "-t".
    for (const Trim& trim : {Trim{"2", std::nullopt}, Trim{std::nullopt, "soon"}, Trim{"9", "3"}}) {
        SCOPED_TRACE(trim.start.value_or("") + "-" + trim.end.value_or(""));
        const L list = B::mp4Arguments({.input = kIn, .output = kOut,
                                        .options = withTrim(options, trim.start, trim.end), .audioPlan = kAAC,
                                        .sourceVideoCodec = "h264"});
        EXPECT_EQ(std::find(list.begin(), list.end(), "-t"), list.end());
        EXPECT_NE(std::find(list.begin(), list.end(), "scale=trunc(iw/4)*2:-2,fps=30"), list.end());
    }
    // A known length without a frame rate adds no "-t" either.
    const L plain = B::mp4Arguments({.input = kIn, .output = kOut, .options = withTrim(h264(), "2", "8"),
                                     .audioPlan = kAAC, .sourceVideoCodec = "h264"});
    EXPECT_EQ(std::find(plain.begin(), plain.end(), "-t"), plain.end());
}

TEST(FFmpegCommandBuilder, KeptRangesGraphJoinsVideoAndAudio)
{
    const std::vector<Trim> ranges{{"1", "3"}, {"5", "6.5"}};
    // The video is split once per range. The audio is resampled with async=1 from first_pts=0 and
    // padded to the last range's end (6.5), then split. Each copy is trimmed to its range with its
    // timestamps reset to zero, and the pieces alternate video, audio into a concat that produces
    // [jv] and [ja].
    EXPECT_EQ(B::keptRangesGraph(ranges, true),
              "[0:V:0]split=2[vs0][vs1];[0:a:0]aresample=async=1:first_pts=0,apad=whole_dur=6.500000,asplit=2[as0]"
              "[as1];[vs0]trim=start=1.000000:end=3.000000,setpts=PTS-STARTPTS[v0];[as0]atrim=start=1.000000:end="
              "3.000000,asetpts=PTS-STARTPTS[a0];[vs1]trim=start=5.000000:end=6.500000,setpts=PTS-STARTPTS[v1];[as1]"
              "atrim=start=5.000000:end=6.500000,asetpts=PTS-STARTPTS[a1];[v0][a0][v1][a1]concat=n=2:v=1:a=1[jv][ja]");
    // Time texts in every syntax are read as seconds; no audio labels without audio.
    const std::vector<Trim> single{{"0:01:02.25", "1:03"}};
    // "0:01:02.25" reads as 62.25 s and "1:03" as 63 s; without audio there is no audio branch and
    // concat uses a=0.
    EXPECT_EQ(B::keptRangesGraph(single, false),
              "[0:V:0]split=1[vs0];[vs0]trim=start=62.250000:end=63.000000,setpts=PTS-STARTPTS[v0];"
              "[v0]concat=n=1:v=1:a=0[jv]");
}

TEST(FFmpegCommandBuilder, KeptRangesGraphRefusesWhatNoCallerMayPass)
{
    // Refused inputs: no ranges, more than 500, a later range without a start, a range without an
    // end, an unreadable end, and a negative start. The graph builder, the MP4 builder and the
    // palette pass all throw invalid_argument for each of them.
    const std::vector<std::vector<Trim>> refused = {
        {},
        std::vector<Trim>(501, Trim{"0", "1"}),
        {{"1", "2"}, {std::nullopt, "3"}},
        {{"1", std::nullopt}},
        {{"1", "two"}},
        {{"-1", "2"}},
    };
    for (const auto& ranges : refused) {
        SCOPED_TRACE(ranges.size());
        EXPECT_THROW(B::keptRangesGraph(ranges, true), std::invalid_argument);
        EXPECT_THROW(B::mp4Arguments({.input = kIn, .output = kOut, .options = h264(), .audioPlan = kAAC,
                                      .keptRanges = ranges, .sourceVideoCodec = "h264"}), std::invalid_argument);
        EXPECT_THROW(B::paletteArguments(kIn, kPalette, Preset::gifFull().options(), ranges, "h264"),
                     std::invalid_argument);
    }
    // 500 ranges is the largest count accepted.
    EXPECT_NO_THROW(B::keptRangesGraph(std::vector<Trim>(500, Trim{"0", "1"}), true));
}

TEST(FFmpegCommandBuilder, JoinedMP4UsesTheGraphAndIgnoresTheOwnTrim)
{
    const std::vector<Trim> ranges{{"1", "3"}, {"5", "6.5"}};
    const std::string graph = B::keptRangesGraph(ranges, true);
    // The options' own trim must not reach the command line of a join.
    EXPECT_EQ(B::mp4Arguments({.input = kIn, .output = kOut, .options = withTrim(h264(), "4", "9"), .audioPlan = kCopy,
                               .keptRanges = ranges, .sourceVideoCodec = "h264"}),
              (L{"-y", "-nostdin", "-v", "error", "-i", kIn, "-filter_complex", graph + ";[jv]null[outv]", "-map",
                 "[outv]", "-map", "[ja]", "-map_metadata", "0", "-map_chapters", "-1", "-c:v", "libx264", "-preset",
                 "medium", "-crf", "33", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-movflags",
                 "+faststart", "-progress", "pipe:1", kOut}));

    ConversionOptions options = Preset::mp4H264Half().options();
    options.fps = 24;
    // Scale and fps follow [jv] inside the graph, not in "-vf". The "-t" of 3.5 is the sum of the
    // kept lengths: (3 − 1) + (6.5 − 5).
    EXPECT_EQ(B::mp4Arguments({.input = kIn, .output = kOut, .options = options, .audioPlan = kNone,
                               .keptRanges = ranges, .sourceVideoCodec = "h264"}),
              (L{"-y", "-nostdin", "-v", "error", "-i", kIn, "-filter_complex",
                 B::keptRangesGraph(ranges, false) + ";[jv]scale=trunc(iw/4)*2:-2,fps=24[outv]", "-map", "[outv]",
                 "-map_metadata", "0", "-map_chapters", "-1", "-c:v", "libx264", "-preset", "medium", "-crf", "29",
                 "-pix_fmt", "yuv420p", "-an", "-movflags", "+faststart", "-t", "3.500000000", "-progress", "pipe:1",
                 kOut}));
}

TEST(FFmpegCommandBuilder, WebMAlwaysEncodesOpus)
{
    const std::filesystem::path out = "/dest/out.webm";
    const L head{"-y", "-nostdin", "-v", "error", "-i", kIn, "-map", "0:V:0", "-map", "0:a:0", "-map_metadata", "0"};
    const L video{"-c:v", "libvpx-vp9", "-deadline", "good", "-cpu-used", "4", "-row-mt", "1",
                  "-crf", "33", "-b:v", "0", "-pix_fmt", "yuv420p"};
    // WebM always encodes Opus at 128k whether the plan says copy or AAC, and it has no
    // "-movflags".
    for (AudioPlan plan : {kCopy, kAAC}) {
        L expected = head;
        expected.insert(expected.end(), video.begin(), video.end());
        expected.insert(expected.end(), {"-c:a", "libopus", "-b:a", "128k", "-progress", "pipe:1", out});
        EXPECT_EQ(B::webmArguments(kIn, out, Preset::webmVP9().options(), plan, std::nullopt, "h264"), expected);
    }

    ConversionOptions options = Preset::webmVP9().options();
    options.crf.reset();
    options.fps = 15;
    options.scale = Scale::half();
    const std::vector<Trim> ranges{{"0", "2"}, {"10", "10.5"}};
    // With the CRF reset, VP9 still gets CRF 33. Half scale and fps 15 go after [jv], and "-t" is
    // 2 + 0.5 = 2.5.
    EXPECT_EQ(B::webmArguments(kIn, out, options, kNone, ranges, std::nullopt),
              (L{"-y", "-nostdin", "-v", "error", "-i", kIn, "-filter_complex",
                 B::keptRangesGraph(ranges, false) + ";[jv]scale=trunc(iw/4)*2:-2,fps=15[outv]", "-map", "[outv]",
                 "-map_metadata", "0", "-map_chapters", "-1", "-c:v", "libvpx-vp9", "-deadline", "good", "-cpu-used",
                 "4", "-row-mt", "1", "-crf", "33", "-b:v", "0", "-pix_fmt", "yuv420p", "-an", "-t", "2.500000000",
                 "-progress", "pipe:1", out}));
}

TEST(FFmpegCommandBuilder, EncodersRefuseTheOtherContainers)
{
    // Each builder accepts only its own container and codecs: a WebM or GIF preset, or VP9 inside
    // MP4, make the MP4 builder throw, and an MP4 or H.264 WebM makes the WebM builder throw.
    EXPECT_THROW(B::mp4Arguments({.input = kIn, .output = kOut, .options = Preset::webmVP9().options(),
                                  .audioPlan = kAAC, .sourceVideoCodec = "h264"}),
                 std::invalid_argument);
    EXPECT_THROW(B::mp4Arguments({.input = kIn, .output = kOut, .options = Preset::gifFull().options(),
                                  .audioPlan = kAAC, .sourceVideoCodec = "h264"}),
                 std::invalid_argument);
    ConversionOptions mp4vp9 = h264();
    mp4vp9.format = OutputFormat::mp4(VideoCodec::vp9);
    EXPECT_THROW(B::mp4Arguments({.input = kIn, .output = kOut, .options = mp4vp9, .audioPlan = kAAC,
                                  .sourceVideoCodec = "h264"}), std::invalid_argument);
    EXPECT_THROW(B::webmArguments(kIn, kOut, h264(), kAAC, std::nullopt, "h264"), std::invalid_argument);
    ConversionOptions webmH264 = h264();
    webmH264.format = OutputFormat::webm(VideoCodec::h264);
    EXPECT_THROW(B::webmArguments(kIn, kOut, webmH264, kAAC, std::nullopt, "h264"), std::invalid_argument);
}

TEST(FFmpegCommandBuilder, VaapiFormOfHardwareH264)
{
    const std::string node = "/dev/dri/renderD129";
    // With a render node, the hardware H.264 preset becomes h264_vaapi at constant QP.
    // "-vaapi_device" goes before every other argument, and frames are converted to nv12 and
    // uploaded at the end of the filter chain.
    EXPECT_EQ(B::mp4Arguments({.input = kIn, .output = kOut, .options = Preset::mp4H264VT().options(),
                               .audioPlan = kCopy, .sourceVideoCodec = "h264", .vaapiDevice = node}),
              (L{"-vaapi_device", node, "-y", "-nostdin", "-v", "error", "-i", kIn, "-map", "0:V:0", "-map", "0:a:0",
                 "-map_metadata", "0", "-vf", "format=nv12,hwupload", "-c:v", "h264_vaapi", "-rc_mode", "CQP", "-qp",
                 "26", "-c:a", "copy", "-movflags", "+faststart", "-progress", "pipe:1", kOut}));

    // Quality 0..100 maps onto QP 51..2; the upload ends whatever chain there is.
    struct Case { std::optional<int> crf; Scale scale; const char* qp; const char* chain; };
    // The cases fit QP = 51 − round(quality × 49 / 100): 75 gives 51 − 37 = 14, 2 gives 51 − 1 =
    // 50, and 0 and 1 both give 51.
    const Case cases[] = {
        {0, Scale::original(), "51", "format=nv12,hwupload"},
        {1, Scale::original(), "51", "format=nv12,hwupload"},
        {2, Scale::original(), "50", "format=nv12,hwupload"},
        {75, Scale::half(), "14", "scale=trunc(iw/4)*2:-2,format=nv12,hwupload"},
        {100, Scale::fitWidth(640), "2", "scale=640:-2,format=nv12,hwupload"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.qp);
        ConversionOptions options = Preset::mp4H264VT().options();
        options.crf = c.crf;
        options.scale = c.scale;
        const L list = B::mp4Arguments({.input = kIn, .output = kOut, .options = options, .audioPlan = kNone,
                                        .vaapiDevice = node});
        // Any scale comes first in the chain, the upload last; the codec and QP follow directly,
        // then "-an" because the plan is none.
        const L expectedTail{"-vf", c.chain, "-c:v", "h264_vaapi", "-rc_mode", "CQP", "-qp", c.qp, "-an"};
        auto at = std::find(list.begin(), list.end(), "-vf");
        ASSERT_NE(at, list.end());
        EXPECT_EQ(L(at, at + static_cast<long>(expectedTail.size())), expectedTail);
    }

    // A join's "null" chain becomes the upload alone.
    const std::vector<Trim> ranges{{"1", "3"}};
    const L joined = B::mp4Arguments({.input = kIn, .output = kOut, .options = Preset::mp4H264VT().options(),
                                      .audioPlan = kAAC, .keptRanges = ranges, .sourceVideoCodec = "h264",
                                      .vaapiDevice = node});
    auto graph = std::find(joined.begin(), joined.end(), "-filter_complex");
    ASSERT_NE(graph, joined.end());
    // In a join, the upload replaces the "null" after [jv], and the device flag still heads the
    // list.
    EXPECT_EQ(*(graph + 1), B::keptRangesGraph(ranges, true) + ";[jv]format=nv12,hwupload[outv]");
    EXPECT_EQ(L(joined.begin(), joined.begin() + 2), (L{"-vaapi_device", node}));

    // The node changes nothing for a software encoder.
    EXPECT_EQ(B::mp4Arguments({.input = kIn, .output = kOut, .options = h264(), .audioPlan = kCopy,
                               .sourceVideoCodec = "h264", .vaapiDevice = node}),
              B::mp4Arguments({.input = kIn, .output = kOut, .options = h264(), .audioPlan = kCopy,
                               .sourceVideoCodec = "h264"}));
}

TEST(FFmpegCommandBuilder, ExpectedOutputDuration)
{
    struct Case {
        const char* name;
        Trim trim;
        KeptRanges ranges;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"no trim", {}, std::nullopt, std::nullopt},
        {"start only", {"5", std::nullopt}, std::nullopt, std::nullopt},
        {"end only", {std::nullopt, "1:30"}, std::nullopt, "90.000000000"},
        {"start and end", {"5", "8"}, std::nullopt, "3.000000000"},
        {"end before start", {"8", "5"}, std::nullopt, std::nullopt},
        {"end equal to start", {"5", "5"}, std::nullopt, std::nullopt},
        {"zero end", {std::nullopt, "0"}, std::nullopt, std::nullopt},
        {"unreadable end", {"1", "1:xx"}, std::nullopt, std::nullopt},
        {"unreadable start", {"one", "3"}, std::nullopt, std::nullopt},
        {"two ranges", {"100", "200"}, std::vector<Trim>{{"0", "2"}, {"10", "10.5"}}, "2.500000000"},
        {"range from the beginning", {}, std::vector<Trim>{{std::nullopt, "2"}}, "2.000000000"},
        {"range without an end", {}, std::vector<Trim>{{"0", "2"}, {"3", std::nullopt}}, std::nullopt},
        {"reversed range among good ones", {}, std::vector<Trim>{{"0", "2"}, {"4", "3"}}, std::nullopt},
        {"no ranges", {"0", "2"}, std::vector<Trim>{}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(B::outputDurationText(c.trim, c.ranges), c.text);
    }
}

TEST(FFmpegCommandBuilder, GifFilterChains)
{
    ConversionOptions noFps = Preset::gifFull().options();
    noFps.fps.reset();
    ConversionOptions exactWidth = noFps;
    exactWidth.scale = Scale::fitWidth(321);
    struct Case { const char* name; ConversionOptions options; KeptRanges ranges; const char* chain; };
    const Case cases[] = {
        {"default rate", noFps, std::nullopt, "fps=10"},
        {"small with a trim", withTrim(Preset::gifSmall().options(), "5", "8"), std::nullopt,
         "scale=iw/3:-2,fps=6,trim=duration=3.000000000"},
        {"small, start only", withTrim(Preset::gifSmall().options(), "5", std::nullopt), std::nullopt,
         "scale=iw/3:-2,fps=6"},
        {"full with ranges", Preset::gifFull().options(), std::vector<Trim>{{"0", "2"}, {"10", "10.5"}},
         "fps=10,trim=duration=2.500000000"},
        {"exact width", exactWidth, std::nullopt,
         "scale=321:-2,fps=10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(B::videoFilterChain(c.options, c.ranges), c.chain);
    }
    // An MP4 with no scale and no fps has no chain at all. A trimmed MP4 with fps gets only
    // "fps=12", because its length is limited by "-t" and not by trim=duration.
    EXPECT_EQ(B::videoFilterChain(h264(), std::nullopt), std::nullopt);
    ConversionOptions mp4Trimmed = withTrim(h264(), "1", "2");
    mp4Trimmed.fps = 12;
    EXPECT_EQ(B::videoFilterChain(mp4Trimmed, std::nullopt), "fps=12");
}

TEST(FFmpegCommandBuilder, GifPalettePasses)
{
    const std::filesystem::path gif = "/dest/out.gif";
    const ConversionOptions small = withTrim(Preset::gifSmall().options(), "5", "8");
    const std::string chain = "scale=iw/3:-2,fps=6,trim=duration=3.000000000";
    // The first pass builds the palette from the same chain plus palettegen over the whole clip;
    // "-update 1" writes that one image to the palette path.
    EXPECT_EQ(B::paletteArguments(kIn, kPalette, small, std::nullopt, "hevc"),
              (L{"-y", "-nostdin", "-v", "error", "-ss", "5.000000", "-to", "8.000000", "-i", kIn, "-map", "0:V:0", "-vf",
                 chain + ",palettegen=stats_mode=full", "-update", "1", "-progress", "pipe:1", kPalette}));
    // The second pass reads source and palette and applies the small preset's bayer dither; the
    // diff_mode is rectangle in both forms.
    EXPECT_EQ(B::paletteUseArguments(kIn, kPalette, gif, small, std::nullopt, "hevc"),
              (L{"-y", "-nostdin", "-v", "error", "-ss", "5.000000", "-to", "8.000000", "-i", kIn, "-i", kPalette,
                 "-filter_complex",
                 "[0:V:0]" + chain + "[s]; [s][1:v]paletteuse=dither=bayer:diff_mode=rectangle", "-progress",
                 "pipe:1", gif}));

    const std::vector<Trim> ranges{{"1", "3"}, {"5", "6.5"}};
    const std::string graph = B::keptRangesGraph(ranges, false);
    const ConversionOptions full = withTrim(Preset::gifFull().options(), "0", "100");
    // With ranges, the options' 0–100 trim is ignored again. The chain's trim=duration is the
    // joined length 3.5, and the palette leaves the graph through a [palette] label.
    EXPECT_EQ(B::paletteArguments(kIn, kPalette, full, ranges, "h264"),
              (L{"-y", "-nostdin", "-v", "error", "-i", kIn, "-filter_complex",
                 graph + ";[jv]fps=10,trim=duration=3.500000000,palettegen=stats_mode=full[palette]", "-map",
                 "[palette]", "-update", "1", "-progress", "pipe:1", kPalette}));
    // The full preset's dither is sierra2_4a; in the join form the chain ends in null[s] before
    // paletteuse.
    EXPECT_EQ(B::paletteUseArguments(kIn, kPalette, gif, full, ranges, "h264"),
              (L{"-y", "-nostdin", "-v", "error", "-i", kIn, "-i", kPalette, "-filter_complex",
                 graph + ";[jv]fps=10,trim=duration=3.500000000,null[s];[s][1:v]paletteuse=dither=sierra2_4a:"
                         "diff_mode=rectangle",
                 "-progress", "pipe:1", gif}));

    // A stored dither is spliced into the graph: anything but a plain name could add filters.
    for (const char* dither : {"bayer,drawtext=text=x", "", "sierra2_4a[s]", "a b"}) {
        SCOPED_TRACE(dither);
        ConversionOptions hostile = Preset::gifFull().options();
        hostile.dither = dither;
        EXPECT_THROW(B::paletteUseArguments(kIn, kPalette, gif, hostile, std::nullopt, "h264"), std::invalid_argument);
    }
}

TEST(FFmpegCommandBuilder, GifsicleLossyLevels)
{
    const std::filesystem::path in = "/work/out.gif";
    const std::filesystem::path out = "/work/.converting-1234abcd-opt-out.gif";
    struct Case { GifLossy lossy; L expected; };
    // An explicit level gives "--lossy=N", even for 0. The default gives a bare "--lossy", and off
    // gives no lossy flag; "-O3 -o out in" always follows.
    const Case cases[] = {
        {GifLossy::level(80), {"--lossy=80", "-O3", "-o", out, in}},
        {GifLossy::level(0), {"--lossy=0", "-O3", "-o", out, in}},
        {GifLossy::defaultLevel(), {"--lossy", "-O3", "-o", out, in}},
        {GifLossy::off(), {"-O3", "-o", out, in}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.front());
        ConversionOptions options = Preset::gifSmall().options();
        options.lossy = c.lossy;
        EXPECT_EQ(B::gifsicleArguments(in, out, options), c.expected);
    }
}

// --- frame export and audio extraction ---

TEST(FFmpegCommandBuilder, SeekTrimEndAndScaleFilters)
{
    struct Case { double seconds; L expected; };
    // Zero, negative and NaN times give no seek at all. Any positive time uses the fast
    // "-noaccurate_seek" and six decimals, so 0.0000004 still seeks, to 0.000000, and 3601.1234567
    // rounds to 3601.123457.
    const Case cases[] = {
        {0, {}},
        {-3, {}},
        {std::nan(""), {}},
        {12.5, {"-noaccurate_seek", "-ss", "12.500000"}},
        {0.0000004, {"-noaccurate_seek", "-ss", "0.000000"}},
        {3601.1234567, {"-noaccurate_seek", "-ss", "3601.123457"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(B::seekArguments(c.seconds), c.expected);
    }
    EXPECT_EQ(B::trimEndPrefix(std::nullopt), "");
    // The trailing comma lets the prefix sit directly in front of the next filter.
    EXPECT_EQ(B::trimEndPrefix(7.25), "trim=end=7.250000,");
    // Landscape frames cap the width, and other frames cap the height, at the bound via min, so
    // small sources are never enlarged; the other side takes the -1 or -2 given.
    EXPECT_EQ(B::boundedScaleFilter(1280, -1), "scale='if(gte(iw,ih),min(1280,iw),-1)':'if(gte(iw,ih),-1,min(1280,ih))'");
    EXPECT_EQ(B::boundedScaleFilter(320, -2), "scale='if(gte(iw,ih),min(320,iw),-2)':'if(gte(iw,ih),-2,min(320,ih))'");
}

TEST(FFmpegCommandBuilder, SelectExpressionsComeInBatchesOfFifty)
{
    const std::vector<std::int64_t> few{0, 1001, -5};
    // The first argument is where the expression starts in the list: starting at 2 leaves only -5.
    // Commas are escaped with a backslash so they stay inside the select argument.
    EXPECT_EQ(B::selectExpression(0, few), "(eq(pts\\,0)+eq(pts\\,1001)+eq(pts\\,-5))");
    EXPECT_EQ(B::selectExpression(2, few), "(eq(pts\\,-5))");

    std::vector<std::int64_t> many;
    for (std::int64_t i = 0; i < 120; ++i)
        many.push_back(i * 512);
    // 120 timestamps in batches of 50 give 50, 50 and 20 terms, each batch in its own parentheses,
    // starting with the timestamp at index b × 50.
    const std::vector<std::string> batches = B::selectBatches(0, many.size(), 50, many);
    ASSERT_EQ(batches.size(), 3u);
    const std::size_t expectedTerms[] = {50, 50, 20};
    for (std::size_t b = 0; b < 3; ++b) {
        SCOPED_TRACE(b);
        std::size_t terms = 0;
        for (std::size_t at = batches[b].find("eq("); at != std::string::npos; at = batches[b].find("eq(", at + 1))
            ++terms;
        EXPECT_EQ(terms, expectedTerms[b]);
        EXPECT_EQ(batches[b].front(), '(');
        EXPECT_EQ(batches[b].back(), ')');
        EXPECT_EQ(batches[b].rfind("eq(pts\\," + std::to_string(many[b * 50]) + ")", 1), 1u);
    }
    // The last term is 119 × 512 = 60928.
    EXPECT_NE(batches[2].find("+eq(pts\\,60928))"), std::string::npos);
    EXPECT_TRUE(B::selectBatches(0, 0, 50, many).empty());
    // A count of zero gives no batches, but a batch size of zero throws.
    EXPECT_THROW(B::selectBatches(0, 10, 0, many), std::invalid_argument);
}

TEST(FFmpegCommandBuilder, FrameAnalysisPass)
{
    // The analysis pass writes no file: grey, area-scaled raw frames go to stdout, while showinfo
    // at info level reports each frame's details. Passthrough keeps every decoded frame without
    // duplicates or drops.
    EXPECT_EQ(B::frameAnalysisArguments(kIn, 0, std::nullopt, 160, "h264"),
              (L{"-nostdin", "-hide_banner", "-nostats", "-loglevel", "info", "-i", kIn, "-an", "-sn", "-dn", "-map",
                 "0:V:0", "-vf",
                 "scale='if(gte(iw,ih),min(160,iw),-1)':'if(gte(iw,ih),-1,min(160,ih))':flags=area,format=gray,"
                 "showinfo",
                 "-fps_mode", "passthrough", "-f", "rawvideo", "pipe:1"}));
    // A start of 2.5 adds the fast seek before hardware decoding and "-i"; an end of 9 becomes the
    // trim=end prefix ahead of the scale.
    EXPECT_EQ(B::frameAnalysisArguments(kIn, 2.5, 9, 64, "av1"),
              (L{"-nostdin", "-hide_banner", "-nostats", "-loglevel", "info", "-noaccurate_seek", "-ss", "2.500000",
                 "-hwaccel", "auto", "-i", kIn, "-an", "-sn", "-dn", "-map", "0:V:0", "-vf",
                 "trim=end=9.000000,scale='if(gte(iw,ih),min(64,iw),-1)':'if(gte(iw,ih),-1,min(64,ih))':flags=area,"
                 "format=gray,showinfo",
                 "-fps_mode", "passthrough", "-f", "rawvideo", "pipe:1"}));
}

TEST(FFmpegCommandBuilder, FrameExtractionPass)
{
    const std::vector<std::int64_t> pts{100, 200};
    const std::string scale = "scale='if(gte(iw,ih),min(1920,iw),-2)':'if(gte(iw,ih),-2,min(1920,ih))'";
    // The graph splits the video: one branch selects the wanted pts and scales, the other is
    // discarded into a null output so "-progress" keeps reporting over the whole range. JPEG
    // frames get bt601 full-range colour, and the "%" in the folder is doubled so the image2
    // pattern keeps only its own "%06d".
    EXPECT_EQ(B::frameExtractionArguments({.input = kIn, .startSeconds = 3, .endSeconds = 12, .timestamps = pts,
                                           .longestEdge = 1920, .png = false, .outputFolder = "/out/50% off",
                                           .sourceVideoCodec = "av1"}),
              (L{"-nostdin", "-hide_banner", "-nostats", "-loglevel", "info", "-progress", "pipe:1",
                 "-noaccurate_seek", "-ss", "3.000000", "-hwaccel", "auto", "-i", kIn, "-filter_complex",
                 "[0:V:0]trim=end=12.000000,split[a][b];[a]select='(eq(pts\\,100)+eq(pts\\,200))'," + scale +
                     ":flags=lanczos:out_color_matrix=bt601:out_range=pc,showinfo[frames];[b]null[progress]",
                 "-map", "[frames]", "-fps_mode", "passthrough", "-c:v", "mjpeg", "-q:v", "5", "-f", "image2",
                 "-start_number", "1", "/out/50%% off/%06d.jpg", "-map", "[progress]", "-f", "null", "-"}));
    // A start of 0 gives no seek and no end gives no trim. PNG output has no colour options or
    // quality flag, and h264 gets no hardware decoding.
    EXPECT_EQ(B::frameExtractionArguments({.input = kIn, .startSeconds = 0, .endSeconds = std::nullopt,
                                           .timestamps = pts, .longestEdge = 1920, .png = true,
                                           .outputFolder = "/out/frames", .sourceVideoCodec = "h264"}),
              (L{"-nostdin", "-hide_banner", "-nostats", "-loglevel", "info", "-progress", "pipe:1", "-i", kIn,
                 "-filter_complex",
                 "[0:V:0]split[a][b];[a]select='(eq(pts\\,100)+eq(pts\\,200))'," + scale +
                     ":flags=lanczos,showinfo[frames];[b]null[progress]",
                 "-map", "[frames]", "-fps_mode", "passthrough", "-c:v", "png", "-f", "image2", "-start_number", "1",
                 "/out/frames/%06d.png", "-map", "[progress]", "-f", "null", "-"}));

    // Many frames: the select expression is a sum of parenthesised batches.
    std::vector<std::int64_t> many(120, 7);
    const L list = B::frameExtractionArguments({.input = kIn, .startSeconds = 0, .endSeconds = std::nullopt,
                                                .timestamps = many, .longestEdge = 320, .png = true,
                                                .outputFolder = "/o", .sourceVideoCodec = std::nullopt});
    const std::string& graph = list[std::find(list.begin(), list.end(), "-filter_complex") - list.begin() + 1];
    // With 120 equal timestamps, the batches are joined by "+" between their parentheses.
    EXPECT_NE(graph.find("eq(pts\\,7))+(eq(pts\\,7)"), std::string::npos);
    // An empty timestamp list throws, since there would be nothing to select.
    EXPECT_THROW(B::frameExtractionArguments({.input = kIn, .startSeconds = 0, .endSeconds = std::nullopt,
                                              .timestamps = {}, .longestEdge = 320, .png = true, .outputFolder = "/o",
                                              .sourceVideoCodec = std::nullopt}),
                 std::invalid_argument);
}

TEST(FFmpegCommandBuilder, AudioExtraction)
{
    const std::filesystem::path out = "/dest/out.m4a";
    // AAC takes its bitrate and, like the other MP4-family output, "-movflags +faststart".
    EXPECT_EQ(B::audioExtractionArguments(kIn, out, AudioExtractionOptions(AudioExtractionCodec::aac, 192, {}, {}),
                                          false),
              (L{"-y", "-nostdin", "-v", "error", "-i", kIn, "-vn", "-map", "0:a:0", "-map_metadata", "0", "-c:a",
                 "aac", "-b:a", "192k", "-movflags", "+faststart", "-progress", "pipe:1", out}));
    // PCM takes no bitrate and no "-movflags", although the output path ends in .m4a.
    EXPECT_EQ(B::audioExtractionArguments(kIn, out, AudioExtractionOptions(AudioExtractionCodec::pcmS16LE, 192, {}, {}),
                                          false),
              (L{"-y", "-nostdin", "-v", "error", "-i", kIn, "-vn", "-map", "0:a:0", "-map_metadata", "0", "-c:a",
                 "pcm_s16le", "-progress", "pipe:1", out}));
    // FLAC ignores the 999 bitrate, takes the rate and channels before the codec, and forces s16
    // samples. The "1:00"–"2:00" trim becomes 60–120 s and drops chapters.
    EXPECT_EQ(B::audioExtractionArguments(
                  kIn, out, AudioExtractionOptions(AudioExtractionCodec::flac, 999, 44100, 2, Trim{"1:00", "2:00"}), false),
              (L{"-y", "-nostdin", "-v", "error", "-ss", "60.000000", "-to", "120.000000", "-i", kIn, "-vn", "-map", "0:a:0",
                 "-map_metadata", "0", "-map_chapters", "-1", "-ar", "44100", "-ac", "2", "-c:a", "flac", "-sample_fmt",
                 "s16", "-progress", "pipe:1", out}));
    // Speech tracks for transcription: restricted inputs, 16 kHz mono.
    EXPECT_EQ(B::audioExtractionArguments(kIn, out,
                                          AudioExtractionOptions(AudioExtractionCodec::aac, 48, 16000, 1,
                                                                 Trim{std::nullopt, "30"}),
                                          true),
              (L{"-y", "-nostdin", "-v", "error", "-to", "30.000000", "-format_whitelist",
                 "mov,matroska,avi,asf,asf_o,flv,live_flv,kux,mpegts,mpeg,mpegvideo,dv,ogg,nut,mxf,gxf,rm,wav,w64,flac,"
                 "aac,ac3,eac3,dts,dtshd,mp3,aiff,caf,amr,amrnb,amrwb,ape,tta,wv,au,voc,ivf,mjpeg,srt,ass",
                 "-protocol_whitelist", "file", "-i", kIn, "-vn", "-map", "0:a:0", "-map_metadata", "0",
                 "-map_chapters", "-1", "-ar", "16000", "-ac", "1", "-c:a", "aac", "-b:a", "48k", "-movflags",
                 "+faststart", "-progress", "pipe:1", out}));
}

} // namespace
} // namespace kestrova::engine
