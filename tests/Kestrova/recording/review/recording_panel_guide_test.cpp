// The controls panel with the rows the application gives it, with a saved take under review and the guide
// open, on a 1920×1080 screen at scale 1 and 2: the whole panel, Copy and Done included, stays
// on the screen, the instructions giving up height only when the screen is too short for them.
#include "tests/Kestrova/recording/panel/fake_recording_session.h"
#include "tests/support/artifacts.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"

#include "Kestrova/recording/chooser/recording_source_picker.h"
#include "Kestrova/recording/guide/recording_guide_view.h"
#include "Kestrova/recording/options/recording_options_parts.h"
#include "Kestrova/recording/panel/capture_panel.h"
#include "Kestrova/recording/panel/recording_panel_controller.h"
#include "Kestrova/recording/review/recording_preview_controller.h"
#include "Kestrova/recording/review/recording_review_parts.h"
#include "Kestrova/kit/clipboard.h"
#include "Kestrova/kit/file_revealer.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/live_preferences.h"
#include "Kestrova/kit/main_executor.h"
#include "Kestrova/kit/modal_presenter.h"
#include "Kestrova/kit/qt_folder_chooser.h"
#include "Kestrova/kit/screen_info.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;

// Revealer that reports success for every call. Only its presence is needed, since nothing checks
// its calls.
class UnusedRevealer final : public FileRevealer {
public:
    bool revealFile(const fs::path&) override { return true; }
    bool openFolder(const fs::path&) override { return true; }
};

// Runs once per interface scale, 1.0 and 2.0, named Scale100 and Scale200 at instantiation.
class RecordingPanelGuide : public ::testing::TestWithParam<double> {
protected:
    void SetUp() override
    {
        // The scale is written to the store before any part or the controller is built from the
        // preferences.
        store.set(std::string(kUIScaleKey), GetParam());
        recording = test::makeClip(dir / "Recording 1.mp4", 1.0, true, 25, "320x240");
        // Each part is given pointers to fixture members. Because controller is declared last, it
        // is destroyed first, before the objects those pointers name.
        RecordingToolbarParts parts;
        // Every row the application gives the panel.
        parts.sourcePicker = recordingSourcePickerPart(
            {.session = &session, .preferences = &live, .presenter = &presenter});
        addRecordingOptionsParts(parts, {.session = &session,
                                         .preferences = &live,
                                         .folders = base::UserFolders{.home = dir.path()},
                                         .folderChooser = &folderChooser,
                                         .presenter = &presenter,
                                         .clipboard = &clipboard,
                                         .guideText = [] { return std::string("guide"); },
                                         .openSettings = [] {}});
        addRecordingReviewParts(parts, {.preferences = &live,
                                        .preview = &preview,
                                        .revealer = &revealer,
                                        .clipboard = &clipboard,
                                        .panelScreen = [this]() -> const QScreen* {
                                            // Before the controller has made its panel, this
                                            // reports no screen.
                                            return controller->panel() ? controller->panel()->screen() : nullptr;
                                        }});
        // The parts are moved into the controller's services, so the local parts value is not used
        // again.
        controller = std::make_unique<RecordingPanelController>(
            RecordingPanelServices{.preferences = &live, .executor = executor, .parts = std::move(parts)});
    }

    // The free area reported by visibleFrameOf for a null screen, or an empty rectangle when it
    // has none.
    QRect available() const { return visibleFrameOf(nullptr).value_or(QRect()); }

    // The panel with every control inside the screen's free area.
    void expectOnScreen(QWidget* panel)
    {
        // The panel's whole frame, title bar included, must lie inside the free area.
        const QRect area = available();
        EXPECT_TRUE(area.contains(panel->frameGeometry()))
            << "panel " << panel->frameGeometry().width() << "x" << panel->frameGeometry().height() << " at "
            << panel->frameGeometry().y();
        for (const char* name : {"recording.guide.copy", "recording.guide.done"}) {
            auto* button = panel->findChild<QPushButton*>(QString::fromLatin1(name));
            ASSERT_NE(button, nullptr) << name;
            EXPECT_TRUE(button->isVisible()) << name;
            // Each button's rectangle is mapped to global coordinates, so it is compared in the
            // same coordinates as the free area.
            const QRect shown(button->mapToGlobal(QPoint(0, 0)), button->size());
            EXPECT_TRUE(area.contains(shown)) << name << " reaches " << shown.bottom();
        }
    }

    // The instructions are 180 × scale high unless the panel then would not fit; shortened,
    // they leave the panel exactly as tall as the free area, and a few lines stay in sight.
    void expectInstructionsUseTheRoom(QWidget* panel, RecordingGuideView& guide)
    {
        // At scale 1 this is 180; the instructions may be shorter but never taller.
        const int full = scaledMetric(180, GetParam());
        const int height = guide.instructions()->height();
        EXPECT_LE(height, full);
        if (height < full) {
            EXPECT_EQ(panel->frameGeometry().height(), available().height()) << "shortened with room to spare";
        }
        // Four line spacings of the instructions' own font is the least height allowed however
        // short the screen is.
        EXPECT_GE(height, 4 * guide.instructions()->fontMetrics().lineSpacing());
    }

    test::TempDir dir;
    presets::Preferences store{dir / "ui.json"};
    LivePreferences live{store};
    test::FakeRecordingSession session;
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    ModalPresenter presenter;
    QtFolderChooser folderChooser{presenter};
    RecordingPreviewController preview;
    UnusedRevealer revealer;
    QtClipboard clipboard;
    fs::path recording;
    std::unique_ptr<RecordingPanelController> controller;
};

TEST_P(RecordingPanelGuide, ASavedTakeAndTheGuideFitTheScreen)
{
    // The checks assume a 1920×1080 free area at the origin, so any other screen stops the test
    // here.
    ASSERT_EQ(available(), QRect(0, 0, 1920, 1080));
    controller->show(session);
    QWidget* panel = controller->panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    // The take is marked saved with the guide open only after the panel is exposed, so the panel
    // grows while already on screen.
    session.change([&](auto& s) {
        s.phase = RecordingPhase::saved;
        s.savedURL = recording;
        s.showingGuide = true;
    });
    // Runs the work the session change posted to the manual executor, so the panel shows the saved
    // row and the guide.
    executor->drain();
    auto* guide = panel->findChild<RecordingGuideView*>();
    ASSERT_NE(guide, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return guide->isVisible(); }, 3000));
    // Settled: the panel has taken its size and been kept inside the free area.
    static_cast<void>(QTest::qWaitFor([&] { return available().contains(panel->frameGeometry()); }, 3000));
    expectOnScreen(panel);
    expectInstructionsUseTheRoom(panel, *guide);
    // The screenshot name carries the scale times 100, so the two runs write separate files, for
    // example "-100.png" and "-200.png".
    const auto file = test::artifacts()
                      / ("recording-panel-saved-guide-" + std::to_string(static_cast<int>(GetParam() * 100)) + ".png");
    EXPECT_TRUE(panel->grab().save(QString::fromStdString(file.string()))) << file;

    // Without the saved take the instructions take their full height back.
    session.change([&](auto& s) {
        // Going back to idle with no saved URL removes the saved row, so the instructions get
        // their room back.
        s.phase = RecordingPhase::idle;
        s.savedURL.reset();
    });
    // Runs the posted work again so the saved row is hidden before the checks.
    executor->drain();
    ASSERT_FALSE(panel->findChild<QWidget*>(QStringLiteral("recording.saved"))->isVisible());
    // The wait's result is ignored; a height that never returns to full is reported by
    // expectInstructionsUseTheRoom.
    static_cast<void>(QTest::qWaitFor(
        [&] { return guide->instructions()->height() == scaledMetric(180, GetParam()); }, 3000));
    expectOnScreen(panel);
    expectInstructionsUseTheRoom(panel, *guide);
}

INSTANTIATE_TEST_SUITE_P(Scales, RecordingPanelGuide, ::testing::Values(1.0, 2.0),
                         [](const auto& info) { return info.param == 1.0 ? "Scale100" : "Scale200"; });

} // namespace
} // namespace kestrova::app
