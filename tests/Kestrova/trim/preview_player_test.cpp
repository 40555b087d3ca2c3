// The real preview over Qt Multimedia and GStreamer: readiness of good, garbage and mismatched
// files, exact and clamped seeks told by the frame's colour, playback stopping exactly at
// its forward bound, a seek while playing that older playhead reports never undo, quick frame
// steps that add up, the handles' outcome through the coordinator, a preview whose player
// module cannot be loaded, a preview that leaves making its player to its thread, and one closed
// while a frame lands.
#include "Kestrova/kit/main_executor.h"
#include "Kestrova/trim/preview_coordinator.h"
#include "Kestrova/trim/preview_texts.h"
#include "Kestrova/trim/preview_widget.h"
#include "Kestrova/trim/trim_bar.h"
#include "Kestrova/trim/video/video_preview_module.h"

#include "tests/Kestrova/trim/preview_fixture.h"
#include "tests/support/temp_dir.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <memory>
#include <vector>

using namespace kestrova;
using namespace kestrova::app;
using test::Colour;

namespace {

class PreviewPlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new test::TempDir;
        s_clip = test::makeThreeColourClip(s_dir->path() / "colours.mp4");
    }
    static void TearDownTestSuite() { delete s_dir; }

    // Opens the clip and waits until the player says ready and the first frame came.
    void openReady()
    {
        player.open(s_clip, 10);
        ASSERT_TRUE(test::pumpUntil([&] { return player.status() != PreviewStatus::unknown && widget.frameView()->receivedFrames() > 0; }));
        ASSERT_EQ(player.status(), PreviewStatus::ready);
    }

    static inline test::TempDir* s_dir = nullptr;
    static inline std::filesystem::path s_clip;
    PreviewPlayer player;
    PreviewWidget widget{player};
};


TEST_F(PreviewPlayerTest, ReadyOnlyForAPlayableFileOfTheProbedLength)
{
    const auto garbage = s_dir->path() / "garbage.mp4";
    std::ofstream(garbage) << std::string(8192, '\x5a');
    struct Case {
        const char* name;
        std::filesystem::path file;
        double probed;
        PreviewStatus status;
    };
    const Case cases[] = {
        {"good", s_clip, 10, PreviewStatus::ready},
        {"within the tolerance", s_clip, 10.2, PreviewStatus::ready},
        {"garbage", garbage, 10, PreviewStatus::failed},
        {"length disagrees", s_clip, 12, PreviewStatus::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewPlayer fresh;
        std::vector<PreviewStatus> seen;
        fresh.observeStatus([&](PreviewStatus s) { seen.push_back(s); });
        fresh.open(c.file, c.probed);
        ASSERT_TRUE(test::pumpUntil([&] { return fresh.status() != PreviewStatus::unknown; }));
        EXPECT_EQ(fresh.status(), c.status);
        EXPECT_EQ(seen.back(), c.status);
        EXPECT_EQ(fresh.canBeginTrimming(), c.status == PreviewStatus::ready);
    }
}

TEST_F(PreviewPlayerTest, SeeksLandOnTheExactFrameAndStayWithinTheLength)
{
    openReady();
    struct Case {
        double seek;
        double position;
        Colour colour;
    };
    const Case cases[] = {
        {2.9, 2.9, Colour::red},    {3.0, 3.0, Colour::green}, {5.9, 5.9, Colour::green},
        {6.0, 6.0, Colour::blue},   {-4, 0, Colour::red},      {1.5, 1.5, Colour::red},
        {9.9, 9.9, Colour::blue},   {4.3, 4.3, Colour::green},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seek);
        ASSERT_TRUE(test::seekAndWait(player, *widget.frameView(), c.seek, c.position));
        EXPECT_TRUE(test::pumpUntil([&] { return test::colourOf(widget.frameView()->currentImage()) == c.colour; }));
    }
    player.seekExact(100);
    EXPECT_DOUBLE_EQ(player.currentTime(), 10);
}

TEST_F(PreviewPlayerTest, PlaybackStopsExactlyAtTheForwardBound)
{
    openReady();
    player.setReverseEnd(1);
    player.setForwardEnd(2.5);
    ASSERT_TRUE(test::seekAndWait(player, *widget.frameView(), 1, 1));
    player.play();
    ASSERT_TRUE(test::pumpUntil([&] { return player.isPlaying(); }));
    ASSERT_TRUE(test::pumpUntil([&] { return !player.isPlaying(); }));
    ASSERT_TRUE(test::pumpUntil([&] { return player.currentTime() == 2.5; }));
    EXPECT_EQ(test::colourOf(widget.frameView()->currentImage()), Colour::red);

    // At the bound, Play starts over from the reverse bound.
    player.play();
    ASSERT_TRUE(test::pumpUntil([&] { return player.isPlaying(); }));
    EXPECT_LT(player.currentTime(), 2.5);
    player.pause();
}

// The player runs on its own thread and reports the playhead through the event loop: reports
// it sent before it took a seek must not move the playhead back once the seek was asked for.
TEST_F(PreviewPlayerTest, ASeekWhilePlayingIsThePlayheadAtOnceAndOlderReportsNeverUndoIt)
{
    openReady();
    std::atomic<int> frames = 0;
    QObject::connect(player.pictures(), &PictureFeed::pictureChanged, player.pictures(), [&] { ++frames; },
                     Qt::DirectConnection);
    player.play();
    ASSERT_TRUE(test::pumpUntil([&] { return player.isPlaying(); }));
    // Without running the event loop, let playback go on long enough for the player thread to
    // queue several position reports for this thread.
    const int before = frames;
    ASSERT_TRUE(test::waitUntil([&] { return frames >= before + 5; }));

    player.seekExact(7);
    EXPECT_DOUBLE_EQ(player.currentTime(), 7);
    double lowest = 7;
    ASSERT_TRUE(test::pumpUntil([&] {
        lowest = std::min(lowest, player.currentTime());
        return player.currentTime() >= 7.3;
    }));
    EXPECT_GE(lowest, 7);
    EXPECT_TRUE(player.isPlaying());
    // Destroyed while playing: the player thread ends with it.
}

// Moves asked for while the player thread is still busy with a seek: frame steps add up, from
// the newest seek when one waits with them, and stay within the length; of several seeks the
// last wins. Each row is asked for at once, without a turn of the event loop.
TEST_F(PreviewPlayerTest, QuickFrameStepsAddUpFromTheLatestSeek)
{
    openReady();
    struct Case {
        const char* name;
        std::vector<double> seeks;
        int steps; // one call per frame
        double position;
        Colour colour;
    };
    const Case cases[] = {
        {"five forward from a seek", {2}, 5, 2.5, Colour::red},
        {"five more, onto the first green frame", {}, 5, 3.0, Colour::green},
        {"one back", {}, -1, 2.9, Colour::red},
        {"the last of two seeks, then three back", {1, 8}, -3, 7.7, Colour::blue},
        {"past the end stops on the last frame", {}, 100, 9.9, Colour::blue},
        {"past the start stops on the first", {}, -150, 0, Colour::red},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (double seek : c.seeks)
            player.seekExact(seek);
        for (int i = 0; i < std::abs(c.steps); ++i)
            player.step(c.steps > 0 ? 1 : -1);
        ASSERT_TRUE(test::pumpUntil([&] { return std::abs(player.currentTime() - c.position) < 1e-9; }))
            << player.currentTime();
        ASSERT_TRUE(test::pumpUntil([&] { return test::colourOf(widget.frameView()->currentImage()) == c.colour; }));
        EXPECT_NEAR(player.currentTime(), c.position, 1e-9);
    }
}

TEST_F(PreviewPlayerTest, TheFocusedHandleMovesOneFramePerArrowKey)
{
    openReady();
    widget.resize(700, 400);
    widget.show();
    player.beginTrimming([](bool) {});
    TrimBar& bar = *widget.trimBar();
    struct Case {
        QWidget* handle;
        Qt::Key key;
        int presses;
        double lower, upper;
    };
    const Case cases[] = {
        {bar.startHandle(), Qt::Key_Right, 3, 0.3, 10},
        {bar.startHandle(), Qt::Key_Left, 5, 0, 10}, // never before the start
        {bar.endHandle(), Qt::Key_Left, 2, 0, 9.8},
        {bar.endHandle(), Qt::Key_Right, 4, 0, 10}, // never past the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.presses);
        for (int i = 0; i < c.presses; ++i)
            QTest::keyClick(c.handle, c.key);
        EXPECT_NEAR(bar.lower(), c.lower, 1e-9);
        EXPECT_NEAR(bar.upper(), c.upper, 1e-9);
    }
}

TEST_F(PreviewPlayerTest, HandleDragsAndTrimGiveTheTrimAndCancelGivesNone)
{
    openReady();
    widget.resize(700, 400);
    widget.show();
    QtMainExecutor executor;
    PreviewCoordinator coordinator(player, executor);
    std::vector<std::optional<engine::Trim>> trims;
    TrimPreviewValue value;
    value.duration = 10;
    value.onReadiness = [](bool, std::optional<std::string>) {};
    value.onTrim = [&](std::optional<engine::Trim> trim) { trims.push_back(trim); };
    coordinator.make(value);

    value.trimRequest = 1;
    coordinator.update(value);
    ASSERT_TRUE(widget.trimBar()->isVisible());
    TrimBar& bar = *widget.trimBar();
    const int y = bar.height() / 2;
    QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(bar.xForTime(0), y));
    QTest::mouseMove(&bar, QPoint(bar.xForTime(1.2), y));
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(bar.xForTime(2.5), y));
    QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(bar.xForTime(10), y));
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(bar.xForTime(7), y));
    QTest::mouseClick(widget.trimButton(), Qt::LeftButton);
    EXPECT_TRUE(trims.empty()) << "the result leaves through the event loop";
    ASSERT_TRUE(test::pumpUntil([&] { return !trims.empty(); }));
    EXPECT_EQ(trims, (std::vector<std::optional<engine::Trim>>{engine::Trim{"2.5", "7"}}));
    EXPECT_FALSE(widget.trimBar()->isVisible());

    value.trimRequest = 2;
    coordinator.update(value);
    QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(bar.xForTime(2.5), y));
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(bar.xForTime(4), y));
    QTest::mouseClick(widget.cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(test::pumpUntil([&] { return trims.size() == 2; }));
    EXPECT_EQ(trims.back(), std::nullopt);
    coordinator.dismantle();
}

// Without its player module the preview plays nothing: every item fails at once, and the editor
// is told the preview is unavailable, so its numeric fields are what the user trims with.
TEST(PreviewPlayerWithoutItsModule, FailsEveryItemAndTheEditorSaysThePreviewIsUnavailable)
{
    test::TempDir dir;
    setVideoPreviewModulePath(dir.path() / "kestrova-video-preview.so");
    PreviewPlayer player;
    setVideoPreviewModulePath(std::nullopt);
    PreviewWidget widget{player};
    EXPECT_FALSE(player.isAvailable());

    QtMainExecutor executor;
    PreviewCoordinator coordinator(player, executor);
    std::vector<std::pair<bool, std::optional<std::string>>> readiness;
    player.open(dir.path() / "any.mp4", 10);
    TrimPreviewValue value;
    value.duration = 10;
    value.onReadiness = [&](bool ready, std::optional<std::string> message) { readiness.emplace_back(ready, message); };
    coordinator.make(value);
    ASSERT_FALSE(readiness.empty());
    EXPECT_EQ(readiness.back(), std::make_pair(false, std::optional<std::string>(std::string(kPreviewUnavailableText))));
    EXPECT_EQ(player.status(), PreviewStatus::failed);
    EXPECT_FALSE(player.canBeginTrimming());
    player.play();
    player.step(1);
    player.seekExact(3);
    player.setForwardEnd(5);
    QCoreApplication::processEvents();
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(widget.frameView()->receivedFrames(), 0u);
    coordinator.dismantle();

    // The module where it belongs still loads for the next preview.
    PreviewPlayer next;
    EXPECT_TRUE(next.isAvailable());
}

// Making a preview does not wait for its player thread to make Qt's player (which loads
// GStreamer's elements): the module here makes its player only once the preview exists, so a
// preview that waited would get none in time.
TEST(PreviewPlayerMaking, LeavesMakingThePlayerToItsThread)
{
    const std::filesystem::path module = KESTROVA_TEST_FAKE_VIDEO_MODULE;
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    const auto release = reinterpret_cast<void (*)()>(::dlsym(handle, "kestrova_fake_video_release"));
    const auto outcome = reinterpret_cast<int (*)()>(::dlsym(handle, "kestrova_fake_video_outcome"));
    ASSERT_TRUE(release && outcome);

    setVideoPreviewModulePath(module);
    PreviewPlayer player;
    setVideoPreviewModulePath(std::nullopt);
    release();
    ASSERT_TRUE(test::waitUntil([&] { return outcome() != 0; }));
    EXPECT_EQ(outcome(), 1) << "the preview waited for its player to be made";
    EXPECT_TRUE(player.isAvailable());
}

// Closing the preview while a seek waits for its frame: the frame the player hands over as it
// stops queues its landing on the player thread behind the preview's tear-down, which must not
// let it reach the player and timers already gone (the address sanitizer tells). The landing
// races the thread's end, so the close is done a few times.
TEST(PreviewPlayerClosing, AFrameLandingWhileThePlayerStopsIsLetGo)
{
    const std::filesystem::path module = KESTROVA_TEST_FAKE_VIDEO_MODULE;
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    const auto useStoppingFrame = reinterpret_cast<void (*)(bool)>(::dlsym(handle, "kestrova_fake_video_use_stopping_frame"));
    const auto framesWhileStopping = reinterpret_cast<int (*)()>(::dlsym(handle, "kestrova_fake_video_frames_while_stopping"));
    ASSERT_TRUE(useStoppingFrame && framesWhileStopping);

    // The player thread makes its player after the preview exists: the fake's mode stays until
    // the end of the case.
    useStoppingFrame(true);
    const std::shared_ptr<void> modeBack(nullptr, [&](void*) { useStoppingFrame(false); });
    const int before = framesWhileStopping();
    constexpr int kCloses = 5;
    for (int close = 0; close < kCloses; ++close) {
        SCOPED_TRACE(close);
        setVideoPreviewModulePath(module);
        auto player = std::make_unique<PreviewPlayer>();
        setVideoPreviewModulePath(std::nullopt);
        player->open("any.mp4", 10);
        ASSERT_TRUE(test::pumpUntil([&] { return player->status() != PreviewStatus::unknown; }));
        ASSERT_EQ(player->status(), PreviewStatus::ready);
        // Goes to the player thread ahead of the tear-down and stays in flight: no frame comes for it.
        player->seekExact(3);
        player.reset();
    }
    EXPECT_EQ(framesWhileStopping(), before + kCloses);
}

} // namespace
