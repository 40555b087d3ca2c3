// The real recording panel with the source picker as its row 3 and the real area view, over
// the fake session, for the chooser's tests on a real display (Xvfb).
#pragma once

#include "tests/Kestrova/recording/panel/fake_recording_session.h"
#include "tests/support/artifacts.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include "Kestrova/recording/chooser/recording_area_view.h"
#include "Kestrova/recording/chooser/recording_source_picker.h"
#include "Kestrova/recording/chooser/recording_source_view.h"
#include "Kestrova/recording/panel/capture_panel.h"
#include "Kestrova/recording/panel/recording_panel_controller.h"
#include "Kestrova/kit/live_preferences.h"
#include "Kestrova/kit/main_executor.h"
#include "Kestrova/kit/modal_presenter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QToolButton>

#include <map>

namespace kestrova::test {

// Members are built in declaration order, so the temporary directory exists before store, and
// store before preferences. TearDown destroys the controller before any of them.
class ChooserGuiTest : public ::testing::Test {
protected:
    TempDir dir;
    presets::Preferences store{dir / "preferences.json"};
    app::LivePreferences preferences{store};
    FakeRecordingSession session;
    // The manual executor runs queued work only when drained, which settle() does.
    std::shared_ptr<app::ManualExecutor> executor = std::make_shared<app::ManualExecutor>();
    app::ModalPresenter presenter;
    // The desktop's displays by number; the tests' one display is "Main".
    std::map<std::uint32_t, QRect> displays{{1, QRect(0, 0, 1280, 800)}};
    std::unique_ptr<app::RecordingPanelController> controller;
    // What the area selector's still picture is taken with.
    app::RecordingScreenPictures screenPictures = app::recordingScreenPictures;

    // The controller goes first, then pending Qt events run while the fixture's members still
    // exist.
    void TearDown() override
    {
        controller.reset();
        QApplication::processEvents();
    }

    app::RecordingSourceView::Services chooserServices()
    {
        // visibleFrame is fixed at 1440 × 875. displayName gives "Main" for 1 and "Display N" for
        // any other id, so 2 gives "Display 2".
        return {.session = &session,
                .preferences = &preferences,
                .visibleFrame = [] { return std::optional(QSize(1440, 875)); },
                .displayName = [](std::uint32_t id) { return id == 1 ? std::string("Main") : "Display " + std::to_string(id); }};
    }

    // Display 1 holds two windows of the app "Editor".
    app::RecordingShareableContent twoWindows() const
    {
        app::RecordingShareableContent content;
        content.displays = {{.displayID = 1, .frame = {1280, 800}, .name = "Main"}};
        content.applications = {{700, "Editor"}};
        // Both windows belong to process 700, the app Editor. The second title has a non-ASCII
        // character.
        content.windows = {{.windowID = 40, .frame = {400, 300}, .x = 20, .y = 20, .title = "Notes", .owningProcessID = 700},
                           {.windowID = 41, .frame = {400, 300}, .x = 500, .y = 20, .title = "Caf\u00E9 menu",
                            .owningProcessID = 700}};
        return content;
    }

    // The picker's callbacks capture this and call through controller, so they only work once
    // controller is set below. The ASSERT returns from make if the panel is never exposed.
    void make(base::Logger logger = base::categoryLogger(base::LogCategory::recording))
    {
        app::RecordingSourcePicker::Services picker{
            .session = &session,
            .preferences = &preferences,
            .presenter = &presenter,
            .restoreFloatingLevel = [this] { controller->restoreFloatingLevel(); },
            .openAreaSelector = [this](const app::RecordingTarget& target) { controller->openAreaSelector(target, session); },
            .chooser = chooserServices()};
        app::RecordingPanelServices services{
            .preferences = &preferences,
            .executor = executor,
            .parts = {.sourcePicker = app::recordingSourcePickerPart(std::move(picker))},
            .screenWidths = [] { return std::vector<double>{1440}; },
            .displayFrame = [this](std::uint32_t id) -> std::optional<QRect> {
                auto found = displays.find(id);
                return found == displays.end() ? std::nullopt : std::optional(found->second);
            },
            .areaView = app::recordingAreaViewBuild(preferences, logger, screenPictures),
        };
        controller = std::make_unique<app::RecordingPanelController>(std::move(services));
        controller->show(session);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel()));
    }

    QWidget* panel() const { return controller->panel(); }
    void settle()
    {
        // Executor work runs first, because it may post Qt events that the following processEvents
        // then handles.
        executor->drain();
        QApplication::processEvents();
    }
    template <typename T = QWidget>
    T* find(const char* name) const
    {
        // Widgets are found by object name, read as Latin-1.
        return panel()->findChild<T*>(QString::fromLatin1(name));
    }
    QToolButton* tile(const char* name) const { return find<QToolButton>(name); }
    app::RecordingSourcePicker* picker() const { return panel()->findChild<app::RecordingSourcePicker*>(); }
    // This is null unless the presenter's current dialog is a RecordingSourceView.
    app::RecordingSourceView* sheet() const { return qobject_cast<app::RecordingSourceView*>(presenter.currentDialog()); }
    bool waitForSheet()
    {
        // Each poll settles first, since showing the sheet may wait on executor work.
        return waitUntil([&] {
            settle();
            return sheet() && sheet()->isVisible();
        });
    }
    void screenshot(const std::string& name)
    {
        // Several event passes run before the grab so that pending layout and paint events are
        // handled.
        for (int pass = 0; pass < 4; ++pass)
            QApplication::processEvents();
        const QString file = QString::fromStdString((artifacts() / (name + ".png")).string());
        EXPECT_TRUE(panel()->grab().save(file)) << file.toStdString();
    }
    void sheetScreenshot(const std::string& name)
    {
        // The sheet is a separate window, so it must be exposed before grabbing.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet()));
        for (int pass = 0; pass < 4; ++pass)
            QApplication::processEvents();
        const QString file = QString::fromStdString((artifacts() / (name + ".png")).string());
        EXPECT_TRUE(sheet()->grab().save(file)) << file.toStdString();
    }
};

} // namespace kestrova::test
