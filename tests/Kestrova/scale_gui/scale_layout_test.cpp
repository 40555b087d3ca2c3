// Every window and sheet of the assembled application at scale 1.0 and 2.0 on a 1920×1080
// screen: the main window, each Settings tab (with the custom output folder and its folder
// panel), the trim editor with its clip editor open, the split sheet and the Suggest cuts sheet
// before and after an analysis. Each fits the screen's free area, nothing laid out covers a
// sibling or is cut short, indicators and icons grow with the text, and each is photographed
// into artifacts/ as scale-<name>-<percent>.png. So are the recording panel with its Options menu
// and sheet, the recording preview, the Fast cut review, the quit question, the "Save to another
// computer" sheet and the upload notice.
#include "Kestrova/app/app_recording.h"
#include "Kestrova/app/kestrova_app.h"
#include "Kestrova/app/quit_controller.h"
#include "Kestrova/app/queue_window_content.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/modal_presenter.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/screen_info.h"
#include "Kestrova/kit/settings_selection.h"
#include "Kestrova/presets/settings/presets_settings_view.h"
#include "Kestrova/kit/main_executor.h"
#include "Kestrova/recording/guide/recording_settings_view.h"
#include "Kestrova/transcription/settings/pane/transcription_settings_pane.h"
#include "Kestrova/queue/queue_model.h"
#include "Kestrova/settings/about/about_pane.h"
#include "Kestrova/shell/content_view.h"
#include "Kestrova/shell/settings_view.h"
#include "Kestrova/recording/options/recording_options_sheet.h"
#include "Kestrova/recording/review/recording_preview_controller.h"
#include "Kestrova/trim/fast_cut_review_sheet.h"
#include "Kestrova/trim/video/frame_view.h"
#include "Kestrova/trim/video/video_player.h"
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
#include "tests/support/presented_dialog.h"
#include "tests/support/temp_dir.h"
#include "tests/Kestrova/queue/queue_model_test_peer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QProxyStyle>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <filesystem>
#include <fstream>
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
        app->addSettingsPane(recordingSettingsPane([this] {
            return RecordingSettingsServices{.session = &app->recording().session(),
                                             .showControls = [this] { app->recording().showPanel(); },
                                             .preferences = &app->preferences(),
                                             .executor = std::make_shared<QtMainExecutor>()};
        }));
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
        // A busy machine may take several seconds to lay out a window at 200 %.
        static_cast<void>(QTest::qWaitFor([&] { return test::layoutProblems(window, available()).empty(); }, 15000));
        for (const auto& problem : test::layoutProblems(window, available()))
            ADD_FAILURE() << problem;
        const auto file = test::artifacts()
                          / ("scale-" + name + "-" + std::to_string(static_cast<int>(scale() * 100)) + ".png");
        EXPECT_TRUE(window->grab().save(QString::fromStdString(file.string()))) << file;
    }

    void photograph(QWidget* window, const std::string& name)
    {
        const auto file = test::artifacts()
                          / ("scale-" + name + "-" + std::to_string(static_cast<int>(scale() * 100)) + ".png");
        EXPECT_TRUE(window->grab().save(QString::fromStdString(file.string()))) << file;
    }

    // Opens the menu of `button` as a click would, without the click's own event loop; checks
    // that it fits, that its items are as large as the text size, and photographs it.
    void checkMenu(QToolButton* button, const std::string& name)
    {
        SCOPED_TRACE(name);
        ASSERT_NE(button, nullptr);
        QMenu* menu = button->menu();
        ASSERT_NE(menu, nullptr);
        menu->popup(button->mapToGlobal(QPoint(0, button->height())));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        EXPECT_TRUE(available().contains(menu->geometry())) << test::describe(menu);
        EXPECT_GE(menu->fontMetrics().height(), scaledMetric(13, scale())) << "the menu's text grows with the scale";
        for (QAction* item : menu->actions())
            if (!item->isSeparator()) {
                EXPECT_GE(menu->actionGeometry(item).height(), menu->fontMetrics().height()) << item->text().toStdString();
            }
        photograph(menu, name);
        menu->close();
    }

    // A metric of the style without the interface scale.
    int unscaled(QStyle::PixelMetric metric) const
    {
        QStyle* style = QApplication::style();
        if (auto* proxy = qobject_cast<QProxyStyle*>(style))
            style = proxy->baseStyle();
        return style->pixelMetric(metric);
    }

    // The height the style's own symbol is drawn at for `metric`.
    int unscaledIconHeight(QStyle::StandardPixmap which, QStyle::PixelMetric metric) const
    {
        QStyle* style = QApplication::style();
        if (auto* proxy = qobject_cast<QProxyStyle*>(style))
            style = proxy->baseStyle();
        const int side = style->pixelMetric(metric);
        return style->standardIcon(which).pixmap(side, side).deviceIndependentSize().toSize().height();
    }

    template <typename T>
    T* presented(const QString& objectName = {})
    {
        return test::presentedDialog<T>(app->presenter(), objectName);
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
        checkMenu(app->mainWindow()->findChild<QToolButton*>(QStringLiteral("batchTrimMenu")), "adjust-defaults-menu");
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

    // What the panes show of the scale: the bar's + and − symbols are drawn as large as their
    // buttons ask; the Recording, Presets and About panes reach down to the window's bottom
    // like the other panes; the Transcription pane is laid out, text and all, for the scale.
    void checkSettingsPanes(SettingsView& window, double at)
    {
        for (const char* name : {"addPreset", "deletePreset"}) {
            auto* button = settingsChild<QToolButton>(window, name);
            ASSERT_NE(button, nullptr) << name;
            ASSERT_TRUE(QTest::qWaitFor([&] { return button->isVisible(); }, 3000)) << name;
            EXPECT_GE(button->iconSize().height(), scaledMetric(16, at)) << test::describe(button);
            EXPECT_EQ(button->icon().actualSize(button->iconSize()), button->iconSize())
                << "the symbol is drawn smaller than its button asks: " << test::describe(button);
            EXPECT_GE(button->height(), button->iconSize().height()) << test::describe(button);
        }
        for (const char* name : {"aboutScroll", "recording.settings", "presetsSettings"}) {
            auto* pane = settingsChild<QWidget>(window, name);
            ASSERT_NE(pane, nullptr) << name;
            QWidget* page = window.tabs()->currentWidget();
            ASSERT_TRUE(QTest::qWaitFor([&] { return pane->isVisible(); }, 3000)) << name;
            const int gap = page->height() - (pane->mapTo(page, QPoint(0, pane->height())).y());
            EXPECT_LE(std::abs(gap), 4) << name << " ends " << gap << " px above the window's bottom";
        }
        using transcription::TranscriptionSettingsPane;
        auto* transcribing = settingsChild<TranscriptionSettingsPane>(window, "transcriptionSettingsPane");
        ASSERT_NE(transcribing, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return transcribing->isVisible(); }, 3000));
        EXPECT_EQ(transcribing->size(), TranscriptionSettingsPane::frameSize(at, available().height()));
        auto* form = transcribing->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(form, nullptr);
        ASSERT_NE(form->widget(), nullptr);
        EXPECT_EQ(form->widget()->font().pointSizeF(), scaledFont({.size = 12}, at).pointSizeF())
            << "the Transcription texts keep another scale's size";
    }

    // An icon theme with the + and − symbols at 24 and 48 pixels only, as some desktops' are.
    void useFixedSizeIconTheme()
    {
        const auto root = dir / "icons" / "fixed-sizes";
        std::filesystem::create_directories(root);
        std::ofstream(root / "index.theme") << "[Icon Theme]\nName=fixed-sizes\nDirectories=24x24/actions,48x48/actions\n\n"
                                               "[24x24/actions]\nSize=24\nType=Fixed\n\n"
                                               "[48x48/actions]\nSize=48\nType=Fixed\n";
        for (const int side : {24, 48}) {
            const auto folder = root / (std::to_string(side) + "x" + std::to_string(side)) / "actions";
            std::filesystem::create_directories(folder);
            for (const char* name : {"list-add", "list-remove"}) {
                QImage image(side, side, QImage::Format_ARGB32);
                image.fill(Qt::transparent);
                QPainter painter(&image);
                painter.fillRect(side / 6, side * 5 / 12, side * 2 / 3, side / 6, Qt::black);
                painter.end();
                ASSERT_TRUE(image.save(QString::fromStdString((folder / (std::string(name) + ".png")).string())));
            }
        }
        QIcon::setThemeSearchPaths({QString::fromStdString((dir / "icons").string())});
        QIcon::setThemeName(QStringLiteral("fixed-sizes"));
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
        checkSettingsPanes(*window, scale());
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
        EXPECT_GE(panel->fontMetrics().height(), scaledMetric(13, scale())) << "the panel's text grows too";
        // Its places read whole beside the files.
        auto* places = panel->findChild<QListView*>(QStringLiteral("sidebar"));
        ASSERT_NE(places, nullptr);
        EXPECT_LE(places->sizeHintForColumn(0), places->viewport()->width());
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
    // It opens at the top of its column, "Video length" whole.
    for (auto* scroll : sheet->findChildren<QScrollArea*>())
        if (scroll->widget() && scroll->widget()->isAncestorOf(sheet->controls().moreOptions)) {
            EXPECT_EQ(scroll->verticalScrollBar()->value(), 0) << "the trim editor opens scrolled down";
        }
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
    auto* suggestionsDialog = test::presentedDialog<QDialog>(
        app->presenter(), [](const QDialog& shown) { return shown.findChild<TrimSuggestions*>() != nullptr; });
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

// The other scale chosen while Settings is open low on the screen: the window stays whole on
// the screen, the Output section's help line takes the new size at once, every pane is laid
// out for the new scale as if opened at it, and the Presets bar's symbols are drawn at their
// new size even from an icon theme that lacks it.
TEST_P(ScaleLayout, OpenSettingsFollowALiveScaleChangeAndStayOnTheScreen)
{
    ASSERT_EQ(available(), QRect(0, 0, 1920, 1080));
    const double other = scale() == 1.0 ? 2.0 : 1.0;
    useFixedSizeIconTheme();
    SettingsSelection::shared().setTab(SettingsTab::general);
    app->openSettings();
    auto* window = qobject_cast<SettingsView*>(app->settingsWindow());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->move(window->frameGeometry().left(), available().bottom() + 1 - window->frameGeometry().height());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->frameGeometry().bottom() == available().bottom(); }, 3000));
    auto* help = window->findChild<QLabel*>(QStringLiteral("outputHelp"));
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->font().pointSizeF(), scaledFont({.size = 10}, scale()).pointSizeF());

    ASSERT_TRUE(app->preferences().set(std::string(kUIScaleKey), other));
    static_cast<void>(QTest::qWaitFor([&] { return available().contains(window->frameGeometry()); }, 3000));
    EXPECT_TRUE(available().contains(window->frameGeometry())) << test::describe(window);
    EXPECT_EQ(help->font().pointSizeF(), scaledFont({.size = 10}, other).pointSizeF()) << "the help line keeps its size";
    const std::string percent = std::to_string(static_cast<int>(other * 100));
    for (int i = 0; i < window->tabs()->count(); ++i) {
        window->tabs()->setCurrentIndex(i);
        const std::string name = window->tabs()->tabText(i).toLower().replace(' ', '-').toStdString();
        SCOPED_TRACE(name);
        // A busy machine may take several seconds to lay out a window at 200 %.
        static_cast<void>(QTest::qWaitFor([&] { return test::layoutProblems(window, available()).empty(); }, 15000));
        for (const auto& problem : test::layoutProblems(window, available()))
            ADD_FAILURE() << problem;
        const auto file = test::artifacts() / ("scale-settings-" + name + "-live-" + percent + ".png");
        EXPECT_TRUE(window->grab().save(QString::fromStdString(file.string()))) << file;
    }
    checkSettingsPanes(*window, other);
    window->close();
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
    // So does the picture beside "Choose what to record.".
    auto* hintIcon = panel->findChild<QLabel*>(QStringLiteral("recording.source.icon"));
    ASSERT_NE(hintIcon, nullptr);
    EXPECT_GE(hintIcon->pixmap().deviceIndependentSize().height(), scaledMetric(14, scale()));

    checkMenu(picker->findChild<QToolButton*>(QStringLiteral("recording.source.menu")), "recording-source-menu");

    // The toolbar's Options menu, opened as its chip opens it, and the Recording Options sheet.
    auto* options = panel->findChild<QToolButton*>(QStringLiteral("recording.options"));
    ASSERT_NE(options, nullptr);
    QMenu* menu = options->menu();
    ASSERT_NE(menu, nullptr);
    menu->popup(options->mapToGlobal(QPoint(0, options->height())));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    EXPECT_TRUE(available().contains(menu->geometry())) << test::describe(menu);
    for (QAction* item : menu->actions())
        EXPECT_GE(menu->actionGeometry(item).height(), menu->fontMetrics().height()) << item->text().toStdString();
    EXPECT_GE(menu->fontMetrics().height(), options->fontMetrics().height()) << "the menu's items are as large as its chip";
    photograph(menu, "recording-options-menu");
    QAction* openOptions = menu->findChild<QAction*>(QStringLiteral("recording.options.sheet.open"));
    ASSERT_NE(openOptions, nullptr);
    menu->close();
    openOptions->trigger();
    QWidget* optionsSheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            optionsSheet = QApplication::activeModalWidget();
            return qobject_cast<RecordingOptionsSheet*>(optionsSheet) && optionsSheet->isVisible();
        },
        5000));
    check(optionsSheet, "recording-options");
    static_cast<QDialog*>(optionsSheet)->reject();
    panel->close();

    // A saved take's preview, on a generated clip as the recording tests use.
    {
        const auto take = test::makeClip(dir / "take.mp4", 2.0, true, 25, "640x360");
        RecordingPreviewController& preview = app->recording().preview();
        preview.show(take, QGuiApplication::primaryScreen());
        // The picture and the length show once the file is loaded and its first frame painted.
        EXPECT_TRUE(QTest::qWaitFor([&] { return preview.player() && preview.player()->duration() > 0; }, kLong));
        EXPECT_TRUE(QTest::qWaitFor([&] { return preview.frameView()->paintedFrame() > 0; }, kLong));
        check(preview.window(), "recording-preview");
        const QImage shown = preview.window()->grab().toImage();
        const QPoint middle = preview.frameView()->geometry().center();
        EXPECT_NE(shown.pixelColor(middle), QColor(Qt::black)) << "the picture shows the take";
        // The transport's text and play symbol grow with the scale.
        auto* time = preview.window()->findChild<QLabel*>(QStringLiteral("recording.preview.time"));
        ASSERT_NE(time, nullptr);
        EXPECT_GE(time->fontMetrics().height(), scaledMetric(13, scale()));
        auto* play = preview.window()->findChild<QPushButton*>(QStringLiteral("recording.preview.play"));
        ASSERT_NE(play, nullptr);
        EXPECT_GE(play->iconSize().height(), scaledMetric(16, scale()));
        preview.close();
    }

    // Convert with Fast cut: the review lists every waiting clip.
    FastCutReviewRequest request;
    request.id = QUuid::createUuid();
    for (const auto& item : app->queue().items())
        request.entries.push_back({.id = item.id, .source = item.source, .trim = {}, .issue = std::nullopt, .clips = std::nullopt});
    app->queue().setFastCutReview(request);
    auto* review = presented<FastCutReviewSheet>();
    ASSERT_NE(review, nullptr);
    // 590 × 600 at 100 %; larger with the text, up to 100 less than the screen's free area,
    // with its list scrolling inside.
    if (scale() == 1.0)
        EXPECT_EQ(review->size(), QSize(590, 600));
    else
        EXPECT_EQ(review->size(), QSize(scaledMetric(590, scale()),
                                        std::min(scaledMetric(600, scale()), available().height() - 100)));
    for (auto* label : review->findChildren<QLabel*>())
        if (!label->text().isEmpty()) {
            EXPECT_GE(label->fontMetrics().height(), scaledMetric(10, scale())) << test::describe(label);
        }
    check(review, "fast-cut-review");
    // Its list scrolls with a bar as wide as the text is large.
    auto* reviewScroll = review->findChild<QScrollArea*>();
    ASSERT_NE(reviewScroll, nullptr);
    EXPECT_GE(reviewScroll->verticalScrollBar()->width(), scaledMetric(unscaled(QStyle::PM_ScrollBarExtent), scale()));
    closePresented();

    // Quitting while clips wait to convert asks first.
    QueueItem waiting(std::filesystem::path(dir / "a.mov"), std::nullopt,
                      OutputDestination::Resolution{OutputDestination::SameFolder{}}, false);
    waiting.state.value = QueueItem::State::Waiting{};
    QueueModelTestPeer::appendItems(app->queue(), {waiting});
    app->quitController().requestQuit();
    auto* question = presented<QMessageBox>();
    ASSERT_NE(question, nullptr);
    check(question, "quit-question");
    // Its symbol and its buttons' padding grow with its text.
    EXPECT_GE(question->iconPixmap().deviceIndependentSize().height(),
              scaledMetric(unscaledIconHeight(QStyle::SP_MessageBoxWarning, QStyle::PM_MessageBoxIconSize), scale()));
    for (auto* button : question->findChildren<QPushButton*>())
        EXPECT_GE(button->height() - button->fontMetrics().height(),
                  scaledMetric(unscaled(QStyle::PM_ButtonMargin), scale()))
            << test::describe(button);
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
    check(presented<QDialog>(QStringLiteral("remoteComputerSheet")), "remote-computer");
    closePresented();

    // Settings ▸ Transcription ▸ Review Upload Notice…
    auto* notice = settingsChild<QPushButton>(*window, "reviewUploadNoticeButton");
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return notice->isVisible(); }, 5000));
    notice->click();
    check(presented<QDialog>(QStringLiteral("transcriptionConsentSheet")), "upload-consent");
    closePresented();
    window->close();
}

INSTANTIATE_TEST_SUITE_P(Scales, ScaleLayout, ::testing::Values(1.0, 2.0),
                         [](const auto& info) { return info.param == 1.0 ? "Scale100" : "Scale200"; });

} // namespace
} // namespace kestrova::app
