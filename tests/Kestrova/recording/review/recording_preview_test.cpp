// The recording preview window on Xvfb: its size for a visible frame, its place, the player
// kept for the same file and replaced for another, closing when stale, what a close frees, and
// the reason shown when the video player module cannot be loaded.
// NOTE: the logger comes before any Qt header: Qt's `emit` keyword would break its declarations.
#include "kestrova_base/log/logger.h"

#include "tests/support/artifacts.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include "Kestrova/recording/review/recording_preview_controller.h"
#include "Kestrova/recording/review/recording_review_texts.h"
#include "Kestrova/trim/video/frame_view.h"
#include "Kestrova/trim/video/video_player.h"
#include "Kestrova/trim/video/video_preview_module.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTest>

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

TEST(RecordingPreviewSize, EightyPercentOfTheVisibleFrameUpTo800By500)
{
    struct Case {
        QRect visible;
        QSize content;
    };
    for (const Case& c : {Case{QRect(0, 0, 1440, 900), QSize(800, 500)}, Case{QRect(0, 0, 900, 560), QSize(720, 448)},
                          Case{QRect(1440, 0, 1920, 1080), QSize(800, 500)},
                          Case{QRect(0, 0, 300, 200), QSize(320, 200)}}) {
        SCOPED_TRACE(c.visible.width());
        EXPECT_EQ(app::recordingPreviewContentSize(c.visible), c.content);
    }
}

class RecordingPreviewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir();
        s_first = makeClip(*s_dir / "first.mp4", 3.0, true, 25, "320x240");
        s_second = makeClip(*s_dir / "second.mp4", 2.0, true, 25, "320x240");
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }

    QWidget* showFirst()
    {
        preview.show(s_first, QGuiApplication::primaryScreen());
        QWidget* window = preview.window();
        EXPECT_TRUE(window && QTest::qWaitForWindowExposed(window));
        return window;
    }
    // Waits for the loaded file, then moves the paused player to `ms`.
    static bool seekLoaded(app::VideoPlayer* player, qint64 ms)
    {
        if (!waitUntil([&] {
                QApplication::processEvents();
                return player->mediaStatus() == app::VideoMediaStatus::loaded ||
                       player->mediaStatus() == app::VideoMediaStatus::buffered;
            }))
            return false;
        player->setPosition(ms);
        return waitUntil([&] {
            QApplication::processEvents();
            return player->position() == ms;
        });
    }

    static inline TempDir* s_dir = nullptr;
    static inline fs::path s_first;
    static inline fs::path s_second;
    std::shared_ptr<base::MemoryLogSink> logs = std::make_shared<base::MemoryLogSink>();
    base::LogRouter router;
    app::RecordingPreviewController preview{base::Logger("com.kestrova.app", "recording", &router)};

    RecordingPreviewTest() { router.setSinks({logs}); }
};

TEST_F(RecordingPreviewTest, OpensCentredOnTheScreenAtItsSizeAndCannotShrinkBelowTheMinimum)
{
    QWidget* window = showFirst();
    ASSERT_TRUE(window);
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Recording Preview"));
    EXPECT_EQ(window->size(), app::recordingPreviewContentSize(visible));
    EXPECT_LE(std::abs(window->frameGeometry().center().x() - visible.center().x()), 1);
    EXPECT_LE(std::abs(window->frameGeometry().center().y() - visible.center().y()), 1);
    EXPECT_EQ(window->minimumSize(), QSize(320, 200));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(preview.url(), s_first);

    // The picture shows while paused; playback waits for the user. The screenshot has it.
    ASSERT_TRUE(seekLoaded(preview.player(), 1000));
    EXPECT_FALSE(preview.player()->isPlaying());
    ASSERT_TRUE(waitUntil([&] {
        QApplication::processEvents();
        return !preview.frameView()->currentImage().isNull();
    }));
    window->grab().save(QString::fromStdString((artifacts() / "recording_preview.png").string()));
}

// Play twice for the same recording: the same player, where it was. Another file: a new
// player in the same window.
TEST_F(RecordingPreviewTest, SameFileKeepsThePlayerAndItsPositionAnotherReplacesIt)
{
    QWidget* window = showFirst();
    QPointer<app::VideoPlayer> first = preview.player();
    ASSERT_TRUE(seekLoaded(first, 1200));
    window->showMinimized();
    preview.show(s_first, nullptr);
    EXPECT_EQ(preview.player(), first.data());
    EXPECT_EQ(first->position(), 1200);
    EXPECT_EQ(preview.window(), window);
    EXPECT_FALSE(window->isMinimized());

    preview.show(s_second, nullptr);
    EXPECT_EQ(preview.window(), window);
    EXPECT_NE(preview.player(), first.data());
    EXPECT_TRUE(first.isNull()) << "the old player is let go";
    EXPECT_EQ(preview.url(), s_second);
}

TEST_F(RecordingPreviewTest, ClosesWhenStaleOnly)
{
    struct Case {
        std::optional<fs::path> saved;
        bool takeActive;
        bool closes;
    };
    for (const Case& c : {Case{s_first, false, false}, Case{s_first, true, true}, Case{std::nullopt, false, true},
                          Case{s_second, false, true}}) {
        SCOPED_TRACE(c.saved.value_or("none").string() + (c.takeActive ? " active" : ""));
        showFirst();
        QPointer<QWidget> window = preview.window();
        preview.closeIfStale(c.saved, c.takeActive);
        EXPECT_EQ(preview.window() == nullptr, c.closes);
        preview.close();
        QApplication::processEvents();
    }
    // Nothing open, nothing saved: nothing to do.
    preview.closeIfStale(std::nullopt, false);
    EXPECT_FALSE(preview.window());
}

// A close frees the window and the player; the same file again builds both afresh.
TEST_F(RecordingPreviewTest, AClosedPreviewIsFreedAndBuiltAgain)
{
    QPointer<QWidget> window = showFirst();
    QPointer<app::VideoPlayer> player = preview.player();
    ASSERT_TRUE(seekLoaded(player, 800));
    window->close();
    EXPECT_FALSE(preview.window());
    EXPECT_FALSE(preview.url());
    EXPECT_TRUE(player.isNull());
    ASSERT_TRUE(waitUntil([&] {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window.isNull();
    }));

    EXPECT_EQ(logs->messages(), (std::vector<std::string>{"recording preview opened", "recording preview closed"}));
    QWidget* again = showFirst();
    EXPECT_NE(preview.player(), nullptr);
    EXPECT_EQ(preview.player()->position(), 0);
    EXPECT_TRUE(again->isVisible());
}

// Escape from the key focus in the window, the transport's button or its slider, closes it as
// the window's own close does; with a modifier it is not a close.
TEST_F(RecordingPreviewTest, EscapeClosesThePreviewWhereverTheFocusIs)
{
    for (const char* focus : {"recording.preview.play", "recording.preview.position"}) {
        SCOPED_TRACE(focus);
        QPointer<QWidget> window = showFirst();
        window->activateWindow();
        auto* control = window->findChild<QWidget*>(QString::fromLatin1(focus));
        ASSERT_TRUE(control);
        control->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(control, Qt::Key_Escape, Qt::ShiftModifier);
        EXPECT_EQ(preview.window(), window.data());
        QTest::keyClick(control, Qt::Key_Escape);
        EXPECT_FALSE(preview.window());
        EXPECT_FALSE(preview.url());
        EXPECT_TRUE(window.isNull() || !window->isVisible());
    }
    EXPECT_EQ(logs->messages().back(), "recording preview closed");
}

// Just opened, before any control has the focus: Escape as the desktop delivers it (to the
// active window, not to a chosen widget) closes the preview; so it does from the picture.
TEST_F(RecordingPreviewTest, EscapeClosesTheJustOpenedPreview)
{
    for (bool picture : {false, true}) {
        SCOPED_TRACE(picture ? "the picture clicked" : "nothing focused");
        QPointer<QWidget> window = showFirst();
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        if (picture)
            QTest::mouseClick(preview.frameView(), Qt::LeftButton);
        QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
        EXPECT_TRUE(waitUntil([&] {
            QApplication::processEvents();
            return !preview.window();
        })) << "focus on " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
        preview.close();
        QApplication::processEvents();
    }
}

// Without the video player module the window still opens: the reason stands in place of the
// picture and the transport's controls are disabled with it. With the module back, the next file
// plays in the same window.
TEST_F(RecordingPreviewTest, WithoutThePlayerModuleTheWindowSaysWhyAndItsControlsAreDisabled)
{
    TempDir missing;
    app::setVideoPreviewModulePath(missing / "kestrova-video-preview.so");
    QWidget* window = showFirst();
    app::setVideoPreviewModulePath(std::nullopt);
    ASSERT_TRUE(window);
    auto* reason = window->findChild<QLabel*>(QStringLiteral("recording.preview.unavailable"));
    auto* play = window->findChild<QPushButton*>(QStringLiteral("recording.preview.play"));
    auto* slider = window->findChild<QSlider*>(QStringLiteral("recording.preview.position"));
    ASSERT_TRUE(reason && play && slider);
    EXPECT_TRUE(reason->isVisible());
    EXPECT_EQ(reason->text().toStdString(), app::recording_review_texts::kPreviewUnavailable);
    EXPECT_FALSE(preview.frameView()->isVisible());
    EXPECT_FALSE(preview.player()->isAvailable());
    EXPECT_FALSE(play->isEnabled());
    EXPECT_FALSE(slider->isEnabled());
    EXPECT_EQ(play->toolTip(), reason->text());
    EXPECT_EQ(slider->toolTip(), reason->text());
    QTest::mouseClick(play, Qt::LeftButton);
    EXPECT_FALSE(preview.player()->isPlaying());

    preview.show(s_second, nullptr);
    EXPECT_TRUE(preview.player()->isAvailable());
    EXPECT_FALSE(reason->isVisible());
    EXPECT_TRUE(preview.frameView()->isVisible());
    EXPECT_TRUE(play->isEnabled());
    EXPECT_TRUE(slider->isEnabled());
    ASSERT_TRUE(seekLoaded(preview.player(), 500));
}

} // namespace
} // namespace kestrova::test
