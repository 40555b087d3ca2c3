// Every window and sheet of the assembled application at scale 1.0 and 2.0 on a 1920×1080
// screen: the main window, each Settings tab (with the custom output folder and its folder
// panel), the trim editor with its clip editor open, the split sheet and the Suggest cuts sheet
// before and after an analysis. Each fits the screen's free area, nothing laid out covers a
// sibling or is cut short, indicators and icons grow with the text, and each is photographed
// into artifacts/ as scale-<name>-<percent>.png. So are the recording panel and preview, the Fast
// cut review, the quit question, the "Save to another computer" sheet and the upload notice.
#include "Kestrova/app/app_recording.h"
#include "Kestrova/app/kestrova_app.h"
#include "Kestrova/app/quit_controller.h"
#include "Kestrova/app/queue_window_content.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/modal_presenter.h"
#include "Kestrova/kit/screen_info.h"
#include "Kestrova/kit/settings_selection.h"
#include "Kestrova/presets/settings/presets_settings_view.h"
#include "Kestrova/queue/queue_model.h"
#include "Kestrova/settings/about/about_pane.h"
#include "Kestrova/shell/content_view.h"
#include "Kestrova/shell/settings_view.h"
#include "Kestrova/recording/review/recording_preview_controller.h"
#include "Kestrova/trim/fast_cut_review_sheet.h"
#include "Kestrova/trim/frame_view.h"
#include "Kestrova/trim/preview_widget.h"
#include "Kestrova/trim/silence_suggestions_sheet.h"
#include "Kestrova/trim/split_clip_editor.h"
#include "Kestrova/trim/trim_editor_presenter.h"
#include "Kestrova/trim/trim_editor_request.h"
#include "Kestrova/trim/trim_editor_sheet.h"

#include "tests/Kestrova/scale_gui/layout_checks.h"
#include "tests/support/app_at_scale.h"
#include "tests/support/artifacts.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/Kestrova/queue/queue_model_test_peer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QMediaPlayer>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QProxyStyle>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <memory>

namespace kestrova::app {
namespace {

constexpr int kLong = 60000;

class ScaleLayout : public ::testing::TestWithParam<double> {
protected:
    void SetUp() override
    {
        KestrovaApp::Options options =
            test::appOptionsAtScale(dir.path(), scale(), parts, [this] { app->openSettings(); });
        options.terminate = [] {};
        app = std::make_unique<KestrovaApp>(std::move(options));
        // As main() assembles it.
        app->addSettingsPane(presetsSettingsPane(app->presetStore(), app->preferences(), app->screen()));
        app->addSettingsPane(aboutSettingsPane(app->preferences(), app->screen(), app->alerts(), app->supportActions()));
        app->start({});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app->mainWindow()));
    }

    double scale() const { return GetParam(); }

    QRect available() const { return app->screen().mainScreenVisibleFrame().value_or(QRect()); }

    // Waits for the layout to settle, then reports every problem left and takes the picture.
    void check(QWidget* window, const std::string& name)
    {
        SCOPED_TRACE(name);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        static_cast<void>(QTest::qWaitFor([&] { return test::layoutProblems(window, available()).empty(); }, 3000));
        for (const auto& problem : test::layoutProblems(window, available()))
            ADD_FAILURE() << problem;
        const auto file = test::artifacts()
                          / ("scale-" + name + "-" + std::to_string(static_cast<int>(scale() * 100)) + ".png");
        EXPECT_TRUE(window->grab().save(QString::fromStdString(file.string()))) << file;
    }

    // A metric of the style without the interface scale.
    int unscaled(QStyle::PixelMetric metric) const
    {
        QStyle* style = QApplication::style();
        if (auto* proxy = qobject_cast<QProxyStyle*>(style))
            style = proxy->baseStyle();
        return style->pixelMetric(metric);
    }

    template <typename T>
    T* presented()
    {
        T* found = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                QDialog* dialog = app->presenter().currentDialog();
                found = dialog && dialog->isVisible() ? qobject_cast<T*>(dialog) : nullptr;
                return found != nullptr;
            },
            10000))
            << "showing: "
            << (app->presenter().currentDialog() ? app->presenter().currentDialog()->metaObject()->className() : "none");
        return found;
    }

    void closePresented()
    {
        if (QDialog* dialog = app->presenter().currentDialog())
            dialog->reject();
        EXPECT_TRUE(QTest::qWaitFor([&] { return app->presenter().currentDialog() == nullptr; }, 5000));
    }

    void checkMainWindow()
    {
        auto* view = qobject_cast<ContentView*>(app->mainWindow()->content());
        ASSERT_NE(view, nullptr);
        addClips();
        check(app->mainWindow(), "main-window");
        expectToolBarTitles(*view);
    }

    // Every toolbar button keeps its title beside its symbol.
    void expectToolBarTitles(ContentView& view)
    {
        for (QAction* action : view.toolBar()->actions()) {
            auto* button = qobject_cast<QToolButton*>(view.toolBar()->widgetForAction(action));
            ASSERT_NE(button, nullptr);
            EXPECT_TRUE(button->isVisible()) << action->text().toStdString();
            EXPECT_NE(button->toolButtonStyle(), Qt::ToolButtonIconOnly) << action->text().toStdString();
        }
    }

    // The other scale chosen while the app runs: the main window makes room for it.
    void checkLiveChange()
    {
        const double other = scale() == 1.0 ? 2.0 : 1.0;
        ASSERT_TRUE(app->preferences().set(std::string(kUIScaleKey), other));
        auto* view = qobject_cast<ContentView*>(app->mainWindow()->content());
        static_cast<void>(QTest::qWaitFor(
            [&] { return test::layoutProblems(app->mainWindow(), available()).empty(); }, 3000));
        for (const auto& problem : test::layoutProblems(app->mainWindow(), available()))
            ADD_FAILURE() << problem;
        expectToolBarTitles(*view);
        const auto file = test::artifacts()
                          / ("scale-main-window-live-" + std::to_string(static_cast<int>(other * 100)) + ".png");
        EXPECT_TRUE(app->mainWindow()->grab().save(QString::fromStdString(file.string())));
    }

    void checkSettings()
    {
        SettingsSelection::shared().setTab(SettingsTab::general);
        app->openSettings();
        auto* window = qobject_cast<SettingsView*>(app->settingsWindow());
        ASSERT_NE(window, nullptr);
        for (int i = 0; i < window->tabs()->count(); ++i) {
            window->tabs()->setCurrentIndex(i);
            check(window, "settings-" + window->tabs()->tabText(i).toLower().replace(' ', '-').toStdString());
        }
        window->tabs()->setCurrentIndex(0);
        auto* custom = window->findChild<QRadioButton*>(QStringLiteral("outputMode_customFolder"));
        ASSERT_NE(custom, nullptr);
        EXPECT_GE(custom->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, custom),
                  scaledMetric(unscaled(QStyle::PM_ExclusiveIndicatorWidth), scale()))
            << "the radio circle grows with its title";

        // "Custom folder…" opens the folder panel over the Settings window.
        custom->click();
        EXPECT_TRUE(custom->isChecked());
        auto* panel = presented<QFileDialog>();
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->objectName(), QStringLiteral("folderChooser"));
        EXPECT_TRUE(available().contains(panel->frameGeometry())) << test::describe(panel);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(panel));
        const auto file = test::artifacts()
                          / ("scale-folder-chooser-" + std::to_string(static_cast<int>(scale() * 100)) + ".png");
        EXPECT_TRUE(panel->grab().save(QString::fromStdString(file.string())));
        closePresented();
        check(window, "settings-general-custom-folder");
        window->close();
    }

    TrimEditorSheet* openTrimEditor()
    {
        // Sound, two seconds of silence, sound: Suggest cuts finds two clips.
        const auto clip = dir / "talk.mp4";
        test::runFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10:duration=8", "-f", "lavfi", "-i",
                         "sine=frequency=440:duration=8", "-af", "volume=enable='between(t,3,5)':volume=0", "-c:v",
                         "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                         clip.string()});
        app->queue().setTrimEditorRequest(forQueueItem(clip, app->queue()));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return app->trimEditors().sheet() && app->trimEditors().sheet()->isVisible(); }, 10000));
        TrimEditorSheet* sheet = app->trimEditors().sheet();
        if (!sheet)
            return nullptr;
        TrimEditor& editor = sheet->editor();
        EXPECT_TRUE(QTest::qWaitFor([&] { return editor.previewReady() || editor.trimmingVisually(); }, kLong));
        if (editor.trimmingVisually()) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->preview()->cancelButton()->isVisible(); }, 5000));
            QTest::mouseClick(sheet->preview()->cancelButton(), Qt::LeftButton);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !editor.trimmingVisually(); }, 5000));
        }
        return sheet;
    }

    // Three short clips in the queue, as dropped on the main window.
    void addClips()
    {
        auto* view = qobject_cast<ContentView*>(app->mainWindow()->content());
        ASSERT_NE(view, nullptr);
        std::vector<QUrl> urls;
        for (int i = 0; i < 3; ++i)
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(
                test::makeClip(dir / ("clip" + std::to_string(i) + ".mp4"), 1.0, true, 25, "160x120").string())));
        view->handleDroppedURLs(urls);
        ASSERT_TRUE(QTest::qWaitFor([&] { return app->queue().items().size() == 3; }, 10000));
    }

    // The Settings tab that holds `child`, shown.
    template <typename T>
    T* settingsChild(SettingsView& window, const char* name)
    {
        for (int i = 0; i < window.tabs()->count(); ++i) {
            window.tabs()->setCurrentIndex(i);
            if (auto* found = window.tabs()->widget(i)->findChild<T*>(QString::fromLatin1(name)))
                return found;
        }
        return nullptr;
    }

    test::TempDir dir;
    QueueWindowParts parts; // outlives the app
    std::unique_ptr<KestrovaApp> app;
};

TEST_P(ScaleLayout, EveryWindowAndSheetFitsTheScreenAndNothingOverlapsOrIsCut)
{
    ASSERT_EQ(available(), QRect(0, 0, 1920, 1080));
    checkMainWindow();
    checkSettings();

    TrimEditorSheet* sheet = openTrimEditor();
    ASSERT_NE(sheet, nullptr);
    check(sheet, "trim-editor");
    EXPECT_GE(sheet->preview()->frameView()->height(), scaledMetric(120, scale())) << "the picture never shrinks below";
    QTest::mouseClick(sheet->controls().moreOptions, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->controls().suggestCuts->isVisible(); }, kLong));
    EXPECT_GE(sheet->controls().moreOptions->iconSize().height(),
              scaledMetric(unscaled(QStyle::PM_ButtonIconSize), scale()))
        << "the disclosure arrow grows with its title";
    check(sheet, "trim-editor-more-options");
    // The whole scrolling column, clip editor included, for a person to look at.
    for (auto* scroll : sheet->findChildren<QScrollArea*>())
        if (scroll->widget() && scroll->widget()->isAncestorOf(sheet->controls().suggestCuts)) {
            const auto file = test::artifacts()
                              / ("scale-trim-editor-column-" + std::to_string(static_cast<int>(scale() * 100)) + ".png");
            EXPECT_TRUE(scroll->widget()->grab().save(QString::fromStdString(file.string())));
        }

    QTest::mouseClick(sheet->controls().split, Qt::LeftButton);
    check(presented<SplitClipEditor>(), "split-sheet");
    closePresented();

    QTest::mouseClick(sheet->controls().suggestCuts, Qt::LeftButton);
    auto* suggestionsDialog = presented<QDialog>();
    ASSERT_NE(suggestionsDialog, nullptr);
    auto* suggestions = suggestionsDialog->findChild<TrimSuggestions*>();
    ASSERT_NE(suggestions, nullptr);
    check(suggestionsDialog, "suggest-cuts");
    QPushButton* analyze = nullptr;
    for (auto* button : suggestions->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Analyze"))
            analyze = button;
    ASSERT_NE(analyze, nullptr);
    QTest::mouseClick(analyze, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return suggestions->suggestions() || suggestions->message(); }, kLong));
    ASSERT_TRUE(suggestions->suggestions()) << suggestions->message().value_or("");
    EXPECT_EQ(suggestions->suggestions()->size(), 2u);
    check(suggestionsDialog, "suggest-cuts-result");
    closePresented();
    sheet->reject();

    checkLiveChange();
}

// The recording panel with its source chooser, the recording preview, the Fast cut review, the
// quit question, the "Save to another computer" sheet and the upload notice.
TEST_P(ScaleLayout, RecordingWindowsReviewsAndQuestionsFitTheScreen)
{
    ASSERT_EQ(available(), QRect(0, 0, 1920, 1080));
    addClips();

    // File ▸ Record Screen…
    app->recording().showPanel(&app->queue());
    QWidget* panel = app->recording().controller().panel();
    check(panel, "recording-panel");
    ASSERT_NE(panel, nullptr);
    // The source tiles' pictures grow with their titles.
    auto* picker = panel->findChild<QWidget*>(QStringLiteral("recording.source.picker"));
    ASSERT_NE(picker, nullptr);
    for (auto* tile : picker->findChildren<QToolButton*>()) {
        if (!tile->isVisible() || tile->objectName() == QStringLiteral("recording.source.menu"))
            continue;
        EXPECT_GE(tile->icon().actualSize(tile->iconSize()).height() * 4, tile->iconSize().height() * 3)
            << test::describe(tile);
    }
    panel->close();

    // A saved take's preview, on a generated clip as the recording tests use.
    {
        const auto take = test::makeClip(dir / "take.mp4", 2.0, true, 25, "640x360");
        RecordingPreviewController preview;
        preview.show(take, QGuiApplication::primaryScreen());
        // The picture and the length show once the file is loaded.
        EXPECT_TRUE(QTest::qWaitFor([&] { return preview.player() && preview.player()->duration() > 0; }, kLong));
        check(preview.window(), "recording-preview");
        preview.close();
    }

    // Convert with Fast cut: the review lists every waiting clip.
    FastCutReviewRequest request;
    request.id = QUuid::createUuid();
    for (const auto& item : app->queue().items())
        request.entries.push_back({.id = item.id, .source = item.source, .trim = {}, .issue = std::nullopt, .clips = std::nullopt});
    app->queue().setFastCutReview(request);
    check(presented<FastCutReviewSheet>(), "fast-cut-review");
    closePresented();

    // Quitting while clips wait to convert asks first.
    QueueItem waiting(std::filesystem::path(dir / "a.mov"), std::nullopt,
                      OutputDestination::Resolution{OutputDestination::SameFolder{}}, false);
    waiting.state.value = QueueItem::State::Waiting{};
    QueueModelTestPeer::appendItems(app->queue(), {waiting});
    app->quitController().requestQuit();
    check(presented<QMessageBox>(), "quit-question");
    closePresented();

    SettingsSelection::shared().setTab(SettingsTab::general);
    app->openSettings();
    auto* window = qobject_cast<SettingsView*>(app->settingsWindow());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    // Settings ▸ General ▸ Custom folder ▸ Choose Computer…
    window->tabs()->setCurrentIndex(0);
    auto* custom = window->findChild<QRadioButton*>(QStringLiteral("outputMode_customFolder"));
    ASSERT_NE(custom, nullptr);
    custom->click();
    ASSERT_NE(presented<QFileDialog>(), nullptr);
    closePresented();
    auto* chooseComputer = window->findChild<QPushButton*>(QStringLiteral("chooseComputerButton"));
    ASSERT_NE(chooseComputer, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chooseComputer->isVisible() && chooseComputer->isEnabled(); }, 5000));
    chooseComputer->click();
    check(presented<QDialog>(), "remote-computer");
    closePresented();

    // Settings ▸ Transcription ▸ Review Upload Notice…
    auto* notice = settingsChild<QPushButton>(*window, "reviewUploadNoticeButton");
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return notice->isVisible(); }, 5000));
    notice->click();
    check(presented<QDialog>(), "upload-consent");
    closePresented();
    window->close();
}

INSTANTIATE_TEST_SUITE_P(Scales, ScaleLayout, ::testing::Values(1.0, 2.0),
                         [](const auto& info) { return info.param == 1.0 ? "Scale100" : "Scale200"; });

} // namespace
} // namespace kestrova::app
