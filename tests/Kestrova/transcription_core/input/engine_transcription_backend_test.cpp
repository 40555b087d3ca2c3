// The media backend with the real ffmpeg and ffprobe on generated clips: speech audio settings,
// chunks, naming by codec, the input whitelists, and cancellation that leaves no child behind.
#include "Kestrova/transcription_core/input/engine_transcription_backend.h"

#include "tests/support/child_process_test.h"
#include "tests/support/helper_tools.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <clocale>
#include <cmath>
#include <fstream>
#include <future>
#include <limits>

namespace kestrova::transcription {
namespace {

namespace fs = std::filesystem;
using Code = TranscriptionError::Code;
using engine::AudioExtractionCodec;

// A clip with a picture and 48 kHz stereo PCM sound of exactly `seconds`.
fs::path makeSpeechClip(const fs::path& path, double seconds)
{
    const std::string duration = std::to_string(seconds);
    // A lavfi sine tone and a testsrc2 picture of the same duration, with -shortest ending the
    // file at the shorter stream. The sound is written as 16-bit PCM in stereo.
    test::runFFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + duration, "-f", "lavfi",
                     "-i", "testsrc2=size=160x120:rate=25:duration=" + duration, "-ac", "2", "-c:a", "pcm_s16le",
                     "-c:v", "mpeg4", "-shortest", path.string()});
    return path;
}

// Permission bits of a file, as the owner-only rule of the work folder checks them.
unsigned modeOf(const fs::path& file)
{
    // Masking with 0777 drops the file type and the setuid, setgid and sticky bits, leaving only
    // the rwx bits compared against 0600.
    return static_cast<unsigned>(fs::status(file).permissions()) & 0777;
}

// A usual desktop umask for the scope of a test, under which new files come out 0644.
struct UsualUmask {
    // The member initializer sets 022 when the scope starts and returns the old mask, which the
    // destructor puts back. A failed ASSERT that leaves the test early still restores it.
    mode_t previous = ::umask(022);
    ~UsualUmask() { ::umask(previous); }
};

bool ffmpegIsRunning()
{
    // Reads each child's /proc/<pid>/comm, the kernel's short command name. A child that exits
    // meanwhile gives an empty read and is skipped.
    for (int pid : test::childProcesses()) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == "ffmpeg")
            return true;
    }
    return false;
}

class EngineTranscriptionBackendTest : public test::ChildProcessTest {
protected:
    void SetUp() override
    {
        fs::create_directory(work);
        // The work folder is made owner-only (0700) before any test extracts into it.
        fs::permissions(work, fs::perms::owner_all);
    }

    // The extracted file's codec, sample rate, channels and duration as ffprobe reads them.
    engine::MediaInfo probe(const fs::path& file)
    {
        // Probing uses its own fresh control, so a test that cancelled `control` can still probe.
        // An empty MediaInfo on failure lets later expectations fail instead of crashing.
        TranscriptionControl fresh;
        auto info = backend.probeMedia(file, fresh);
        EXPECT_TRUE(info.has_value()) << file;
        return info.value_or(engine::MediaInfo{});
    }

    test::TempDir dir;
    fs::path work = dir / "work";
    EngineTranscriptionBackend backend{test::helperTools()};
    TranscriptionControl control;
};

TEST(ChunkExtractionOptions, TrimTextsSuffixAndSpeechSettings)
{
    // A comma locale must not reach ffmpeg's arguments.
    const bool commaLocale = std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "fr_FR.UTF-8");
    struct Case {
        std::int64_t index;
        double start;
        double duration;
        const char* startText;
        const char* endText;
        const char* suffix;
    };
    // Times are written with three decimals. A negative start shows as 0.000, yet the end is -0.5
    // + 10 = 9.5. A NaN start gives 0.000 for both times, and a negative duration gives an end of
    // 0.000. 1.0625 shows as 1.062 and its end 1.5625 as 1.562.
    const Case cases[] = {
        {3, 2396, 104, "2396.000", "2500.000", "-chunk3"},
        {0, -0.5, 10, "0.000", "9.500", "-chunk0"},
        {12, 1.0625, 0.5, "1.062", "1.562", "-chunk12"},
        {1, std::numeric_limits<double>::quiet_NaN(), 5, "0.000", "0.000", "-chunk1"},
        {2, 10, -20, "10.000", "0.000", "-chunk2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suffix);
        auto options = chunkExtractionOptions(c.index, AudioExtractionCodec::flac, c.start, c.duration);
        EXPECT_EQ(options.trim.start, c.startText);
        EXPECT_EQ(options.trim.end, c.endText);
        EXPECT_EQ(options.naming, (engine::OutputNaming{c.suffix, "flac"}));
        // Every chunk gets the same speech settings whatever its times: 48 kbps, 16 kHz, one
        // channel.
        EXPECT_EQ(options.bitrateKbps, 48);
        EXPECT_EQ(options.sampleRate, 16'000);
        EXPECT_EQ(options.channels, 1);
    }
    // The C locale is restored before the skip, so later tests run under it. The expectations
    // above have already counted by then.
    std::setlocale(LC_ALL, "C");
    if (!commaLocale)
        GTEST_SKIP() << "no comma locale installed: the texts were checked in the C locale only";
}

TEST_F(EngineTranscriptionBackendTest, SpeechAudioIs16kHzMonoOfTheSourcesDuration)
{
    const fs::path source = makeSpeechClip(dir / "talk.mov", 3.0);
    UsualUmask umask;
    // The output takes the source's stem plus "-speech" and the codec's extension, inside the work
    // folder.
    auto flac = backend.extractAudio(source, TranscriptionRequest{}, AudioExtractionCodec::flac, work, control);
    ASSERT_TRUE(flac.has_value()) << flac.error();
    EXPECT_EQ(*flac, work / "talk-speech.flac");
    // The user's speech is owner-only, whatever the umask would give.
    EXPECT_EQ(modeOf(*flac), 0600u);
    const auto info = probe(*flac);
    EXPECT_EQ(info.audioCodec, "flac");
    ASSERT_TRUE(info.description.firstAudio.has_value());
    EXPECT_EQ(info.description.firstAudio->sampleRate, "16000");
    EXPECT_EQ(info.description.firstAudio->channels, 1);
    // Only the sound is kept; the picture stream is dropped.
    EXPECT_FALSE(info.videoCodec.has_value());
    ASSERT_TRUE(info.durationSeconds.has_value());
    EXPECT_NEAR(*info.durationSeconds, 3.0, 0.001);

    // The extension follows the codec; the free-name rule keeps the earlier file.
    for (auto [codec, name] : {std::pair{AudioExtractionCodec::aac, "talk-speech.m4a"},
                               std::pair{AudioExtractionCodec::pcmS16LE, "talk-speech.wav"}}) {
        SCOPED_TRACE(name);
        auto extracted = backend.extractAudio(source, TranscriptionRequest{}, codec, work, control);
        ASSERT_TRUE(extracted.has_value()) << extracted.error();
        EXPECT_EQ(*extracted, work / name);
        EXPECT_EQ(modeOf(*extracted), 0600u);
    }
    EXPECT_EQ(fs::file_size(*flac), fs::file_size(work / "talk-speech.flac"));
}

TEST_F(EngineTranscriptionBackendTest, AChunkIsCutFromTheSpeechAudioByItsAbsoluteTimes)
{
    const fs::path speech = dir / "talk-speech.flac";
    // An 80-second, 16 kHz mono tone stands in as the speech audio to cut from.
    test::runFFmpeg({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=16000:duration=80", "-ac", "1", "-c:a",
                     "flac", speech.string()});
    UsualUmask umask;
    // The chunk's name carries index 2 and its length comes out at 19 seconds.
    auto chunk = backend.extractTrimmedAudio(speech, AudioChunk{2, 56, 19}, AudioExtractionCodec::flac, work, control);
    ASSERT_TRUE(chunk.has_value()) << chunk.error();
    EXPECT_EQ(*chunk, work / "talk-speech-chunk2.flac");
    EXPECT_EQ(modeOf(*chunk), 0600u);
    const auto info = probe(*chunk);
    ASSERT_TRUE(info.durationSeconds.has_value());
    EXPECT_NEAR(*info.durationSeconds, 19.0, 0.001);
}

TEST_F(EngineTranscriptionBackendTest, InputsOutsideTheWhitelistsAreUnsupported)
{
    makeSpeechClip(dir / "part.mov", 1.0);
    // A concat playlist would make ffmpeg open whatever files it names.
    test::writeFile(dir / "clip.mov", "ffconcat version 1.0\nfile 'part.mov'\n");
    EXPECT_EQ(backend.probeMedia(dir / "clip.mov", control),
              std::unexpected(TranscriptionError(Code::unsupportedInput)));
    EXPECT_EQ(backend.extractAudio(dir / "clip.mov", TranscriptionRequest{}, AudioExtractionCodec::flac, work, control),
              std::unexpected(TranscriptionError(Code::unsupportedInput)));

    // Unrecognised bytes give extractionFailed, not unsupportedInput, and no failed call leaves a
    // file in the work folder.
    test::writeFile(dir / "noise.mov", std::string(4096, 'x'));
    EXPECT_EQ(backend.probeMedia(dir / "noise.mov", control),
              std::unexpected(TranscriptionError(Code::extractionFailed)));
    EXPECT_EQ(test::folderEntries(work), std::vector<std::string>{});
}

TEST_F(EngineTranscriptionBackendTest, ACancelBeforeTheWorkStartsIsHonouredAtRegistration)
{
    const fs::path source = makeSpeechClip(dir / "talk.mov", 1.0);
    // With the cancel made before any call, each call returns cancelled and creates nothing.
    control.cancel();
    EXPECT_EQ(backend.probeMedia(source, control), std::unexpected(TranscriptionError(Code::cancelled)));
    EXPECT_EQ(backend.extractAudio(source, TranscriptionRequest{}, AudioExtractionCodec::flac, work, control),
              std::unexpected(TranscriptionError(Code::cancelled)));
    EXPECT_EQ(test::folderEntries(work), std::vector<std::string>{});
}

TEST_F(EngineTranscriptionBackendTest, CancellingALongExtractionStopsFFmpeg)
{
    const fs::path source = dir / "lecture.mkv";
    // Two hours of silence makes extraction to AAC run long enough to be cancelled while ffmpeg
    // works.
    test::runFFmpeg({"-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", "7200", "-c:a", "flac", source.string()});
    // The extraction runs on another thread so this one can wait for ffmpeg and then cancel.
    auto running = std::async(std::launch::async, [&] {
        return backend.extractAudio(source, TranscriptionRequest{}, AudioExtractionCodec::aac, work, control);
    });
    ASSERT_TRUE(test::waitUntil(ffmpegIsRunning)) << "ffmpeg never started";
    control.cancel();
    EXPECT_EQ(running.get(), std::unexpected(TranscriptionError(Code::cancelled)));
    // Once the cancelled result is back, no child process remains and the partial output is gone.
    EXPECT_EQ(test::childProcesses(), std::vector<int>{}) << "ffmpeg outlived the cancel";
    EXPECT_EQ(test::folderEntries(work), std::vector<std::string>{});
}

} // namespace
} // namespace kestrova::transcription
