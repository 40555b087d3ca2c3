/*
 * Checks how a media source's duration is shortened by a trim, and how each kind of MediaTask
 * (convert, join, extract audio, fast cut) reports its naming, preset, trim, expected output
 * length and equality. Two helpers build the inputs: a MediaInfo that carries only a duration, and
 * the built-in MP4 H.264 preset with its trim replaced. Each test runs a table of cases under
 * SCOPED_TRACE, so a failure names the case it came from.
 */
#include "converter_engine/media_task.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrova::engine {
namespace {

// Only the duration is set; every other MediaInfo field keeps its default, so the results can
// depend on the duration alone.
MediaInfo sourceLasting(std::optional<double> seconds)
{
    MediaInfo info;
    info.durationSeconds = seconds;
    return info;
}

// Rebuilds the preset from the built-in's id, display name, suffix and extension, in the order the
// Preset constructor takes them, with only the options' trim swapped in.
Preset presetWithTrim(Trim trim)
{
    Preset base = Preset::mp4H264();
    ConversionOptions options = base.options();
    options.trim = std::move(trim);
    return Preset(base.id(), base.displayName(), options, base.filenameSuffix(), base.fileExtension());
}

TEST(MediaInfoTrimmedDuration, Lengths)
{
    struct Case {
        const char* what;
        std::optional<double> duration;
        Trim trim;
        std::optional<double> length;
    };
    // Worked numbers on a 100 second source: start 10 leaves 90; an end of 200 is held to 100;
    // "1:00" reads as 60, so an unreadable start counts from 0 and gives 60; start "1:30" is 90,
    // so an unreadable end gives 100 - 90 = 10. A reversed or empty span gives no length, as does
    // a duration that is missing, negative, infinite or zero.
    const Case cases[] = {
        {"no trim", 100, {}, 100},
        {"start", 100, {"10", std::nullopt}, 90},
        {"end beyond the file", 100, {std::nullopt, "200"}, 100},
        {"end before start", 100, {"90", "80"}, std::nullopt},
        {"start equal to the end", 100, {"100", std::nullopt}, std::nullopt},
        {"unreadable start counts from 0", 100, {"abc", "1:00"}, 60},
        {"unreadable end counts to the end", 100, {"1:30", "x"}, 10},
        {"no duration", std::nullopt, {}, std::nullopt},
        {"negative duration", -1, {}, std::nullopt},
        {"infinite duration", INFINITY, {}, std::nullopt},
        {"zero duration", 0, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sourceLasting(c.duration).trimmedDuration(c.trim), c.length);
    }
}

TEST(MediaTask, NamingPresetAndTrim)
{
    const Preset h264 = presetWithTrim({"5", "9"});
    // These audio options carry their own trim and naming; the case table checks that the task
    // reports both.
    const AudioExtractionOptions speech(AudioExtractionCodec::flac, 48, 16000, 1, Trim{"1", std::nullopt},
                                        OutputNaming{"-speech", "flac"});
    struct Case {
        const char* what;
        MediaTask task;
        OutputNaming naming;
        std::optional<Preset> preset;
        Trim trim;
    };
    // A join reports its preset's suffix with "-joined" added and an empty trim, whatever its
    // ranges or its remove flag. Audio without its own naming falls back to "-audio" and "m4a".
    // Audio and fast cut tasks have no preset.
    const Case cases[] = {
        {"convert", MediaTask::convert(h264), {"-h264_crf33", "mp4"}, h264, {"5", "9"}},
        {"join keeping", MediaTask::join(h264, {{"0", "1"}}, false), {"-h264_crf33-joined", "mp4"}, h264, {}},
        {"join removing", MediaTask::join(h264, {{"0", "1"}}, true), {"-h264_crf33-joined", "mp4"}, h264, {}},
        {"audio with default naming",
         MediaTask::extractAudio(AudioExtractionOptions(AudioExtractionCodec::aac, 192, std::nullopt, std::nullopt)),
         {"-audio", "m4a"}, std::nullopt, {}},
        {"audio with its own naming", MediaTask::extractAudio(speech), {"-speech", "flac"}, std::nullopt,
         {"1", std::nullopt}},
        {"fast cut", MediaTask::fastCut({"2", "4"}), {"-cut", "mp4"}, std::nullopt, {"2", "4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.task.naming(), c.naming);
        EXPECT_EQ(c.task.preset(), c.preset);
        EXPECT_EQ(c.task.trim(), c.trim);
    }
}

TEST(MediaTask, ExpectedOutputDuration)
{
    const Preset plain = Preset::mp4H264();
    struct Case {
        const char* what;
        MediaTask task;
        std::optional<double> duration;
        std::optional<double> expected;
    };
    // On a 120 second source, trim 10..200 gives 120 - 10 = 110, and audio 1:00..1:30 gives 30.
    // Joined ranges 0-10 and 20-25 give 15; ranges 0-10 and 5-15 merge to 0-15, which is also 15.
    // Removing 0-10 from 60 leaves 50. Removing all of it, an unreadable range, or a fast cut
    // gives no expected length.
    const Case cases[] = {
        {"convert without trim", MediaTask::convert(plain), 120, 120},
        {"convert trimmed past the end", MediaTask::convert(presetWithTrim({"10", "200"})), 120, 110},
        {"convert with reversed trim", MediaTask::convert(presetWithTrim({"90", "80"})), 120, std::nullopt},
        {"convert without duration", MediaTask::convert(plain), std::nullopt, std::nullopt},
        {"audio with trim",
         MediaTask::extractAudio(
             AudioExtractionOptions(AudioExtractionCodec::aac, 192, std::nullopt, std::nullopt, Trim{"1:00", "1:30"})),
         120, 30},
        {"join keeping", MediaTask::join(plain, {{"0", "10"}, {"20", "25"}}, false), 60, 15},
        {"join keeping overlaps once", MediaTask::join(plain, {{"0", "10"}, {"5", "15"}}, false), 60, 15},
        {"join removing", MediaTask::join(plain, {{"0", "10"}}, true), 60, 50},
        {"join removing everything", MediaTask::join(plain, {{"0", "60"}}, true), 60, std::nullopt},
        {"join without duration", MediaTask::join(plain, {{"0", "10"}}, false), std::nullopt, std::nullopt},
        {"join with a bad range", MediaTask::join(plain, {{"0", "x"}}, false), 60, std::nullopt},
        {"fast cut", MediaTask::fastCut({"0", "10"}), 60, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.task.expectedOutputDuration(sourceLasting(c.duration)), c.expected);
    }
}

TEST(MediaTask, EqualityByCaseAndPayload)
{
    const Preset plain = Preset::mp4H264();
    // Equality looks at the task's case, its preset, the remove flag and the ranges in their given
    // order, so swapping two ranges makes a different task.
    const auto join = MediaTask::join(plain, {{"0", "1"}, {"2", "3"}}, false);
    EXPECT_EQ(join, MediaTask::join(plain, {{"0", "1"}, {"2", "3"}}, false));
    EXPECT_NE(join, MediaTask::join(plain, {{"2", "3"}, {"0", "1"}}, false));
    EXPECT_NE(join, MediaTask::join(plain, {{"0", "1"}, {"2", "3"}}, true));
    EXPECT_NE(MediaTask::fastCut({}), MediaTask::convert(plain));
    EXPECT_NE(MediaTask::convert(plain), MediaTask::convert(Preset::webmVP9()));
}

} // namespace
} // namespace kestrova::engine
