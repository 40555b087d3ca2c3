// A choice made in the picker is recorded as chosen: fixture windows in processes of their own
// on the test's X server, the real panel with its picker over the fake session loaded with the
// X server's content, and the chosen target captured for real into a segment whose frame is
// checked by colour.
#include "tests/Kestrova/recording/capture/x11_fixture.h"
#include "tests/Kestrova/recording/chooser/chooser_gui_fixture.h"
#include "tests/support/media_fixtures.h"

#include "Kestrova/recording/capture/recording_capture.h"
#include "Kestrova/recording/capture/x11_shareable_content.h"
#include "Kestrova/recording/chooser/recording_area_canvas.h"
#include "Kestrova/recording/session/recording_content_from_x11.h"
#include "Kestrova/recording/writer/sample_writer_texts.h"

#include <QLineEdit>
#include <QPushButton>

#include <fstream>
#include <iterator>

namespace kestrova::test {
namespace {

// One decoded frame of a segment: width and height come from the capture's output size, and rgb
// holds three bytes per pixel (red, green, blue) as ffmpeg writes rgb24 raw video.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
};

// Each test opens fixture windows, loads the X server's content into the fake session, builds the
// panel, chooses or builds a target, then records it and judges the frame by the share of pixels
// near a colour.
class ChoiceCaptureTest : public ChooserGuiTest {
protected:
    // Opened as the fixture is built; loadDesktop asserts it is there before reading content
    // through it.
    std::unique_ptr<app::X11Connection> connection = openTestDisplay();
    // Stays 0 until loadDesktop sets it to the first display the X server reports; the area test
    // builds its row name from it and the panel test records on it.
    std::uint32_t displayID = 0;

    // The X server's content becomes what the fake session loads; the controller finds the
    // displays where the X server has them.
    void loadDesktop()
    {
        ASSERT_TRUE(connection);
        auto x11 = app::loadX11ShareableContent(*connection);
        ASSERT_TRUE(x11) << x11.error();
        ASSERT_FALSE(x11->displays.empty());
        // The first display is the one the area row and the hand-built display-area target refer
        // to.
        displayID = x11->displays.front().displayID;
        // Cleared first so only the X server's displays remain, keyed by their ID.
        displays.clear();
        for (const app::X11Display& display : x11->displays)
            displays[display.displayID] = QRect(display.frame.x, display.frame.y, display.frame.width, display.frame.height);
        // Must run before make() so the panel and picker list these displays and windows.
        session.sourceLoad.content = app::recordingShareableContent(*x11);
    }

    void pick(const char* tileName)
    {
        // Clicking a source tile opens the picker sheet; a failed assert here returns from this
        // helper only, so callers go on to a later assert such as the row lookup.
        QTest::mouseClick(tile(tileName), Qt::LeftButton);
        ASSERT_TRUE(waitForSheet());
    }

    // Records about a second of the target and returns one frame of the segment. A take the
    // encoder fell behind on (the test machine is shared with other builds) is taken again.
    Frame record(const app::RecordingTarget& target)
    {
        // Up to three takes, retried only while stop reports that the writer could not keep up; on
        // the third such take the message fails the test and the empty frame is returned.
        for (int attempt = 1;; ++attempt) {
            std::optional<std::string> behind;
            Frame frame = recordOnce(target, behind);
            if (!behind || attempt == 3) {
                // The message is streamed only when the expectation fails, that is when behind
                // holds one.
                EXPECT_FALSE(behind) << *behind;
                return frame;
            }
        }
    }

    Frame recordOnce(const app::RecordingTarget& target, std::optional<std::string>& behind)
    {
        app::RecordingCaptureRequest request;
        request.target = target;
        // No system audio and no cursor, so the frame holds only the target's pixels for the
        // colour check.
        request.preferences.systemAudio = false;
        request.preferences.showsCursor = false;
        request.preferences.framesPerSecond = 30;
        request.url = dir / "segment-00001.mp4";
        // Removed first so a segment left by an earlier take cannot be decoded as this one.
        std::filesystem::remove(request.url);
        // The session's own windows are left out of the capture; the panel test depends on this.
        request.excludedWindowIDs = session.currentExcludedWindowIDs();
        app::RecordingCapture::Services services;
        services.ffmpeg = helpersDir() / "ffmpeg";
        auto capture = app::RecordingCapture::make(request, services);
        // The message is built only on failure, since error() is only read from a failed result.
        EXPECT_TRUE(capture) << (capture ? "" : app::describeRecordingFailure(capture.error()));
        if (!capture)
            return {};
        auto started = (*capture)->start();
        EXPECT_TRUE(started) << (started ? "" : app::describeRecordingFailure(started.error()));
        // Records until at least one second has passed, so a frame at 0.5 s exists in the segment.
        EXPECT_TRUE(waitUntil([&] { return (*capture)->elapsed() >= 1.0; }));
        auto stopped = (*capture)->stop();
        if (!stopped) {
            const std::string message = app::describeRecordingFailure(stopped.error());
            // Only the writer-fell-behind message makes a take retryable; any other stop failure
            // fails the test at once.
            if (message == app::kWriterCouldNotKeepUp)
                behind = message;
            else
                ADD_FAILURE() << message;
            return {};
        }

        Frame frame;
        // The size comes from the capture, and the byte count decoded below is checked against it.
        frame.width = static_cast<int>((*capture)->outputSize().width);
        frame.height = static_cast<int>((*capture)->outputSize().height);
        const std::filesystem::path raw = dir / "frame.rgb";
        // Decodes a single frame half a second in as raw rgb24 bytes into frame.rgb's file.
        runFFmpeg({"-ss", "0.5", "-i", request.url.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24",
                   raw.string()});
        std::ifstream in(raw, std::ios::binary);
        frame.rgb.assign(std::istreambuf_iterator<char>(in), {});
        // Three bytes per pixel: a 320 × 240 window gives 230400 bytes.
        EXPECT_EQ(frame.rgb.size(), static_cast<std::size_t>(frame.width) * frame.height * 3);
        return frame;
    }

    // The share of the frame's pixels near the colour, allowing for the encoder's rounding.
    static double share(const Frame& frame, Bgr colour)
    {
        // An empty frame, as a failed take returns, shares nothing with any colour.
        if (frame.rgb.empty())
            return 0;
        std::size_t near = 0;
        // Steps one pixel, three bytes, at a time; at + 2 < size skips a trailing partial pixel.
        for (std::size_t at = 0; at + 2 < frame.rgb.size(); at += 3) {
            // A pixel counts only when every channel is within 47 of the colour's: 230 against 255
            // differs by 25 and counts, 200 against 255 differs by 55 and does not.
            near += std::abs(frame.rgb[at] - colour.r) < 48 && std::abs(frame.rgb[at + 1] - colour.g) < 48
                    && std::abs(frame.rgb[at + 2] - colour.b) < 48;
        }
        // Divided by the pixel count, so 0.97 means 97 of every 100 pixels.
        return static_cast<double>(near) / static_cast<double>(frame.rgb.size() / 3);
    }
};

TEST_F(ChoiceCaptureTest, AWindowChosenInThePickerIsRecordedAloneEvenWhenCovered)
{
    auto red = openFixtureWindow("ff0000", 40, 60, 320, 240, "Red fixture");
    // Covers the red window's right half.
    auto green = openFixtureWindow("00ff00", 200, 60, 320, 240, "Green fixture");
    // Content is loaded before make so the picker lists these windows, then the window tile opens
    // the sheet.
    loadDesktop();
    make();
    pick("recording.source.window");
    const app::RecordingTarget* shown = nullptr;
    // The panel's own window must be among the IDs the sheet and the capture leave out.
    const std::set<std::uint32_t> ours = session.currentExcludedWindowIDs();
    ASSERT_TRUE(ours.contains(static_cast<std::uint32_t>(panel()->winId())));
    for (const app::RecordingTarget& target : sheet()->shownTargets()) {
        // value_or(0) lets targets with no window be checked as ID 0.
        EXPECT_FALSE(ours.contains(target.windowID.value_or(0))) << "our panel and sheet are never offered";
        if (target.windowID == red.windowID)
            shown = &target;
    }
    ASSERT_TRUE(shown) << "the red window is offered";
    EXPECT_EQ(shown->applicationPID, red.processID);
    // Only the end is checked: the title is the owning app's name, a middle dot and the window's
    // title.
    EXPECT_TRUE(shown->title.ends_with(" \u00B7 Red fixture")) << shown->title;
    // Each row's object name is recording.target. followed by the target's id().
    auto* row = sheet()->findChild<QPushButton*>(QStringLiteral("recording.target.") + QString::fromStdString(shown->id()));
    ASSERT_TRUE(row);
    row->click();
    // Lets the click's choice reach the session before it is read.
    settle();
    ASSERT_TRUE(session.selected);
    ASSERT_EQ(session.selected->windowID, red.windowID);

    // Records the target as the session holds it, not the sheet's copy.
    const Frame frame = record(*session.selected);
    // A window capture has the window's own size, not the display's.
    EXPECT_EQ(frame.width, 320);
    EXPECT_EQ(frame.height, 240);
    // Green covers x 200 to 360 on screen, half the red window, yet the capture must be over 97 %
    // red and under 1 % green.
    EXPECT_GT(share(frame, kRed), 0.97);
    EXPECT_LT(share(frame, kGreen), 0.01) << "the covering window is not in the recording";
}

TEST_F(ChoiceCaptureTest, AnAreaDrawnInTheSelectorIsRecordedExactly)
{
    // Blue spans x 40–440, y 400–700; red sits just right of it at x 440–640.
    auto blue = openFixtureWindow("0000ff", 40, 400, 400, 300, "Blue fixture");
    auto red = openFixtureWindow("ff0000", 440, 400, 200, 300, "Red fixture");
    loadDesktop();
    make();
    pick("recording.source.area");
    // The area row for the first display; its id carries zeros for the window and process parts.
    auto* row = sheet()->findChild<QPushButton*>(QStringLiteral("recording.target.area-%1-0-0").arg(displayID));
    ASSERT_TRUE(row);
    row->click();
    // The selector panel is checked after each settle, since it may appear only once events are
    // processed.
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return controller->areaPanel() != nullptr;
    }));
    auto* view = controller->areaPanel()->findChild<app::RecordingAreaView*>();
    ASSERT_TRUE(view);
    // The canvas must be exposed before mouse events are sent to it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->areaPanel()));
    // Drawn over the blue window alone, with the mouse on the canvas.
    QWidget* canvas = view->canvas();
    // Both corners lie inside the blue window.
    const QPoint from(100, 450);
    const QPoint to(340, 610);
    QTest::mousePress(canvas, Qt::LeftButton, {}, from);
    // Moves in four steps of (60, 40) from the press point to the release point.
    for (int step = 1; step <= 4; ++step)
        QTest::mouseMove(canvas, from + (to - from) * step / 4);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, to);
    // Width 340 − 100 = 240 and height 610 − 450 = 160.
    ASSERT_EQ(view->selection().rect(), (app::RecordingRect{100, 450, 240, 160}));
    view->findChild<QPushButton*>(QStringLiteral("recording.area.confirm"))->click();
    settle();
    ASSERT_TRUE(session.selected);
    ASSERT_EQ(session.selected->area, (app::RecordingRect{100, 450, 240, 160}));
    // Waits for the selector to close before recording.
    EXPECT_TRUE(waitUntil([&] {
        settle();
        return controller->areaPanel() == nullptr;
    }));

    const Frame frame = record(*session.selected);
    // The segment has the area's size, 240 × 160.
    EXPECT_EQ(frame.width, 240);
    EXPECT_EQ(frame.height, 160);
    EXPECT_GT(share(frame, kBlue), 0.97);
    // Red starts at x 440, right of the area's right edge at 340.
    EXPECT_LT(share(frame, kRed), 0.01) << "nothing beside the area";
}

// The recording controls never show in a recording: a display area under the real panel, placed
// over a red window, records the red window.
TEST_F(ChoiceCaptureTest, TheControlsPanelIsLeftOutOfADisplayRecording)
{
    // Red covers x 600–1300 and y 100–600.
    auto red = openFixtureWindow("ff0000", 600, 100, 700, 500, "Red fixture");
    loadDesktop();
    make();
    // Puts the panel's corner 40 points inside the red window's on each axis.
    panel()->move(640, 140);
    settle();
    ASSERT_TRUE(waitUntil([&] {
        settle();
        // Either reading of the corner at (640, 140) counts as placed.
        return panel()->frameGeometry().topLeft() == QPoint(640, 140) || panel()->pos() == QPoint(640, 140);
    }));
    // The panel's client rectangle, which becomes the recorded area below.
    const QRect shown = panel()->geometry();
    ASSERT_TRUE(QRect(600, 100, 700, 500).contains(shown)) << "the panel lies over the red window";
    ASSERT_TRUE(session.currentExcludedWindowIDs().contains(static_cast<std::uint32_t>(panel()->winId())));

    // A display area exactly over the panel: only red can fill it if the panel is left out.
    app::RecordingTarget target;
    target.mode = app::RecordingMode::area;
    target.displayID = displayID;
    target.area = app::RecordingRect{static_cast<double>(shown.x()), static_cast<double>(shown.y()),
                                     static_cast<double>(shown.width()), static_cast<double>(shown.height())};
    const Frame frame = record(target);
    EXPECT_GT(share(frame, kRed), 0.97) << "the panel is not in the recording";
}

} // namespace
} // namespace kestrova::test
