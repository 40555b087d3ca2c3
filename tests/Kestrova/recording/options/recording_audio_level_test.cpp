// What a level meter reads for a linear level, and which sound-settings program is found and
// how it is started.
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include "Kestrova/recording/options/recording_audio_level.h"
#include "Kestrova/recording/options/recording_options_texts.h"
#include "Kestrova/recording/options/sound_settings_program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include <sys/stat.h>

namespace kestrova::test {
namespace {

namespace texts = app::recording_options_texts;

// A linear level, the text the meter shows for it and the bar fraction it draws.
struct LevelCase {
    double level;
    const char* text;
    double fraction;
};
// The expected fractions equal (dB + 60) / 60 with dB = 20·log10(level): 0.5 gives -6.02 dB and
// 0.8997, 0.1 gives -20 dB and 0.6667, 0.0011 gives -59.17 dB, shown as -59, and 0.0138. 0.001 is
// exactly -60 dB and already reads Silent, as do zero, negative levels and NaN.
const LevelCase kLevels[] = {
    {0.5, "-6 dBFS", 0.8997},
    {1.0, "0 dBFS", 1.0},
    {0.1, "-20 dBFS", 0.6667},
    {0.0011, "-59 dBFS", 0.0138},
    {0.001, "Silent", 0.0},
    {0.0005, "Silent", 0.0},
    {0.0, "Silent", 0.0},
    {-0.2, "Silent", 0.0},
    {std::numeric_limits<double>::quiet_NaN(), "Silent", 0.0},
};

TEST(RecordingLevelMeterText, DecibelsTextAndBar)
{
    for (const LevelCase& c : kLevels) {
        // The trace names the level whose expectations failed.
        SCOPED_TRACE(c.level);
        EXPECT_EQ(texts::levelText(c.level), c.text);
        // The table's fractions are rounded to four places, so a tolerance of 1e-4 is allowed.
        EXPECT_NEAR(app::recordingMeterFraction(c.level), c.fraction, 1e-4);
    }
    EXPECT_EQ(texts::meterLine(texts::kSystemMeterName, texts::levelText(0.5)), "System audio: -6 dBFS");
    EXPECT_EQ(texts::meterAccessibleName(texts::kMicrophoneMeterName), "Microphone activity");
}

TEST(RecordingOptionsText, ChoicesAreBareIntegers)
{
    EXPECT_EQ(texts::countdownChoice(0), "None");
    EXPECT_EQ(texts::countdownChoice(10), "10 seconds");
    EXPECT_EQ(texts::frameRateChoice(60), "60 fps");
    // The number must come out as bare digits, with no locale thousands separator.
    EXPECT_EQ(texts::dimensionChoice(3840), "3840 pixels") << "no digit grouping";
}

// A shell script with the given mode; 0755 makes it runnable, while another mode lets a test place
// a file that exists but cannot run.
void makeProgram(const std::filesystem::path& file, const std::string& body, mode_t mode = 0755)
{
    std::filesystem::create_directories(file.parent_path());
    writeFile(file, "#!/bin/sh\n" + body);
    // A fatal failure here ends only this helper; the calling test goes on.
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
}

struct FindCase {
    std::vector<std::string> installed; // in folder "a" unless "b/…"
    std::optional<std::string> program;
    std::vector<std::string> arguments;
};
// The rows show that the order of programs decides before the order of folders:
// gnome-control-center beats cinnamon-settings, which beats systemsettings, which beats
// pavucontrol. For example, cinnamon-settings in "b" wins over systemsettings in "a". Each
// program's expected page argument is listed next to it.
const FindCase kFinds[] = {
    {{}, std::nullopt, {}},
    {{"pavucontrol"}, "a/pavucontrol", {}},
    {{"pavucontrol", "systemsettings"}, "a/systemsettings", {"kcm_pulseaudio"}},
    {{"b/cinnamon-settings", "systemsettings"}, "b/cinnamon-settings", {"sound"}},
    {{"pavucontrol", "b/gnome-control-center", "cinnamon-settings"}, "b/gnome-control-center", {"sound"}},
};

TEST(SoundSettingsProgram, TheFirstInstalledCandidateWins)
{
    for (const FindCase& c : kFinds) {
        // Every case gets a fresh folder, so programs made for an earlier case cannot be found.
        TempDir dir;
        std::string trace;
        for (const std::string& name : c.installed) {
            trace += name + " ";
            // A name without a slash goes into folder "a"; "b/name" keeps its own folder.
            makeProgram(dir / (name.find('/') == std::string::npos ? "a/" + name : name), "exit 0\n");
        }
        SCOPED_TRACE(trace);
        // The folders are searched with "a" before "b".
        const auto found = app::findSoundSettings({dir / "a", dir / "b"});
        if (!c.program) {
            EXPECT_FALSE(found);
            continue;
        }
        ASSERT_TRUE(found);
        EXPECT_EQ(found->program, dir / *c.program);
        EXPECT_EQ(found->arguments, c.arguments);
    }
}

TEST(SoundSettingsProgram, SkipsWhatCannotRunAndRelativeFolders)
{
    TempDir dir;
    // Mode 0644 makes it not runnable, so the preferred gnome-control-center is passed over.
    makeProgram(dir / "a/gnome-control-center", "exit 0\n", 0644);
    std::filesystem::create_directories(dir / "a/cinnamon-settings"); // a folder, not a program
    makeProgram(dir / "b/pavucontrol", "exit 0\n");
    // "relative" is passed over because it is not absolute, and the two unusable entries in "a"
    // are passed over too, which leaves pavucontrol in "b" as the only candidate.
    const auto found = app::findSoundSettings({"relative", dir / "a", dir / "b"});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->program, dir / "b/pavucontrol");
}

TEST(SoundSettingsProgram, StartsTheProgramWithItsPageWithoutAShell)
{
    TempDir dir;
    const auto record = dir / "started";
    // The argument lands in the file unchanged; a shell would have split or expanded it.
    makeProgram(dir / "bin/gnome-control-center", "printf '%s|' \"$@\" > \"" + record.string() + ".part\"\nmv \"" +
                                                    record.string() + ".part\" \"" + record.string() + "\"\n");
    const auto found = app::findSoundSettings({dir / "bin"});
    ASSERT_TRUE(found);
    ASSERT_TRUE(app::launchSoundSettings(*found));
    ASSERT_TRUE(waitForFile(record));
    // One argument "sound", passed as a single word without being split.
    EXPECT_EQ(readFile(record), "sound|");

    // A program given by a bare name, not an absolute path, is refused.
    EXPECT_FALSE(app::launchSoundSettings({.program = "pavucontrol"})) << "only absolute programs";
}

} // namespace
} // namespace kestrova::test
