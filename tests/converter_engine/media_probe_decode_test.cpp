/*
 * Tests the parts of media probing that need no running tool. MediaProbe::decode turns an ffprobe
 * JSON answer into MediaInfo: tracks, the first real video stream's fields, format numbers, an HDR
 * flag, a description that keeps texts as printed, and chapters. The tests check both exact
 * results and which malformed answers decode refuses. Further tests cover the argument list that
 * MediaProbe::arguments builds for each policy, recognition of whitelist refusals, the user
 * sentence of each error kind, and MediaTrack's JSON round trip.
 */
#include "converter_engine/media_probe.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

namespace kestrova::engine {
namespace {

using Kind = MediaProbeError::Kind;

// When decode refuses, the failure is recorded together with the input text, and a default
// MediaInfo is returned so the test can keep comparing instead of throwing from value().
MediaInfo decodeOk(const std::string& json)
{
    auto info = MediaProbe::decode(json);
    EXPECT_TRUE(info.has_value()) << json;
    return info.value_or(MediaInfo{});
}

// One stream object with the given extra members.
std::string streamsJson(const std::string& streamMembers)
{
    // streamMembers is appended right after codec_name, so it must begin with a comma; for example
    // `,"width":1` yields one h264 video stream with width 1, and an empty string yields the bare
    // stream.
    return R"({"streams":[{"index":0,"codec_type":"video","codec_name":"h264")" + streamMembers + "}]}";
}

TEST(MediaProbeDecode, ReadsEveryFieldOfAFullAnswer)
{
    // The third stream has no index and still becomes track 2, its place in the array. The fourth
    // has only an index, so its kind is "unknown". The second video stream (index 8) only adds
    // "hevc" to videoCodecs.
    const std::string json = R"({
      "streams": [
        {"index": 0, "codec_name": "h264", "codec_type": "video", "width": 1920, "height": 1080,
         "pix_fmt": "yuv420p", "color_transfer": "bt709", "start_time": "0.000000", "duration": "9.960000",
         "nb_frames": "249", "disposition": {"default": 1, "attached_pic": 0},
         "tags": {"language": "und", "handler_name": "VideoHandler"}},
        {"index": 1, "codec_name": "aac", "codec_type": "audio", "start_time": "-0.021333",
         "tags": {"language": "eng", "title": "Stereo"}},
        {"codec_name": "mov_text", "codec_type": "subtitle"},
        {"index": 7},
        {"index": 8, "codec_name": "hevc", "codec_type": "video"}
      ],
      "format": {"format_name": "mov,mp4,m4a,3gp,3g2,mj2", "start_time": "-0.021333", "duration": "10.000000",
                 "size": "12345", "tags": {"major_brand": "isom"}},
      "chapters": [{"id": 0, "start_time": "0.000000", "end_time": "5.000000", "tags": {"title": "Intro"}}]
    })";
    MediaInfo expected;
    expected.tracks = {
        {0, "video", "h264", std::nullopt, "und", false},
        {1, "audio", "aac", "Stereo", "eng", false},
        {2, "subtitle", "mov_text", std::nullopt, std::nullopt, false},
        {7, "unknown", std::nullopt, std::nullopt, std::nullopt, false},
        {8, "video", "hevc", std::nullopt, std::nullopt, false},
    };
    // The video fields come from the first video stream (index 0), not from the later hevc one.
    // Its texts "9.960000" and "249" become 9.96 and 249.
    expected.videoCodec = "h264";
    expected.videoStart = 0.0;
    expected.videoDuration = 9.96;
    expected.container = "mov,mp4,m4a,3gp,3g2,mj2";
    // The timeline start is taken from the format section's -0.021333, not from the video stream's
    // 0.000000.
    expected.timelineStart = -0.021333;
    expected.durationSeconds = 10.0;
    expected.videoFrameCount = 249;
    expected.width = 1920;
    expected.height = 1080;
    expected.hasAudio = true;
    expected.audioCodec = "aac";
    // Chapter times stay as their printed text, and of the chapter tags only the title is kept.
    expected.chapters = {{"0.000000", "5.000000", "Intro"}};
    expected.videoCodecs = {"h264", "hevc"};
    expected.isHDR = false;
    // sizeText and durationText copy the format's strings verbatim; the audio stream gives only a
    // codec because it has no sample rate or channel count.
    expected.description.sizeText = "12345";
    expected.description.durationText = "10.000000";
    expected.description.firstVideo = MediaStreamDetails{.codec = "h264", .width = 1920, .height = 1080,
                                                         .pixelFormat = "yuv420p"};
    expected.description.firstAudio = MediaStreamDetails{.codec = "aac"};
    EXPECT_EQ(decodeOk(json), expected);
}

// A stream whose disposition has attached_pic set is not the video. None of the video fields are
// filled, even though it has width, height, duration and frame count. Its codec still enters
// videoCodecs, and its track is flagged.
TEST(MediaProbeDecode, CoverArtIsNotTheVideoStream)
{
    const std::string json = R"({"streams":[
        {"index":0,"codec_type":"audio","codec_name":"mp3"},
        {"index":1,"codec_type":"video","codec_name":"png","width":64,"height":64,"duration":"5.0",
         "nb_frames":"1","pix_fmt":"rgb48be","disposition":{"attached_pic":1}}],
        "format":{"duration":"5.0"}})";
    MediaInfo info = decodeOk(json);
    EXPECT_FALSE(info.videoCodec);
    EXPECT_FALSE(info.width);
    EXPECT_FALSE(info.height);
    EXPECT_FALSE(info.videoDuration);
    EXPECT_FALSE(info.videoFrameCount);
    EXPECT_FALSE(info.isHDR);
    EXPECT_EQ(info.videoCodecs, (std::vector<std::optional<std::string>>{"png"}));
    ASSERT_EQ(info.tracks.size(), 2u);
    EXPECT_TRUE(info.tracks[1].attachedPicture);
    EXPECT_TRUE(info.hasAudio);
    // A description still shows the picture.
    ASSERT_TRUE(info.description.firstVideo);
    EXPECT_EQ(info.description.firstVideo->codec, "png");
    EXPECT_EQ(info.description.firstVideo->pixelFormat, "rgb48be");
}

TEST(MediaProbeDecode, DescriptionKeepsTheTextsAsPrinted)
{
    // An audio stream comes first, yet firstVideo is the vp9 stream and firstAudio is the first
    // audio stream (opus), not the later aac.
    const std::string json = R"({"streams":[
        {"index":0,"codec_type":"audio","codec_name":"opus","sample_rate":"48000","channels":6},
        {"index":1,"codec_type":"video","codec_name":"vp9","width":640,"height":360,"pix_fmt":"yuv420p10le",
         "avg_frame_rate":"30000/1001","r_frame_rate":"30/1"},
        {"index":2,"codec_type":"audio","codec_name":"aac","channels":2}],
        "format":{"format_name":"matroska,webm","format_long_name":"Matroska / WebM","duration":"-1",
                  "size":"+77","bit_rate":"N/A"}})";
    // The texts are kept as printed even when they are not usable numbers: duration "-1", size
    // "+77" and bit rate "N/A".
    MediaDescription expected;
    expected.containerLongName = "Matroska / WebM";
    expected.sizeText = "+77";
    expected.bitRateText = "N/A";
    expected.durationText = "-1";
    expected.firstVideo = MediaStreamDetails{.codec = "vp9", .width = 640, .height = 360, .pixelFormat = "yuv420p10le",
                                             .averageFrameRate = "30000/1001", .baseFrameRate = "30/1"};
    expected.firstAudio = MediaStreamDetails{.codec = "opus", .sampleRate = "48000", .channels = 6};
    const MediaInfo info = decodeOk(json);
    EXPECT_EQ(info.description, expected);
    // The same "-1" that the description keeps is refused as a number, as in FormatNumbers below.
    EXPECT_FALSE(info.durationSeconds); // the conversion's duration stays refused
}

TEST(MediaProbeDecode, EmptyAnswerHasNoStreams)
{
    // Missing sections are not an error: an empty object gives a MediaInfo equal to the default
    // one.
    MediaInfo info = decodeOk("{}");
    EXPECT_EQ(info, MediaInfo{});
}

TEST(MediaProbeDecode, FormatNumbers)
{
    struct Case {
        const char* text;
        std::optional<double> duration;
        std::optional<double> start;
    };
    // Each text feeds both the format's duration and its start_time. Duration takes only finite
    // numbers of zero or more, while start also takes negatives, so "-1.0" gives no duration but a
    // start of -1.0. Both refuse empty text, "N/A", inf, nan, any leading or trailing whitespace
    // and a decimal comma, while "1e1" reads as 10.
    const Case cases[] = {
        {"N/A", std::nullopt, std::nullopt},
        {"-1.0", std::nullopt, -1.0},
        {"inf", std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt},
        {"0.000000", 0.0, 0.0},
        {"-0.021333", std::nullopt, -0.021333},
        {"12.5", 12.5, 12.5},
        {"", std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt},
        {"\r1", std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt},
        {"1,5", std::nullopt, std::nullopt},
        {"1e1", 10.0, 10.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        nlohmann::json json = {{"format", {{"duration", c.text}, {"start_time", c.text}}}};
        MediaInfo info = decodeOk(json.dump());
        EXPECT_EQ(info.durationSeconds, c.duration);
        EXPECT_EQ(info.timelineStart, c.start);
    }
}

TEST(MediaProbeDecode, VideoStreamNumbers)
{
    struct Case {
        const char* text;
        std::optional<std::int64_t> frames;
        std::optional<double> duration;
    };
    // One text feeds both nb_frames and the stream duration. The frame count takes integers with
    // an optional plus sign, negatives included, while the duration refuses "-3". "12.5" is a
    // duration but not a frame count. The 20-digit text overflows a 64-bit integer, so there is no
    // frame count, yet the duration reads 1e20.
    const Case cases[] = {
        {"", std::nullopt, std::nullopt},
        {"+120", 120, 120.0},
        {"120", 120, 120.0},
        {"-3", -3, std::nullopt},
        {"+-3", std::nullopt, std::nullopt},
        {"12.5", std::nullopt, 12.5},
        {"99999999999999999999", std::nullopt, 1e20},
        {"N/A", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The stream has no index or codec_name, yet its codec_type alone makes it the video
        // stream.
        nlohmann::json stream = {{"codec_type", "video"}, {"nb_frames", c.text}, {"duration", c.text}};
        MediaInfo info = decodeOk(nlohmann::json{{"streams", {stream}}}.dump());
        EXPECT_EQ(info.videoFrameCount, c.frames);
        EXPECT_EQ(info.videoDuration, c.duration);
    }
}

TEST(MediaProbeDecode, HighDynamicRange)
{
    struct Case {
        const char* members;
        bool hdr;
    };
    // Any one signal sets HDR: the pixel formats yuv420p10le or yuv422p12be, bt2020 primaries, or
    // a smpte2084 or arib-std-b67 transfer. A 10-bit format counts even with bt709 primaries and
    // transfer. "bt2020nc" primaries alone do not count, and a stream with none of these fields is
    // not HDR.
    const Case cases[] = {
        {R"(,"pix_fmt":"yuv420p10le","color_primaries":"bt709","color_transfer":"bt709")", true},
        {R"(,"pix_fmt":"yuv420p","color_primaries":"bt2020")", true},
        {R"(,"pix_fmt":"yuv420p","color_transfer":"smpte2084")", true},
        {R"(,"color_transfer":"arib-std-b67")", true},
        {R"(,"pix_fmt":"yuv422p12be")", true},
        {R"(,"pix_fmt":"yuv420p","color_primaries":"bt709","color_transfer":"bt709")", false},
        {R"(,"color_primaries":"bt2020nc")", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        EXPECT_EQ(decodeOk(streamsJson(c.members)).isHDR, c.hdr);
    }
}

TEST(MediaProbeDecode, StrictTypesWithTolerantChapters)
{
    struct Case {
        std::string json;
        bool decodes;
    };
    // Stream and format members must have exactly their JSON type. Numbers given as strings,
    // strings given as numbers, a fractional width, an index past the integer range, or tags or
    // disposition of the wrong shape refuse the whole answer. Null members and null sections count
    // as absent, and unknown keys are ignored. Chapters are lenient per field, and only a chapters
    // value that is not an array, or a chapter that is not an object, is refused. With the outer
    // object, 31 brackets make 32 levels and decode, while 32 make 33 and are refused.
    const Case cases[] = {
        {streamsJson(R"(,"width":"1920")"), false},
        {streamsJson(R"(,"width":19.5)"), false},
        {streamsJson(R"(,"width":null,"height":null)"), true},
        {streamsJson(R"(,"duration":9.5)"), false},
        {streamsJson(R"(,"tags":{"title":1})"), false},
        {streamsJson(R"(,"tags":[])"), false},
        {streamsJson(R"(,"disposition":{"attached_pic":"1"})"), false},
        {streamsJson(R"(,"disposition":[])"), false},
        {streamsJson(R"(,"disposition":{"default":1})"), true},
        {streamsJson(R"(,"index":18446744073709551615)"), false},
        {streamsJson(R"(,"unknown_key":[{"any":"thing"}])"), true},
        {streamsJson(R"(,"channels":"2")"), false},
        {streamsJson(R"(,"sample_rate":44100)"), false},
        {streamsJson(R"(,"avg_frame_rate":25)"), false},
        {streamsJson(R"(,"r_frame_rate":[25,1])"), false},
        {R"({"format":{"size":123}})", false},
        {R"({"format":{"bit_rate":1000}})", false},
        {R"({"format":{"format_long_name":false}})", false},
        {R"({"streams":{}})", false},
        {R"({"streams":[1]})", false},
        {R"({"streams":null,"format":null,"chapters":null})", true},
        {R"({"format":{"duration":10}})", false},
        {R"({"format":"mp4"})", false},
        {R"({"chapters":[{"start_time":0,"end_time":[],"tags":{"title":5}}]})", true},
        {R"({"chapters":[{"tags":"title"}]})", true},
        {R"({"chapters":["chapter"]})", false},
        {R"({"chapters":{}})", false},
        {"[]", false},
        {"", false},
        {R"({"streams":[)", false},
        {"not json", false},
        // ffprobe's sections nest a few levels; past 32 the answer is refused unread.
        {R"({"unknown":)" + std::string(31, '[') + std::string(31, ']') + "}", true},
        {R"({"unknown":)" + std::string(32, '[') + std::string(32, ']') + "}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto info = MediaProbe::decode(c.json);
        EXPECT_EQ(info.has_value(), c.decodes);
        if (!info) {
            // Every refused case here reports the unparseableOutput kind, not some other error.
            EXPECT_EQ(info.error(), MediaProbeError::of(Kind::unparseableOutput));
        }
    }
}

TEST(MediaProbeDecode, ChapterFieldsBlankIndividually)
{
    // The first chapter's numeric start_time 1.5 is blanked instead of refused, its extra tag is
    // ignored, and the missing end_time of the second chapter is simply absent.
    MediaInfo info = decodeOk(
        R"({"chapters":[{"start_time":1.5,"end_time":"3.0","tags":{"title":"A","other":2}},{"start_time":"3.0","tags":{"title":"B"}}]})");
    EXPECT_EQ(info.chapters, (std::vector<MediaChapter>{{std::nullopt, "3.0", std::nullopt}, {"3.0", std::nullopt, "B"}}));
}

TEST(MediaProbeArguments, PolicyAndChaptersAndAbsolutePath)
{
    // With chapters on and the transcription policy, -show_chapters and the format and protocol
    // whitelists come before the path, and the protocol list allows only file.
    auto args = MediaProbe::arguments("/media/in.mov", true, MediaInputPolicy::transcription);
    const std::vector<std::string> expected{"-v", "error", "-print_format", "json", "-show_format", "-show_streams",
                                            "-show_chapters", "-format_whitelist",
                                            "mov,matroska,avi,asf,asf_o,flv,live_flv,kux,mpegts,mpeg,mpegvideo,dv,ogg,"
                                            "nut,mxf,gxf,rm,wav,w64,flac,aac,ac3,eac3,dts,dtshd,mp3,aiff,caf,amr,"
                                            "amrnb,amrwb,ape,tta,wv,au,voc,ivf,mjpeg,srt,ass",
                                            "-protocol_whitelist", "file", "/media/in.mov"};
    EXPECT_EQ(args, expected);
    // This pins the length of the whitelist constant, so any change to that list must be matched
    // here.
    EXPECT_EQ(kTranscriptionFormatWhitelist.size(), 188u);

    // A relative path is made absolute against the current directory, so the name reaches ffprobe
    // after a "/" and can neither begin with a protocol prefix nor with a dash. The unrestricted
    // policy adds no whitelists, and with chapters off -show_chapters is left out.
    auto plain = MediaProbe::arguments("http:-i.mp4", false, MediaInputPolicy::unrestricted);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::vector<std::string> expectedPlain{"-v", "error", "-print_format", "json", "-show_format",
                                                 "-show_streams", std::string(cwd) + "/http:-i.mp4"};
    EXPECT_EQ(plain, expectedPlain);
}

TEST(MediaInputPolicy, WhitelistRejection)
{
    const std::string refusal = "[mp4 @ 0x1] Format png_pipe is not on whitelist 'mov,matroska'";
    // A message counts as a whitelist refusal only under the transcription policy; the same text
    // under unrestricted, or an unrelated ffprobe error, does not.
    EXPECT_TRUE(isWhitelistRejection(MediaInputPolicy::transcription, refusal));
    EXPECT_FALSE(isWhitelistRejection(MediaInputPolicy::unrestricted, refusal));
    EXPECT_FALSE(isWhitelistRejection(MediaInputPolicy::transcription, "Invalid data found when processing input"));
    EXPECT_TRUE(ffprobeArguments(MediaInputPolicy::unrestricted).empty());
}

TEST(MediaProbeError, EveryErrorButCancelHasASentence)
{
    struct Case {
        MediaProbeError error;
        std::string text;
    };
    // Cancelling has no sentence. A failed ffprobe shows its stderr text as given, and falls back
    // to naming the exit code only when that text is all whitespace, as with 139.
    const Case cases[] = {
        {MediaProbeError::of(Kind::unparseableOutput), "unparseable ffprobe output"},
        {MediaProbeError::of(Kind::outputTooLarge), "probe output too large to parse"},
        {MediaProbeError::of(Kind::timedOut), "ffprobe timed out"},
        {MediaProbeError::of(Kind::cancelled), ""},
        {MediaProbeError::ffprobeFailed(1, "in.mp4: Invalid data found when processing input"),
         "in.mp4: Invalid data found when processing input"},
        {MediaProbeError::ffprobeFailed(-1, "No such file or directory"), "No such file or directory"},
        {MediaProbeError::ffprobeFailed(139, " \n"), "ffprobe failed with exit code 139"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.error.userMessage(), c.text);
    }
    // The exit code is part of an error's equality, not just its text.
    EXPECT_NE(MediaProbeError::ffprobeFailed(1, "a"), MediaProbeError::ffprobeFailed(2, "a"));
}

TEST(MediaTrackJson, RoundTripsAndRefusesWrongShapes)
{
    const MediaTrack full{3, "audio", "aac", "Commentary", "eng", false};
    const MediaTrack bare{0, "video", std::nullopt, std::nullopt, std::nullopt, true};
    // index, kind and attachedPicture are always written, while an empty codec, title or language
    // is left out of the object.
    EXPECT_EQ(full.toJson().dump(),
              R"({"index":3,"kind":"audio","codec":"aac","title":"Commentary","language":"eng","attachedPicture":false})");
    EXPECT_EQ(bare.toJson().dump(), R"({"index":0,"kind":"video","attachedPicture":true})");
    EXPECT_EQ(MediaTrack::fromJson(full.toJson()), full);
    EXPECT_EQ(MediaTrack::fromJson(bare.toJson()), bare);

    // fromJson refuses a missing required field, a string index, a number as the flag, a numeric
    // codec, and any value that is not an object.
    for (const char* text : {R"({"kind":"video","attachedPicture":true})", R"({"index":0,"attachedPicture":true})",
                             R"({"index":0,"kind":"video"})", R"({"index":"0","kind":"video","attachedPicture":true})",
                             R"({"index":0,"kind":"video","attachedPicture":1})",
                             R"({"index":0,"kind":"video","codec":5,"attachedPicture":true})", "[]"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(MediaTrack::fromJson(nlohmann::ordered_json::parse(text)));
    }
}

} // namespace
} // namespace kestrova::engine
