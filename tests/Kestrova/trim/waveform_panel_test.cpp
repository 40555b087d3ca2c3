// The waveform panel on generated clips: the windows of short and long sources with their
// pictures, paging and typing, failures, and renders stopped by a move or the panel's end.
#include "Kestrova/trim/waveform_panel.h"

#include "tests/Kestrova/trim/trim_tool_log.h"
#include "tests/support/artifacts.h"
#include "tests/support/fake_tool.h"
#include "tests/support/helper_tools.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;

// One directory for the generated clips, made on first use and shared by every test in the
// process.
const test::TempDir& clips()
{
    static test::TempDir dir;
    return dir;
}

// Made once each: a 20-second and a 95-second clip with audio, and a video-only one.
const fs::path& clip(double seconds, bool withAudio = true)
{
    // The map is keyed by length and audio, and an empty path marks a clip not made yet, so each
    // kind is generated once. The file name uses the whole seconds and an audio suffix.
    static std::map<std::pair<double, bool>, fs::path> made;
    auto& path = made[{seconds, withAudio}];
    if (path.empty())
        path = test::makeClip(clips() / (std::to_string(int(seconds)) + (withAudio ? "-av.mp4" : "-v.mp4")), seconds,
                              withAudio, 250, "64x48");
    return path;
}

// Records every start, end and seek the panel reports, in order, for the tests to compare.
struct Editor {
    std::vector<double> starts, ends, seeks;

    TrimWaveform::Inputs inputs(const fs::path& source, double duration, double initial,
                                const engine::Tools& tools = test::helperTools())
    {
        // Each callback appends its time to the matching list. The lambdas capture this, so the
        // Editor must outlive any panel built from these inputs.
        return {source,
                tools,
                duration,
                initial,
                [this](double t) { starts.push_back(t); },
                [this](double t) { ends.push_back(t); },
                [this](double t) { seeks.push_back(t); }};
    }
};

QPushButton* button(TrimWaveform& panel, const char* text)
{
    // Returns the first button whose text matches exactly, or null when none does.
    for (auto* found : panel.findChildren<QPushButton*>()) {
        if (found->text() == QString::fromUtf8(text))
            return found;
    }
    return nullptr;
}

QString caption(TrimWaveform& panel)
{
    // Takes the last QLabel child as the caption, so it relies on that label being found last.
    return panel.findChildren<QLabel*>().last()->text();
}

bool loaded(TrimWaveform& panel)
{
    // Waits up to 60 seconds for the loading message to change or a picture to appear. It returns
    // false when neither happens in time.
    return QTest::qWaitFor([&] { return panel.message() != "Loading waveform\u2026" || panel.picture(); }, 60'000);
}

class WaveformPanel : public ::testing::Test {
protected:
    // After each test, no child process may remain.
    void TearDown() override { EXPECT_EQ(test::childProcesses(), std::vector<int>{}) << "ffmpeg was left running"; }
    // Reads the process log's "trim" lines written by the panel's renders.
    test::TrimToolLog log;
};

TEST_F(WaveformPanel, AShortSourceIsOneWindowDrawnInTheTextColour)
{
    Editor editor;
    TrimWaveform panel(editor.inputs(clip(20), 20, 4));
    QPalette palette = panel.palette();
    // A distinctive text colour lets the scan below tell the waveform's pixels apart.
    palette.setColor(QPalette::WindowText, QColor(200, 30, 60));
    panel.setPalette(palette);
    panel.show();
    EXPECT_EQ(panel.message(), "Loading waveform\u2026");
    EXPECT_FALSE(panel.findChild<QSlider*>()->isVisibleTo(&panel)) << "no position without a picture";
    ASSERT_TRUE(loaded(panel));
    ASSERT_TRUE(panel.picture()) << panel.message();
    EXPECT_EQ(panel.picture()->size(), QSize(1200, 120));
    const QImage& picture = *panel.picture();
    bool drawn = false;
    // Stops at the first fully opaque pixel; only such pixels are compared with the text colour.
    for (int y = 0; y < picture.height() && !drawn; ++y) {
        for (int x = 0; x < picture.width() && !drawn; ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            if (pixel.alpha() == 255) {
                drawn = true;
                EXPECT_EQ(pixel.rgb(), QColor(200, 30, 60).rgb());
            }
        }
    }
    EXPECT_TRUE(drawn) << "the waveform has opaque pixels";
    panel.resize(640, panel.sizeHint().height());
    // The grab is taken after resizing to 640 wide and saved as an artifact.
    panel.grab().save(QString::fromStdString((test::artifacts() / "trim-waveform-panel.png").string()));

    // A 20-second source fits in one window, 0 to 20, so neither paging button is enabled.
    EXPECT_EQ(panel.windowStart(), 0);
    EXPECT_EQ(panel.windowEnd(), 20);
    EXPECT_EQ(caption(panel), "0\u201320 seconds \u00b7 audio only");
    EXPECT_FALSE(button(panel, "Earlier")->isEnabled());
    EXPECT_FALSE(button(panel, "Later")->isEnabled());
    EXPECT_TRUE(panel.findChild<QSlider*>()->isVisibleTo(&panel));

    auto* slider = panel.findChild<QSlider*>();
    slider->setFocus();
    // End and Home move the slider to 20 and 0, and each move seeks.
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_EQ(panel.position(), 20);
    EXPECT_FALSE(button(panel, "Use as start")->isEnabled()) << "the end of the source is no start";
    QTest::keyClick(slider, Qt::Key_Home);
    EXPECT_EQ(panel.position(), 0);
    EXPECT_FALSE(button(panel, "Use as end")->isEnabled());
    // The slider counts milliseconds: 12 500 is 12.5 seconds. So the seeks read 20, 0, 12.5 and
    // the chosen start is 12.5.
    slider->setValue(12'500);
    button(panel, "Use as start")->click();
    EXPECT_EQ(editor.seeks, (std::vector<double>{20, 0, 12.5}));
    EXPECT_EQ(editor.starts, std::vector<double>{12.5});
    // One render, logged as started and then succeeded.
    EXPECT_EQ(log.outcomes("waveform"), (std::vector<std::string>{"started", "succeeded"}));
}

TEST_F(WaveformPanel, ALongSourcePagesThroughClampedWindows)
{
    Editor editor;
    TrimWaveform panel(editor.inputs(clip(95), 95, 80));
    // An initial time of 80 in a 95-second source gives the last 30-second window, 65 to 95, which
    // keeps 80 as the position.
    EXPECT_EQ(panel.windowStart(), 65) << "the last window";
    EXPECT_EQ(panel.position(), 80);
    panel.show();
    ASSERT_TRUE(loaded(panel));
    ASSERT_TRUE(panel.picture()) << panel.message();
    EXPECT_EQ(panel.picture()->size(), QSize(1200, 120));
    EXPECT_FALSE(button(panel, "Later")->isEnabled());
    EXPECT_EQ(caption(panel), "65\u201395 seconds \u00b7 audio only");

    struct Step {
        double start;
        double position;
    };
    // Each Earlier moves the window back 30 and clamps the position to the new window's end. So 65
    // goes to 35 with position 65, then to 5 with position 35. Then 5 − 30 = −25 is clamped to 0,
    // with position 30.
    for (const Step step : {Step{35, 65}, Step{5, 35}, Step{0, 30}}) {
        SCOPED_TRACE(step.start);
        button(panel, "Earlier")->click();
        // A move drops the picture at once, before the new render ends.
        EXPECT_FALSE(panel.picture());
        EXPECT_EQ(panel.windowStart(), step.start);
        EXPECT_EQ(panel.position(), step.position);
        EXPECT_EQ(panel.findChild<QLineEdit*>()->text().toDouble(), step.start);
        ASSERT_TRUE(loaded(panel));
        EXPECT_TRUE(panel.picture()) << panel.message();
    }
    EXPECT_FALSE(button(panel, "Earlier")->isEnabled());
    EXPECT_TRUE(editor.seeks.empty()) << "a clamp by a move never seeks";

    auto* field = panel.findChild<QLineEdit*>();
    // A start of 95 would begin a window at the very end, "abc" is unreadable and an empty field
    // gives no value, so Show stays disabled for each.
    for (const char* refused : {"95", "abc", ""}) {
        field->setText(refused);
        EXPECT_FALSE(button(panel, "Show")->isEnabled()) << refused;
    }
    // Minutes and seconds are accepted: "1:05" is 65 seconds, and the field is rewritten as "65".
    field->setText("1:05");
    button(panel, "Show")->click();
    EXPECT_EQ(field->text(), "65");
    EXPECT_EQ(panel.windowStart(), 65);
    ASSERT_TRUE(loaded(panel));

    const int before = panel.revision();
    button(panel, "Show")->click(); // the same window, drawn again under a new identifier
    EXPECT_EQ(panel.revision(), before + 1);
    EXPECT_FALSE(panel.picture());
    EXPECT_EQ(panel.message(), "Loading waveform\u2026");
    ASSERT_TRUE(loaded(panel));
    // With two lines for each render, the line before last is the last render's start, and the
    // line four from the end is the previous render's start. Their ids differ even though both
    // windows start at 65.
    const auto lines = log.lines("waveform");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(test::TrimToolLog::idOf(lines[lines.size() - 2]), test::TrimToolLog::idOf(lines[lines.size() - 4]));
}

TEST_F(WaveformPanel, UnrenderableWindowsSayTheWaveformIsUnavailable)
{
    test::TempDir dir;
    struct Case {
        const char* name;
        fs::path source;
        double duration;
        engine::Tools tools;
    };
    // A script named ffmpeg that prints bytes which do not decode as a picture.
    const fs::path garbled = test::writeScript(dir / "ffmpeg", "printf '\\211PNG\\r\\n\\032\\nnot an image'\n");
    // Missing audio, output that does not decode and a zero length all end with the same message,
    // no slider and a "failed" outcome.
    const Case cases[] = {
        {"no audio track", clip(20, false), 20, test::helperTools()},
        {"bytes that do not decode", clip(20), 20, {garbled, "", "", std::nullopt}},
        {"a source of length 0", clip(20), 0, test::helperTools()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Editor editor;
        TrimWaveform panel(editor.inputs(c.source, c.duration, 0, c.tools));
        panel.show();
        ASSERT_TRUE(loaded(panel));
        EXPECT_FALSE(panel.picture());
        EXPECT_EQ(panel.message(),
                  "Waveform unavailable for this range. Try another window or use the trim fields.");
        EXPECT_FALSE(panel.findChild<QSlider*>()->isVisibleTo(&panel));
        EXPECT_EQ(log.outcomes("waveform").back(), "failed");
    }
}

TEST_F(WaveformPanel, AMoveStopsTheRenderBeforeIt)
{
    test::TempDir dir;
    const fs::path ready = dir / "ready";
    // The fake tool ignores a terminate signal and writes the ready file once it runs, so the test
    // knows when a render is under way.
    const fs::path ffmpeg =
        test::installFakeTool(dir / "ffmpeg", test::FakeToolMode::ignoreTerm, {"--ready", ready.string()});
    Editor editor;
    TrimWaveform panel(editor.inputs(clip(95), 95, 0, {ffmpeg, "", "", std::nullopt}));
    panel.show();
    ASSERT_TRUE(test::waitForFile(ready));
    // Removing the file lets the next render's start be seen.
    fs::remove(ready);
    button(panel, "Later")->click();
    EXPECT_EQ(panel.message(), "Loading waveform\u2026");
    ASSERT_TRUE(test::waitForFile(ready)) << "the next window's render started";
    // The first render's ffmpeg ignores the terminate signal, so the log reaches its three lines
    // late: two starts and the first render's cancel.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.lines("waveform").size() == 3; }, 30'000))
        << "SIGKILL follows the grace for the first render";
    EXPECT_EQ(test::childProcesses().size(), 1u) << "only the second render's ffmpeg still runs";
    EXPECT_EQ(log.outcomes("waveform"), (std::vector<std::string>{"started", "started", "cancelled"}));
    EXPECT_NE(log.lines("waveform")[2].find("reason=cancelled"), std::string::npos);
    // The cancel line carries the first render's id, not the second's.
    EXPECT_EQ(test::TrimToolLog::idOf(log.lines("waveform")[0]), test::TrimToolLog::idOf(log.lines("waveform")[2]));
}

TEST_F(WaveformPanel, QuickMovesShowOnlyTheLastWindow)
{
    Editor editor;
    TrimWaveform panel(editor.inputs(clip(95), 95, 0));
    panel.show();
    // Two quick moves take the window from 0 to 30, then from 30 to 60; the renders for windows 0
    // and 30 are stopped.
    button(panel, "Later")->click();
    button(panel, "Later")->click();
    ASSERT_TRUE(loaded(panel));
    EXPECT_TRUE(panel.picture()) << panel.message();
    EXPECT_EQ(panel.windowStart(), 60);
    // Three starts, two cancels and one success make six lines. Sorting removes any dependence on
    // which line lands first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.lines("waveform").size() == 6; }, 30'000));
    auto outcomes = log.outcomes("waveform");
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes, (std::vector<std::string>{"cancelled", "cancelled", "started", "started", "started",
                                                  "succeeded"}));
}

TEST_F(WaveformPanel, ClosingThePanelStopsItsRender)
{
    test::TempDir dir;
    const fs::path ready = dir / "ready";
    const fs::path ffmpeg =
        test::installFakeTool(dir / "ffmpeg", test::FakeToolMode::ignoreTerm, {"--ready", ready.string()});
    Editor editor;
    // The panel is held in a unique_ptr so it can be destroyed while its render runs.
    auto panel = std::make_unique<TrimWaveform>(editor.inputs(clip(20), 20, 0, {ffmpeg, "", "", std::nullopt}));
    panel->show();
    ASSERT_TRUE(test::waitForFile(ready));
    // Destroying the panel ends its ffmpeg before returning: no child process remains, and the
    // render is logged as cancelled.
    panel.reset();
    EXPECT_EQ(test::childProcesses(), std::vector<int>{});
    EXPECT_EQ(log.outcomes("waveform"), (std::vector<std::string>{"started", "cancelled"}));
}

} // namespace
} // namespace kestrova::app
